// The exception driver's classification over arbitrary class names, codes, sources and
// messages: it must end without a fault and always set the parameter text, empty unless a rule
// makes one (an OLE exception's message with its code, a control's text, a validation message).
// The ODBC provider's reading of a SQL Server message goes through the same inputs.
//
// Input: 4 bytes of code (little-endian), then "class\nsource\nmessage".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "errors/UExceptionDriver_Client.h"
#include "kit/ado/OdbcProvider.h"
#include "kit/sys/SysUtils.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

const char* const kClasses[] = {"EOleException", "EOleSysError",          "EInOutError",
                                "EQuvixControl", "EDatabaseError",        "EInvalidGraphic",
                                "EMirel",        "EcxEditValidationError"};

void Classify(const std::string& name, const std::string& message, uint32_t code,
              const std::string& source) {
  const auto e = qv::MakeExceptionOfClass(name, message, code, source);
  Check(e != nullptr);
  qv::TExceptionDriver_Client driver("", e.get());
  int result = 0;
  std::string text = "sin tocar";
  driver.Classify(result, text);
  Check(text != "sin tocar");
  const std::string upper = kit::UpperCase(name);
  if (!text.empty() && upper == "EOLEEXCEPTION")
    Check(text == message + " - Código de error: " + std::to_string(result));
  if (upper != "EOLEEXCEPTION" && upper != "EQUVIXCONTROL" && upper != "ECXEDITVALIDATIONERROR")
    Check(text.empty());
}

std::string Line(const std::string& s, size_t& start) {
  const size_t end = s.find('\n', start);
  std::string line = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
  start = end == std::string::npos ? s.size() : end + 1;
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t code = 0;
  std::memcpy(&code, data, 4);
  const std::string rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  size_t at = 0;
  // A class name is a C string: what follows a NUL is no part of it.
  std::string name = Line(rest, at);
  name.resize(std::min(name.size(), name.find('\0')));
  const std::string source = Line(rest, at);
  const std::string message = rest.substr(at);
  Classify(name, message, code, source);
  for (const char* known : kClasses) Classify(known, message, code, source);
  Classify("EOleException", message, code, "Microsoft OLE DB Provider for SQL Server");

  const std::string server = kit::ado::SqlServerMessage(message);
  Check(server.size() <= message.size());
  Check(message.compare(message.size() - server.size(), server.size(), server) == 0);
  kit::ado::SqlServerErrorCode(source, static_cast<int32_t>(code));
  return 0;
}
