// The exception driver's result: the catalogue message of the exception's code as a result
// record in its variant form, a context line in the diagnostic log when the message's event kind
// asks for it, merged into a previous result. Its start-up installs the two process-wide hooks.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "errors/UExceptionDriver.h"
#include "kit/com/Variant.h"

namespace kit::ui {
class TControl;
}

namespace qv {

class TExceptionDriver_Client : public TExceptionDriver {
 public:
  using TExceptionDriver::TExceptionDriver;

  // Never raises for an exception of the class library's hierarchy: a failure becomes a record
  // of "Plataforma Mirel", "GenerarVResult", code 1000, naming what failed.
  void GenerarVResult(const std::string& User, const std::string& Company,
                      const std::string& Terminal, const std::string& Component,
                      const std::string& Method, int16_t LogT, int16_t LogL, int16_t LogS,
                      const kit::Variant& PreviousResult, const kit::Variant& Reserved,
                      const std::string& Reserved1, const std::string& Reserved2,
                      kit::Variant& Result) override;
};

// The log line of a result: terminal, user, company, component, method and the title, message
// and technical message of the variant form `Work`. Raises when Work is not a result's form.
std::string ContextLine(const std::string& Terminal, const std::string& User,
                        const std::string& Company, const std::string& Component,
                        const std::string& Method, const kit::Variant& Work);

// The handler of GenerateResultHook: GenerarVResult of a driver made for the exception.
void ExceptionDriverGenerateResult(const std::string& InstallationValue, const std::string& User,
                                   const std::string& Company, const std::string& Terminal,
                                   const std::string& Component, const std::string& Method,
                                   const std::exception* ExceptionObject, int16_t LogT,
                                   int16_t LogL, int16_t LogS, const kit::Variant& PreviousResult,
                                   const kit::Variant& Reserved, const std::string& Reserved1,
                                   const std::string& Reserved2, kit::Variant& Result);
// The handler of CatalogueMessageHook: the catalogue message of Code for a control, its title
// and the message dialog's flag word (buttons, icon, and the help button when the message has a
// help topic); a windowed control takes the help topic, a form the help file.
void ExceptionDriverCatalogueMessage(const std::string& InstallationValue,
                                     kit::ui::TControl* Control, int Code,
                                     const std::string& Params, std::string& Message,
                                     std::string& Title, int& Flags);

// Start-up of every program of the family: installs the two handlers into the hooks still
// empty; a handler installed earlier stays.
void InstallExceptionDriverHooks();
// The result handler alone, for the services: they show no window and so never link the forms.
void InstallExceptionDriverResultHook();

}  // namespace qv
