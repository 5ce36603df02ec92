#include "errors/UExceptionDriver.h"

#include <new>
#include <string_view>

#include "errors/UMirelExceptions.h"
#include "errors/UTVarResult.h"
#include "kit/ado/OdbcProvider.h"
#include "kit/sys/SysUtils.h"

namespace qv {

TGenerateResultHook GenerateResultHook = nullptr;
TCatalogueMessageHook CatalogueMessageHook = nullptr;

namespace {

struct CodeOf {
  uint32_t key;
  int code;
};

struct CodeOfName {
  std::string_view name;
  int code;
};

// Codes by class name, for a class no earlier rule gave a code.
constexpr CodeOfName kClassCodes[] = {
    {"EOUTOFMEMORY", 1},
    {"EOUTOFRESOURCES", 2},
    {"EINOUTERROR", 3},
    {"ECOMPONENTERROR", 4},
    {"EINTERROR", 5},
    {"EDIVBYZERO", 6},
    {"ERANGEERROR", 7},
    {"EDYNARRAYRANGEERROR", 8},
    {"EINTOVERFLOW", 9},
    {"EMATHERROR", 10},
    {"EINVALIDOP", 176},
    {"EZERODIVIDE", 12},
    {"EOVERFLOW", 13},
    {"EUNDERFLOW", 14},
    {"EINVALIDPOINTER", 15},
    {"EINVALIDCAST", 16},
    {"ECONVERTERROR", 17},
    {"EACCESSVIOLATION", 18},
    {"EPRIVILEGE", 19},
    {"ESTACKOVERFLOW", 20},
    {"ECONTROLC", 21},
    {"EVARIANTERROR", 22},
    {"EPROPREADONLY", 23},
    {"EPROPWRITEONLY", 24},
    {"EEXTERNALEXCEPTION", 25},
    {"EASSERTIONFAILED", 26},
    {"EABSTRACTERROR", 27},
    {"EINTFCASTERROR", 28},
    {"EINVALIDCONTAINER", 29},
    {"EINVALIDINSERT", 30},
    {"EPACKAGEERROR", 31},
    {"EWIN32ERROR", 32},
    {"ESTREAMERROR", 33},
    {"EFCREATEERROR", 34},
    {"EFOPENERROR", 35},
    {"EFILERERROR", 36},
    {"EREADERROR", 37},
    {"EWRITEERROR", 38},
    {"ECLASSNOTFOUND", 39},
    {"EMETHODNOTFOUND", 40},
    {"EINVALIDIMAGE", 41},
    {"ERESNOTFOUND", 42},
    {"ELISTERROR", 43},
    {"EBITSERROR", 44},
    {"ESTRINGLISTERROR", 45},
    {"EPARSERERROR", 46},
    {"EINVALIDOPERATION", 47},
    {"ETHREAD", 48},
    {"EINVALIDGRAPHICOPERATION", 50},
    {"EPRINTER", 51},
    {"EMENUERROR", 52},
    {"EDBEDITERROR", 53},
    {"ENORESULTSET", 54},
    {"ETREEVIEWERROR", 55},
    {"EDATETIMEERROR", 56},
    {"EREGISTRYEXCEPTION", 57},
    {"EPROPERTYERROR", 58},
    {"EINVALIDGRIDOPERATION", 59},
    {"EOLEERROR", 60},
    {"EOLESYSERROR", 61},
    {"EOLEEXCEPTION", 62},
    {"EOLECTRLERROR", 63},
    {"EINVALIDARGUMENT", 64},
    {"EDSWRITER", 72},
    {"ESOCKETERROR", 73},
    {"ESOCKETCONNECTIONERROR", 74},
    {"EINTERPRETERERROR", 75},
    {"EUPDATEERROR", 128},
    {"EOLEREGISTRATIONERROR", 129},
    {"EPROPERTYCONVERTERROR", 130},
    {"ESAFECALLEXCEPTION", 131},
};

// Input/output errors by the run-time library's error number.
constexpr CodeOf kInOutCodes[] = {{2, 65},   {3, 66},   {4, 67},  {5, 68},
                                  {100, 69}, {101, 70}, {106, 71}};

// OLE system errors by their result code.
constexpr CodeOf kOleSysCodes[] = {
    {0x200C, 126},     {0x6EF0C, 126},    {0x8004E002, 97},  {0x8004E003, 98},  {0x8004E004, 99},
    {0x8004E005, 100}, {0x8004E006, 101}, {0x8004E007, 102}, {0x8004E00C, 103}, {0x8004E00D, 104},
    {0x8004E00E, 105}, {0x8004E00F, 106}, {0x800706BA, 164},
};

// OLE exceptions by their error code; SQL Server's four codes go by the message (SqlServerCode).
constexpr CodeOf kOleExceptionCodes[] = {
    {3001, 76},         {3021, 77},        {3219, 78},        {3246, 79},        {3251, 80},
    {3265, 81},         {3367, 82},        {3420, 83},        {3421, 84},        {3704, 85},
    {3705, 86},         {3706, 87},        {3707, 88},        {3708, 89},        {3709, 90},
    {3710, 91},         {3711, 92},        {3712, 93},        {3713, 94},        {3715, 95},
    {3716, 96},         {0x80040E23, 148}, {0x80040E31, 147}, {0x80040E37, 146}, {0x80040E38, 145},
    {0x80040E4D, 144},  {0x80071500, 115}, {0x80071501, 117}, {0x800A0BCD, 143}, {0x800A0CC1, 142},
    {0x800A0E7A, 1200}, {0x800A1002, 124}, {0x800A1003, 109}, {0x800A1004, 110}, {0x800A1005, 112},
    {0x800A1006, 111},  {0x800A1007, 119}, {0x800A1008, 122}, {0x800A1009, 108}, {0x800A1010, 114},
    {0x800A1011, 107},  {0x800A1012, 121}, {0x800A1013, 120}, {0x800A1014, 116}, {0x800A1015, 118},
    {0x800A1016, 113},  {0x800A10FF, 123}, {0xF3329D23, 125},
};

constexpr uint32_t kSqlServerCodes[] = {0x80004005, 0x80040E07, 0x80040E14, 0x80040E2F};

struct TextCode {
  uint32_t error_a, error_b;  // the error codes the text is looked for under
  std::string_view text;
  int code;
};

// SQL Server's texts: within one error code the first that the message contains wins.
constexpr TextCode kSqlServerTexts[] = {
    {0x80040E14, 0x80040E2F, "Cannot insert the value NULL into column", 149},
    {0x80040E14, 0x80040E2F, "Cannot insert duplicate key row in object", 150},
    {0x80040E14, 0x80040E2F, "Incorrect syntax near ", 151},
    {0x80040E14, 0x80040E2F, "Distributed transaction completed", 152},
    {0x80040E14, 0x80040E2F,
     "A column insert or update conflicts with a rule imposed by a previous CREATE RULE "
     "statement",
     153},
    {0x80040E14, 0x80040E2F, "Invalid column name", 154},
    {0x80040E14, 0x80040E2F, "UPDATE statement conflicted", 155},
    {0x80040E14, 0x80040E2F, "INSERT statement conflicted", 156},
    {0x80040E14, 0x80040E2F, "DELETE statement conflicted", 157},
    {0x80040E14, 0x80040E2F, "Violation of PRIMARY KEY constraint", 158},
    {0x80040E14, 0x80040E2F, "Violation of UNIQUE KEY constraint", 161},
    {0x80040E07, 0x80040E07,
     "The conversion of a char data type to a datetime data type resulted in an out-of-range "
     "datetime value",
     1270},
    {0x80040E07, 0x80040E07,
     "The conversion of a varchar data type to a datetime data type resulted in an out-of-range "
     "value",
     1270},
    {0x80004005, 0x80004005, "Your transaction (process ID", 1547},
    {0x80004005, 0x80004005, "Cannot open database requested in login", 160},
    {0x80004005, 0x80004005, "[DBNMPNTW]Specified SQL server not found", 159},
};

int Lookup(const CodeOf* begin, const CodeOf* end, uint32_t key, int otherwise) {
  for (const CodeOf* row = begin; row != end; ++row)
    if (row->key == key) return row->code;
  return otherwise;
}

template <size_t N>
int Lookup(const CodeOf (&table)[N], uint32_t key, int otherwise) {
  return Lookup(table, table + N, key, otherwise);
}

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

int OleExceptionCode(const kit::EOleException& e) {
  const uint32_t code = static_cast<uint32_t>(e.ErrorCode());
  for (uint32_t sql_server : kSqlServerCodes)
    if (code == sql_server) return SqlServerCode(e.ErrorCode(), e.Source(), e.Message());
  return Lookup(kOleExceptionCodes, code, 62);
}

// Stands in for a class this program does not have, answering to its name.
class ENamedException : public kit::Exception {
 public:
  ENamedException(std::string name, std::string message)
      : kit::Exception(std::move(message)), name_(std::move(name)) {}
  const char* ClassName() const override { return name_.c_str(); }
  bool InheritsFrom(const std::string& name) const override {
    return name == name_ || kit::Exception::InheritsFrom(name);
  }
  std::unique_ptr<kit::Exception> Clone() const override {
    return std::make_unique<ENamedException>(*this);
  }
  [[noreturn]] void Raise() const override { throw *this; }

 private:
  std::string name_;
};

}  // namespace

std::string ExceptionClassName(const std::exception& E) {
  if (auto* e = dynamic_cast<const kit::Exception*>(&E)) return e->ClassName();
  if (dynamic_cast<const std::bad_alloc*>(&E)) return "EOutOfMemory";
  return "Exception";
}

std::string ExceptionMessage(const std::exception& E) {
  if (auto* e = dynamic_cast<const kit::Exception*>(&E)) return e->Message();
  return E.what();
}

int SqlServerCode(int32_t ErrorCode, const std::string& Source, const std::string& Message) {
  if (Source != kit::ado::kSqlServerOleDbSource) return 0;
  const uint32_t code = static_cast<uint32_t>(ErrorCode);
  const std::string message = kit::UpperCase(Message);
  for (const TextCode& row : kSqlServerTexts) {
    if (code != row.error_a && code != row.error_b) continue;
    if (Contains(message, kit::UpperCase(row.text))) return row.code;
  }
  return 0;
}

TExceptionDriver::TExceptionDriver(std::string InstallationValue,
                                   const std::exception* ExceptionObject)
    : InstallationValue(std::move(InstallationValue)), ExceptionObject(ExceptionObject) {}

void TExceptionDriver::Classify(int& Code, std::string& Text) {
  Code = 0;
  Text.clear();
  if (!ExceptionObject) return;
  const std::exception& e = *ExceptionObject;
  const std::string name = kit::UpperCase(ExceptionClassName(e));
  const std::string message = ExceptionMessage(e);

  if (auto* io = dynamic_cast<const kit::EInOutError*>(&e)) {
    Code = Lookup(kInOutCodes, static_cast<uint32_t>(io->ErrorCode()), 3);
    return;
  }
  if (name == "EOLEEXCEPTION") {
    if (auto* ole = dynamic_cast<const kit::EOleException*>(&e)) Code = OleExceptionCode(*ole);
    if (Contains(message, "deadlock victim")) Code = 147;
    if (Code != 0) Text = message + " - Código de error: " + std::to_string(Code);
  } else if (name == "EOLESYSERROR") {
    const auto* sys = dynamic_cast<const kit::EOleSysError*>(&e);
    Code = Lookup(kOleSysCodes, sys ? static_cast<uint32_t>(sys->ErrorCode()) : 0u, 61);
  } else if (name == "EDATABASEERROR") {
    Code = Contains(message, "is not a valid")  ? 132
           : Contains(message, "Multiple-step") ? 176
                                                : 127;
  } else if (name == "EINVALIDGRAPHIC") {
    Code = Contains(message, "clipboard") ? 133 : 49;
  }
  if (Code != 0) return;

  if (name == "EMIREL") {
    auto* mirel = dynamic_cast<const EMirel*>(&e);
    Code = mirel && mirel->VarResult() ? mirel->VarResult()->ErrorCode : 0;
    return;
  }
  if (name == "EQUVIXCONTROL") {
    if (auto* control = dynamic_cast<const EQuvixControl*>(&e)) {
      Code = control->ErrorCode();
      Text = control->Text();
    }
    return;
  }
  if (name == "ECXEDITVALIDATIONERROR") {
    Code = 2055;
    Text = message;
    return;
  }
  for (const CodeOfName& row : kClassCodes) {
    if (row.name == name) {
      Code = row.code;
      return;
    }
  }
}

std::unique_ptr<kit::Exception> MakeExceptionOfClass(const std::string& ClassName,
                                                     const std::string& Message, int64_t Code,
                                                     const std::string& Source) {
  const std::string name = kit::UpperCase(ClassName);
  const auto code32 = static_cast<int32_t>(static_cast<uint32_t>(Code));
  if (name == "EINOUTERROR") return std::make_unique<kit::EInOutError>(Message, code32);
  if (name == "EOLESYSERROR") return std::make_unique<kit::EOleSysError>(Message, code32);
  if (name == "EOLEEXCEPTION") return std::make_unique<kit::EOleException>(Message, code32, Source);
  if (name == "EQUVIXCONTROL") return std::make_unique<EQuvixControl>(Message, code32, Message);
  if (name == "EMIREL") {
    auto result = std::make_shared<TVarResult>();
    result->ErrorCode = code32;
    result->Message = Message;
    return std::make_unique<EMirel>(Message, std::move(result));
  }
  if (name == "EABORT") return std::make_unique<kit::EAbort>(Message);
  if (name == "EEXTERNALEXCEPTION") return std::make_unique<kit::EExternalException>(Message);
  return std::make_unique<ENamedException>(ClassName, Message);
}

}  // namespace qv
