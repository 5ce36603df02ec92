// The exception driver: it classifies an exception into the catalogue code of the message the
// user sees, with the parameter text that message takes. TExceptionDriver_Client
// (UExceptionDriver_Client) turns the classification into a result record.
//
//   kit::EOleException e("Cannot insert duplicate key row in object 'dbo.T' ...", 0x80040E2F,
//                        "Microsoft OLE DB Provider for SQL Server");
//   TExceptionDriver_Client driver(installation, &e);
//   int code; std::string text;
//   driver.Classify(code, text);   // 150, "<message> - Código de error: 150"
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "kit/com/Variant.h"
#include "kit/sys/Exceptions.h"

namespace kit::ui {
class TControl;
}

namespace qv {

class TExceptionDriver {
 public:
  // The exception is not owned; it outlives the driver.
  TExceptionDriver(std::string InstallationValue, const std::exception* ExceptionObject);
  virtual ~TExceptionDriver() = default;
  TExceptionDriver(const TExceptionDriver&) = delete;
  TExceptionDriver& operator=(const TExceptionDriver&) = delete;

  // The message code and the parameter text for the catalogue message.
  virtual void Classify(int& Code, std::string& Text);
  // The result record of the exception in its variant form (see TExceptionDriver_Client).
  virtual void GenerarVResult(const std::string& User, const std::string& Company,
                              const std::string& Terminal, const std::string& Component,
                              const std::string& Method, int16_t LogT, int16_t LogL, int16_t LogS,
                              const kit::Variant& PreviousResult, const kit::Variant& Reserved,
                              const std::string& Reserved1, const std::string& Reserved2,
                              kit::Variant& Result) = 0;

  std::string InstallationValue;
  const std::exception* ExceptionObject;
};

// The exception's class name as the driver compares it (the original class name; "Exception"
// for one that is not of the class library's hierarchy) and its message.
std::string ExceptionClassName(const std::exception& E);
std::string ExceptionMessage(const std::exception& E);

// The code of SQL Server's message text for an OLE exception; 0 for another source or text.
int SqlServerCode(int32_t ErrorCode, const std::string& Source, const std::string& Message);

// The process-wide hooks. Both are empty when the program starts; the exception driver's start-up
// installs its handlers into those still empty (InstallExceptionDriverHooks).
using TGenerateResultHook = void (*)(const std::string& InstallationValue, const std::string& User,
                                     const std::string& Company, const std::string& Terminal,
                                     const std::string& Component, const std::string& Method,
                                     const std::exception* ExceptionObject, int16_t LogT,
                                     int16_t LogL, int16_t LogS, const kit::Variant& PreviousResult,
                                     const kit::Variant& Reserved, const std::string& Reserved1,
                                     const std::string& Reserved2, kit::Variant& Result);
using TCatalogueMessageHook = void (*)(const std::string& InstallationValue,
                                       kit::ui::TControl* Control, int Code,
                                       const std::string& Params, std::string& Message,
                                       std::string& Title, int& Flags);
extern TGenerateResultHook GenerateResultHook;
extern TCatalogueMessageHook CatalogueMessageHook;

// An exception of the class named `ClassName` (any name: one the class library has is made of its
// own class, others of a stand-in that answers the name), for the support engineer's tools: `Code`
// is the error number or code the class carries, `Source` an OLE exception's source.
std::unique_ptr<kit::Exception> MakeExceptionOfClass(const std::string& ClassName,
                                                     const std::string& Message, int64_t Code,
                                                     const std::string& Source);

}  // namespace qv
