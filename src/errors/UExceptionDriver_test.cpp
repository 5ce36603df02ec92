#include "errors/UExceptionDriver.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <optional>

#include "errors/UExceptionDriver_Client.h"
#include "errors/UMirelExceptions.h"
#include "errors/UTVarResult.h"
#include "errors/uMsgCatalogueFile.h"
#include "kit/ado/OdbcProvider.h"
#include "kit/os/Env.h"
#include "kit/os/testing/FakeEnv.h"
#include "kit/ui/ExtCtrls.h"
#include "kit/ui/Forms.h"
#include "log/LogTestSupport.h"
#include "log/uManagedLogFile.h"

namespace qv {
namespace {

using kit::Variant;

constexpr uint32_t kIntegrity = 0x80040E2F, kErrorsInCommand = 0x80040E14,
                   kCantConvert = 0x80040E07, kFail = 0x80004005;
const char kSqlServer[] = "Microsoft OLE DB Provider for SQL Server";

kit::EOleException Ole(const std::string& message, uint32_t code,
                       const std::string& source = kSqlServer) {
  return kit::EOleException(message, static_cast<int32_t>(code), source);
}

// Stands in for a class of another library, answering to its name.
class ENamed : public kit::Exception {
 public:
  ENamed(const char* name, std::string message) : kit::Exception(std::move(message)), name_(name) {}
  const char* ClassName() const override { return name_; }

 private:
  const char* name_;
};

struct Classified {
  int code = -1;
  std::string text;
};

Classified Classify(const std::exception& e) {
  TExceptionDriver_Client driver("", &e);
  Classified c;
  driver.Classify(c.code, c.text);
  return c;
}

TEST(ExceptionDriverClassify, ByTheTablesOfEachKindOfException) {
  auto mirel_result = std::make_shared<TVarResult>();
  mirel_result->ErrorCode = 4321;
  const std::string dup = "Cannot insert duplicate key row in object 'dbo.CONCEPTO'.";
  struct Case {
    const char* what;
    std::shared_ptr<std::exception> e;
    int code;
    std::string text;  // "=": the message, " - Código de error: " and the code
  };
  auto make = [](auto e) {
    return std::shared_ptr<std::exception>(std::make_shared<decltype(e)>(e));
  };
  const Case cases[] = {
      {"duplicate key from SQL Server", make(Ole(dup, kIntegrity)), 150,
       dup + " - Código de error: 150"},
      {"the same from another provider", make(Ole(dup, kIntegrity, "MSDASQL")), 62, ""},
      {"old deadlock text",
       make(Ole("Your transaction (process ID #12) was deadlocked with another "
                "process and has been chosen as the deadlock victim.",
                kFail)),
       147, "="},
      {"deadlock victim under any code and source",
       make(Ole("... chosen as the deadlock victim. Rerun the transaction.", 0x80040E4D, "x")), 147,
       "="},
      {"DEADLOCK VICTIM in capitals is not the text", make(Ole("DEADLOCK VICTIM", 3001)), 76, "="},
      {"SQL Server code, unknown text", make(Ole("Algo", kErrorsInCommand)), 62, ""},
      {"OLE exception 3704", make(Ole("x", 3704)), 85, "="},
      {"OLE exception 3713", make(Ole("x", 3713)), 94, "="},
      {"OLE exception 3714 is not in the run", make(Ole("x", 3714)), 62, "="},
      {"OLE exception 0x800A0E7A", make(Ole("x", 0x800A0E7A)), 1200, "="},
      {"OLE exception 0xF3329D23", make(Ole("x", 0xF3329D23)), 125, "="},
      {"OLE exception 0x80040E31", make(Ole("x", 0x80040E31)), 147, "="},
      {"OLE system error 0x800706BA",
       make(kit::EOleSysError("x", static_cast<int32_t>(0x800706BAu))), 164, ""},
      {"OLE system error 0x6EF0C", make(kit::EOleSysError("x", 0x6EF0C)), 126, ""},
      {"OLE system error unknown", make(kit::EOleSysError("x", 5)), 61, ""},
      {"input/output 2", make(kit::EInOutError("x", 2)), 65, ""},
      {"input/output 106", make(kit::EInOutError("x", 106)), 71, ""},
      {"input/output other", make(kit::EInOutError("x", 32)), 3, ""},
      {"database: not a valid", make(kit::EDatabaseError("'x' is not a valid integer value")), 132,
       ""},
      {"database: multiple-step",
       make(kit::EDatabaseError("Multiple-step operation generated errors")), 176, ""},
      {"database: other", make(kit::EDatabaseError("Field 'X' not found")), 127, ""},
      {"graphic: clipboard", make(ENamed("EInvalidGraphic", "Cannot open clipboard")), 133, ""},
      {"graphic: other", make(ENamed("EInvalidGraphic", "Unknown picture file extension")), 49, ""},
      {"EMirel: its result's code", make(EMirel("x", mirel_result)), 4321, ""},
      {"EQuvixControl: its code and text", make(EQuvixControl("x", 77, "12~3")), 77, "12~3"},
      {"editor validation", make(ENamed("EcxEditValidationError", "Valor fuera de rango")), 2055,
       "Valor fuera de rango"},
      {"EInvalidOp", make(kit::EInvalidOp("Invalid floating point operation")), 176, ""},
      {"class name in any case", make(ENamed("eInvalidOp", "x")), 176, ""},
      {"EConvertError", make(kit::EConvertError("x")), 17, ""},
      {"EFOpenError", make(kit::EFOpenError("x")), 35, ""},
      {"ESafecallException", make(ENamed("ESafecallException", "x")), 131, ""},
      {"an unknown class", make(ENamed("EDesconocida", "x")), 0, ""},
      {"not of the hierarchy", make(std::runtime_error("x")), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Classified got = Classify(*c.e);
    EXPECT_EQ(got.code, c.code);
    const std::string expected =
        c.text == "=" ? ExceptionMessage(*c.e) + " - Código de error: " + std::to_string(c.code)
                      : c.text;
    EXPECT_EQ(got.text, expected);
  }
}

TEST(ExceptionDriverClassify, SqlServerTextsByErrorCode) {
  const struct {
    uint32_t code;
    const char* message;
    int expected;
  } cases[] = {
      {kIntegrity, "Cannot insert the value NULL into column 'A'", 149},
      {kErrorsInCommand, "cannot insert duplicate key row in object 'T'", 150},
      {kErrorsInCommand, "Incorrect syntax near 'FORM'.", 151},
      {kIntegrity, "Distributed transaction completed. Either enlist...", 152},
      {kIntegrity,
       "A column insert or update conflicts with a rule imposed by a previous CREATE RULE "
       "statement. The statement was terminated.",
       153},
      {kErrorsInCommand, "Invalid column name 'X'.", 154},
      {kIntegrity, "The UPDATE statement conflicted with the CHECK constraint", 155},
      {kIntegrity, "The INSERT statement conflicted with the FOREIGN KEY constraint", 156},
      {kIntegrity, "The DELETE statement conflicted with the REFERENCE constraint", 157},
      {kIntegrity, "Violation of PRIMARY KEY constraint 'PK'.", 158},
      {kIntegrity, "Violation of UNIQUE KEY constraint 'UK'.", 161},
      // The first text of the group that the message holds wins.
      {kIntegrity,
       "Violation of PRIMARY KEY constraint 'PK'. Cannot insert duplicate key row in object 'T'",
       150},
      {kCantConvert,
       "The conversion of a char data type to a datetime data type resulted in an out-of-range "
       "datetime value.",
       1270},
      {kCantConvert,
       "The conversion of a varchar data type to a datetime data type resulted in an "
       "out-of-range value.",
       1270},
      {kFail, "Your transaction (process ID #12) was deadlocked", 1547},
      {kFail, "Cannot open database requested in login 'Empresa'. Login fails.", 160},
      {kFail, "[DBNMPNTW]Specified SQL server not found.", 159},
      // A text counts only under its own error codes.
      {kFail, "Cannot insert duplicate key row in object 'T'", 0},
      {kIntegrity, "Your transaction (process ID #12) was deadlocked", 0},
      {kCantConvert, "Invalid column name 'X'.", 0},
      {0x80040E37, "Invalid column name 'X'.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(SqlServerCode(static_cast<int32_t>(c.code), kSqlServer, c.message), c.expected);
  }
  EXPECT_EQ(SqlServerCode(static_cast<int32_t>(kIntegrity),
                          "Microsoft OLE DB Provider for SQL Server ", "Invalid column name"),
            0);
}

// What SQL Server sends through the ODBC driver for each kind of failure, raised by the ODBC
// provider's error path and classified.
TEST(ExceptionDriverClassify, SqlServerFailuresThroughTheOdbcProvider) {
  const struct {
    kit::ado::OdbcDiagRecord record;
    int code;
  } cases[] = {
      {{"23000", 2601,
        "[FreeTDS][SQL Server]Cannot insert duplicate key row in object 'dbo.CONCEPTO' with "
        "unique index 'IX_CONCEPTO'. The duplicate key value is (101)."},
       150},
      {{"23000", 2627,
        "[FreeTDS][SQL Server]Violation of PRIMARY KEY constraint 'PK_AUDITORIA'. Cannot insert "
        "duplicate key in object 'dbo.AUDITORIA_INTERNA_PROCESO'. The duplicate key value is (7)."},
       158},
      {{"23000", 515,
        "[FreeTDS][SQL Server]Cannot insert the value NULL into column 'NOMBRE', table "
        "'Empresa.dbo.CONCEPTO'; column does not allow nulls. INSERT fails."},
       149},
      {{"23000", 547,
        "[FreeTDS][SQL Server]The INSERT statement conflicted with the FOREIGN KEY constraint "
        "\"FK_LINEA\". The conflict occurred in database \"Empresa\", table \"dbo.DATO_FIJO\"."},
       156},
      {{"42000", 102, "[FreeTDS][SQL Server]Incorrect syntax near 'FORM'."}, 151},
      {{"42S22", 207, "[FreeTDS][SQL Server]Invalid column name 'SUELDO_X'."}, 154},
      {{"42S02", 208, "[FreeTDS][SQL Server]Invalid object name 'NO_EXISTE'."}, 62},
      {{"22007", 242,
        "[FreeTDS][SQL Server]The conversion of a varchar data type to a datetime data type "
        "resulted in an out-of-range value."},
       1270},
      {{"28000", 18456, "[FreeTDS][SQL Server]Login failed for user 'sa'."}, 62},
      {{"40001", 1205,
        "[FreeTDS][SQL Server]Transaction (Process ID 53) was deadlocked on lock resources with "
        "another process and has been chosen as the deadlock victim. Rerun the transaction."},
       147},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.Message);
    try {
      kit::ado::RaiseOdbcError({c.record}, "SQLOLEDB.1", true);
    } catch (const kit::EOleException& e) {
      EXPECT_EQ(Classify(e).code, c.code);
    }
  }
}

TCatalogueRow Row(int32_t code, std::string title, std::string message, int32_t type,
                  std::string event, int32_t buttons = 0, int32_t help = 0,
                  std::string help_name = "") {
  TCatalogueRow r;
  r.ErrorCode = code;
  r.Title = std::move(title);
  r.Message = std::move(message);
  r.ErrorType = type;
  r.Evento = std::move(event);
  r.Buttons = buttons;
  r.HelpContext = help;
  r.HelpName = std::move(help_name);
  return r;
}

// Every driver test runs a program whose catalogue sits beside it and whose log goes to a
// temporary folder.
class ExceptionDriverTest : public testing::LogFolderTest {
 protected:
  void SetUp() override {
    LogFolderTest::SetUp();
    std::filesystem::create_directories(program_.File("bin"));
    env_->SetExecutablePath(program_.File("bin/WzCorreccionLiquidacion"));
    env_->SetNow({2012, 12, 28, 10, 0, 0, 0});
    scoped_env_.emplace(env_);
  }
  void TearDown() override {
    scoped_env_.reset();
    LogFolderTest::TearDown();
  }

  void WriteCatalogue() {
    CatalogueRecordset({
                           Row(0, "General", "Error no catalogado: %s", 16, "T"),
                           Row(1000, "Plataforma", "Error de la plataforma: %s", 16, "T"),
                           Row(62, "", "Error de OLE: %s", 16, "T"),
                           Row(150, "Clave duplicada", "Ya existe: %s", 48, "L"),
                           Row(901, "Aviso", "Evento T", 64, "T"),
                           Row(902, "Aviso", "Evento L", 64, "L"),
                           Row(903, "Aviso", "Evento S", 64, "S"),
                           Row(904, "Aviso", "Sin evento", 64, ""),
                           Row(905, "Pregunta", "¿Sigue?", 32, "", 4, 0),
                           Row(906, "", "Con ayuda", 48, "", 1, 77, "mirel.hlp"),
                       })
        ->SaveToFile(program_.File("bin/mirel_msg.qvs"), kit::ado::adPersistADTG);
  }

  // GenerarVResult as a program's thread runs it, its log "app.log".
  Variant Generate(const std::exception& e, int16_t t, int16_t l, int16_t s,
                   const Variant& previous = Variant(), Variant result = Variant()) {
    OnFreshThread([&] {
      qv::SetLogParam("FileName", "app.log");
      TExceptionDriver_Client driver("", &e);
      driver.GenerarVResult("ADMIN", "1", "PC01", "TfrmWz", "btnAceptarClick", t, l, s, previous,
                            Variant(), "", "", result);
    });
    return result;
  }

  std::vector<std::string> ContextLines() {
    std::vector<std::string> found;
    for (const std::string& line : CrLfLines(ReadBytes(LogsFolder() + "app.log")))
      if (line.find("Terminal: ") != std::string::npos) found.push_back(line);
    return found;
  }

  // The log file exists and its disk is full from now on.
  void RefuseTheLog() {
    OnFreshThread([] {
      SetLogParam("FileName", "app.log");
      ASSERT_TRUE(TManagedLogFile::Log(ltError, "antes"));
    });
    env_->InjectFault(kit::os::FakeEnv::Operation::Write, LogsFolder() + "app.log",
                      kit::os::IoStatus::DiskFull);
  }

  static std::unique_ptr<TVarResult> Record(const Variant& v) { return TVarResult::FromVariant(v); }

  static void ExpectFailureRecord(const Variant& v, const std::string& message,
                                  const std::string& native) {
    auto r = Record(v);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ErrorType, 16);
    EXPECT_EQ(r->Component, "Plataforma Mirel");
    EXPECT_EQ(r->Method, "GenerarVResult");
    EXPECT_EQ(r->ErrorCode, 1000);
    EXPECT_EQ(r->Message, message);
    EXPECT_EQ(r->NativeMessage, native);
    EXPECT_EQ(r->Buttons, 0);
    EXPECT_EQ(r->EventType, 'T');
  }

  kit::test::TempDir program_;
  std::shared_ptr<kit::os::FakeEnv> env_ = std::make_shared<kit::os::FakeEnv>();
  std::optional<kit::os::ScopedEnv> scoped_env_;
};

std::string Padded(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

TEST_F(ExceptionDriverTest, DuplicateKeyFromSqlServerIsMessage150WithItsCodeInTheText) {
  WriteCatalogue();
  const std::string dup = "Cannot insert duplicate key row in object 'dbo.CONCEPTO'.";
  auto r = Record(Generate(Ole(dup, kIntegrity), 0, 0, 0));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ErrorCode, 150);
  EXPECT_EQ(r->Title, "Clave duplicada");
  EXPECT_EQ(r->Message, "Ya existe: " + dup + " - Código de error: 150");
  EXPECT_EQ(r->NativeMessage, dup);
  EXPECT_EQ(r->Component, "TfrmWz");
  EXPECT_EQ(r->Method, "btnAceptarClick");
  EXPECT_EQ(r->EventType, 'L');
  // From another provider: the class's message, without parameters.
  auto other = Record(Generate(Ole(dup, kIntegrity, "MSDASQL"), 0, 0, 0));
  EXPECT_EQ(other->ErrorCode, 62);
}

TEST_F(ExceptionDriverTest, AMessageIsLoggedOnlyWhenItsEventKindsFlagIsSet) {
  WriteCatalogue();
  const struct {
    int code;
    int16_t t, l, s;
    bool logged;
  } cases[] = {
      {901, 1, 0, 0, true},  {901, 0, 1, 1, false}, {902, 0, 1, 0, true},  {902, 1, 0, 1, false},
      {903, 0, 0, -1, true}, {903, 1, 1, 0, false}, {904, 1, 1, 1, false},
  };
  size_t lines = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Generate(EQuvixControl("x", c.code, ""), c.t, c.l, c.s);
    if (c.logged) ++lines;
    EXPECT_EQ(ContextLines().size(), lines);
  }
  Generate(EQuvixControl("falla técnica", 902, ""), 0, 1, 0);
  const std::string expected =
      "Terminal: " + Padded("PC01", 10) + " - Usuario: " + Padded("ADMIN", 15) +
      " - Empresa: " + Padded("1", 20) + " - Componente: " + Padded("TfrmWz", 30) +
      " - Método: " + Padded("btnAceptarClick", 35) + "  - Título: " + Padded("Aviso", 25) +
      " - Mensaje: " + Padded("Evento L", 60) +
      " - Más información: " + Padded("falla técnica", 60);
  ASSERT_EQ(ContextLines().size(), lines + 1);
  const std::string last = ContextLines().back();
  EXPECT_EQ(last.substr(last.find("Terminal: ")), expected);
  EXPECT_NE(last.find(" | #EXCEP | "), std::string::npos) << last;
}

TEST_F(ExceptionDriverTest, APreviousResultTakesTheNewOneIntoItsStack) {
  WriteCatalogue();
  TVarResult previous(64, "C", "M", 904, "Aviso", "Primero", "", "", 0, 0, ' ', nullptr);
  auto r = Record(Generate(EQuvixControl("x", 150, "clave 7"), 0, 0, 0, previous.ToVariant()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Message, "Primero");
  ASSERT_TRUE(r->StackErrors);
  ASSERT_EQ(r->StackErrors->Count(), 1);
  auto* item = static_cast<TErrorItem*>((*r->StackErrors)[0]);
  EXPECT_EQ(item->ErrorCode, 150);
  EXPECT_EQ(item->Message, "Ya existe: clave 7");
  EXPECT_EQ(r->ErrorType, 48);

  // A result with detail errors of its own: the severer type wins.
  auto carried = std::make_shared<TVarResult>(48, "C", "M", 7, "", "Detalle", "", "", 0, 0, ' ',
                                              std::make_unique<kit::TList>());
  auto detail = std::make_unique<TErrorItem>();
  detail->ErrorType = 16;
  detail->ErrorCode = 8;
  carried->StackErrors->Add(detail.release());
  auto combined = Record(Generate(EMirel("x", carried), 0, 0, 0, previous.ToVariant()));
  ASSERT_TRUE(combined);
  EXPECT_EQ(combined->ErrorType, 16);
  ASSERT_TRUE(combined->StackErrors);
  ASSERT_EQ(combined->StackErrors->Count(), 1);
  EXPECT_EQ(static_cast<TErrorItem*>((*combined->StackErrors)[0])->ErrorCode, 8);
}

TEST_F(ExceptionDriverTest, EMirelGivesItsOwnResult) {
  WriteCatalogue();
  auto carried = std::make_shared<TVarResult>(32, "C", "M", 905, "Propio", "Mensaje propio", "n",
                                              "", 0, 4, 'T', nullptr);
  auto r = Record(Generate(EMirel("x", carried), 1, 0, 0));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Message, "Mensaje propio");
  EXPECT_EQ(r->Title, "Propio");
  ASSERT_EQ(ContextLines().size(), 1u);
}

TEST_F(ExceptionDriverTest, ALogLineThatCannotBeWrittenGivesTheRegistrationFailure) {
  WriteCatalogue();
  RefuseTheLog();
  const Variant result = Generate(EQuvixControl("x", 901, ""), 1, 0, 0);
  auto r = Record(result);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Message, "Falló la registración de la Excepción");
  EXPECT_NE(r->NativeMessage.find("app.log"), std::string::npos) << r->NativeMessage;
  ExpectFailureRecord(result, "Falló la registración de la Excepción", r->NativeMessage);
}

TEST_F(ExceptionDriverTest, AFailureOfTheResultIsLoggedAndReported) {
  WriteCatalogue();
  // A previous result that is no result's variant form.
  const Variant bad = kit::VarArrayOf({Variant(1), Variant(2)});
  std::string why;
  try {
    TVarResult::FromVariant(bad);
  } catch (const kit::Exception& e) {
    why = e.Message();
  }
  ASSERT_FALSE(why.empty());
  ExpectFailureRecord(Generate(EQuvixControl("técnico", 904, ""), 0, 0, 0, bad),
                      "Falló la creación de la Excepción.", why);
  ASSERT_EQ(ContextLines().size(), 1u);
  EXPECT_NE(ContextLines()[0].find("Sin evento"), std::string::npos);
  EXPECT_NE(ContextLines()[0].find(why), std::string::npos);

  // And when that line cannot be written either.
  RefuseTheLog();
  const Variant result = Generate(EQuvixControl("técnico", 904, ""), 0, 0, 0, bad);
  auto r = Record(result);
  ASSERT_TRUE(r);
  EXPECT_NE(r->NativeMessage.find("app.log"), std::string::npos) << r->NativeMessage;
  ExpectFailureRecord(result, "Falló la registración de la Excepción.", r->NativeMessage);
}

TEST_F(ExceptionDriverTest, ExceptionsThatCarryTheirOutcome) {
  WriteCatalogue();
  const Variant given = Variant("lo que el llamador dio");
  const Variant carried =
      TVarResult(64, "", "", 3, "", "hecho", "", "", 0, 0, 'T', nullptr).ToVariant();
  EXPECT_EQ(Record(Generate(EInfoVResult("x", carried), 1, 1, 1, Variant(), given))->Message,
            "hecho");
  KIT_DECLARE_EXCEPTION(EAbortPropio, kit::EAbort)
  for (const kit::Exception* e : std::initializer_list<const kit::Exception*>{
           new kit::EAbort(""), new EAbortPropio(""), new kit::EExternalException("x")}) {
    SCOPED_TRACE(e->ClassName());
    EXPECT_EQ(kit::VarToStr(Generate(*e, 1, 1, 1, Variant(), given)), "lo que el llamador dio");
    delete e;
  }
  EXPECT_TRUE(ContextLines().empty());
}

TEST_F(ExceptionDriverTest, EAutoDestroyFreesAnObjectAtOnceAndReleasesAControlLater) {
  kit::ui::Application().Initialize();
  auto object = std::make_shared<int>(7);
  std::weak_ptr<int> watch = object;
  const Variant given = Variant(1);
  const EAutoDestroy with_object("x", std::move(object));
  EXPECT_EQ(Generate(with_object, 1, 1, 1, Variant(), given).ToInt32(), 1);
  EXPECT_TRUE(watch.expired()) << "still held by the exception";

  auto* panel = new kit::ui::TPanel(nullptr);
  QPointer<QWidget> alive(&panel->Widget());
  EAutoDestroy with_control("x", *panel);
  TExceptionDriver_Client driver("", &with_control);
  Variant result = given;
  driver.GenerarVResult("", "", "", "", "", 1, 1, 1, Variant(), Variant(), "", "", result);
  EXPECT_EQ(result.ToInt32(), 1);
  EXPECT_FALSE(alive.isNull()) << "released while still on the raiser's stack";
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
}

TEST_F(ExceptionDriverTest, TheCatalogueHookGivesMessageTitleFlagsAndHelp) {
  WriteCatalogue();
  kit::ui::Application().Initialize();
  kit::ui::TForm form;
  kit::ui::TPanel panel(&form);
  std::string message, title;
  int flags = -1;
  ExceptionDriverCatalogueMessage("", &panel, 905, "", message, title, flags);
  EXPECT_EQ(message, "¿Sigue?");
  EXPECT_EQ(title, "Pregunta");
  EXPECT_EQ(flags, 4 + 32);
  EXPECT_EQ(panel.HelpContext(), 0);

  ExceptionDriverCatalogueMessage("", &form, 906, "", message, title, flags);
  EXPECT_EQ(title, "Consulta");  // the catalogue's own title for 48
  EXPECT_EQ(flags, 1 + 48 + 0x4000);
  EXPECT_EQ(form.HelpContext(), 77);
  EXPECT_EQ(form.HelpFile(), "mirel.hlp");
  ExceptionDriverCatalogueMessage("", &panel, 906, "", message, title, flags);
  EXPECT_EQ(panel.HelpContext(), 77);
  ExceptionDriverCatalogueMessage("", nullptr, 150, "clave 9", message, title, flags);
  EXPECT_EQ(message, "Ya existe: clave 9");

  // Without a catalogue the record of the missing file has no title: the hook's own table.
  std::filesystem::remove(program_.File("bin/mirel_msg.qvs"));
  env_->SetCurrentDir(program_.path());
  ExceptionDriverCatalogueMessage("", nullptr, 905, "", message, title, flags);
  EXPECT_EQ(title, "Error");
  EXPECT_EQ(flags, 16);
  EXPECT_NE(message.find("mirel_msg.qvs no existe"), std::string::npos) << message;
}

void EarlierGenerate(const std::string&, const std::string&, const std::string&, const std::string&,
                     const std::string&, const std::string&, const std::exception*, int16_t,
                     int16_t, int16_t, const Variant&, const Variant&, const std::string&,
                     const std::string&, Variant&) {}

TEST(ExceptionDriverHooks, InstalledIntoTheEmptyHooksOnly) {
  GenerateResultHook = nullptr;
  CatalogueMessageHook = nullptr;
  InstallExceptionDriverHooks();
  EXPECT_EQ(GenerateResultHook, &ExceptionDriverGenerateResult);
  EXPECT_EQ(CatalogueMessageHook, &ExceptionDriverCatalogueMessage);
  GenerateResultHook = &EarlierGenerate;
  CatalogueMessageHook = nullptr;
  InstallExceptionDriverHooks();
  EXPECT_EQ(GenerateResultHook, &EarlierGenerate);
  EXPECT_EQ(CatalogueMessageHook, &ExceptionDriverCatalogueMessage);
  GenerateResultHook = nullptr;
  CatalogueMessageHook = nullptr;
}

}  // namespace
}  // namespace qv
