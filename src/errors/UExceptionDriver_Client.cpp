#include "errors/UExceptionDriver_Client.h"

#include <memory>

#include "errors/UMirelExceptions.h"
#include "errors/UTVarResult.h"
#include "errors/uMsgCatalogue.h"
#include "kit/sys/SysUtils.h"
#include "log/uManagedLogFile.h"

namespace qv {

namespace {

constexpr const char* kContextLine =
    "Terminal: %-10s - Usuario: %-15s - Empresa: %-20s - Componente: %-30s - Método: %-35s  - "
    "Título: %-25s - Mensaje: %-60s - Más información: %-60s";

// Positions of the properties in a result's variant form (property index, object index 0).
constexpr int32_t kTitle = 4, kMessage = 5, kNativeMessage = 6, kEventType = 10;

kit::Variant Element(const kit::Variant& work, int32_t property) {
  return work.GetElement({property, 0});
}

kit::Variant PlatformFailure(const std::string& message, const std::string& native_message) {
  return FailureRecord("Plataforma Mirel", "GenerarVResult", message, native_message)->ToVariant();
}

// A line the log refused (not one its level filters out) is a failure of the caller's.
void Written(bool written) {
  if (written) return;
  const std::string why = TManagedLogFile::LastFailure();
  if (why.rfind("filtered out", 0) == 0) return;
  throw kit::Exception(why);
}

bool Logs(const std::string& event, int16_t LogT, int16_t LogL, int16_t LogS) {
  return (event == "T" && LogT != 0) || (event == "L" && LogL != 0) || (event == "S" && LogS != 0);
}

}  // namespace

std::string ContextLine(const std::string& Terminal, const std::string& User,
                        const std::string& Company, const std::string& Component,
                        const std::string& Method, const kit::Variant& Work) {
  return kit::Format(kContextLine, Terminal, User, Company, Component, Method,
                     kit::VarToStr(Element(Work, kTitle)), kit::VarToStr(Element(Work, kMessage)),
                     kit::VarToStr(Element(Work, kNativeMessage)));
}

void TExceptionDriver_Client::GenerarVResult(const std::string& User, const std::string& Company,
                                             const std::string& Terminal,
                                             const std::string& Component,
                                             const std::string& Method, int16_t LogT, int16_t LogL,
                                             int16_t LogS, const kit::Variant& PreviousResult,
                                             const kit::Variant&, const std::string&,
                                             const std::string&, kit::Variant& Result) {
  if (!ExceptionObject) return;
  const std::exception& e = *ExceptionObject;
  kit::Variant work;
  try {
    const std::string name = kit::UpperCase(ExceptionClassName(e));
    if (name == "EINFOVRESULT") {
      if (auto* info = dynamic_cast<const EInfoVResult*>(&e)) Result = info->Result();
      return;
    }
    if (auto* k = dynamic_cast<const kit::Exception*>(&e);
        k && (k->InheritsFrom("EAbort") || k->InheritsFrom("EExternalException")))
      return;
    if (name == "EAUTODESTROY") {
      if (auto* autodestroy = dynamic_cast<const EAutoDestroy*>(&e)) autodestroy->Dispose();
      return;
    }
    int code = 0;
    std::string text;
    Classify(code, text);
    auto* mirel = name == "EMIREL" ? dynamic_cast<const EMirel*>(&e) : nullptr;
    if (mirel && mirel->VarResult())
      mirel->VarResult()->ToVariant(work);
    else
      CatalogueResultVariant(InstallationValue, Component, Method, code, ExceptionMessage(e), text,
                             work);

    if (Logs(kit::VarToStr(Element(work, kEventType)), LogT, LogL, LogS)) {
      try {
        Written(TManagedLogFile::Log(
            ltError, ContextLine(Terminal, User, Company, Component, Method, work)));
      } catch (const std::exception& failure) {
        Result =
            PlatformFailure("Falló la registración de la Excepción", ExceptionMessage(failure));
        return;
      }
    }

    if (PreviousResult.IsEmpty()) {
      Result = work;
      return;
    }
    std::unique_ptr<TVarResult> previous = TVarResult::FromVariant(PreviousResult);
    if (!previous) {
      Result = kit::Variant();
      return;
    }
    previous->AddFromVariant(work);
    previous->ToVariant(Result);
  } catch (const std::exception& failure) {
    try {
      Written(TManagedLogFile::LogException(
          ltError, ContextLine(Terminal, User, Company, Component, Method, work), failure));
      Result = PlatformFailure("Falló la creación de la Excepción.", ExceptionMessage(failure));
    } catch (const std::exception& second) {
      Result = PlatformFailure("Falló la registración de la Excepción.", ExceptionMessage(second));
    }
  }
}

void ExceptionDriverGenerateResult(const std::string& InstallationValue, const std::string& User,
                                   const std::string& Company, const std::string& Terminal,
                                   const std::string& Component, const std::string& Method,
                                   const std::exception* ExceptionObject, int16_t LogT,
                                   int16_t LogL, int16_t LogS, const kit::Variant& PreviousResult,
                                   const kit::Variant& Reserved, const std::string& Reserved1,
                                   const std::string& Reserved2, kit::Variant& Result) {
  TExceptionDriver_Client driver(InstallationValue, ExceptionObject);
  driver.GenerarVResult(User, Company, Terminal, Component, Method, LogT, LogL, LogS,
                        PreviousResult, Reserved, Reserved1, Reserved2, Result);
  TManagedLogFile::LogLine("TExceptionDriver_Client.GenerarVResult");
}

void InstallExceptionDriverResultHook() {
  if (!GenerateResultHook) GenerateResultHook = &ExceptionDriverGenerateResult;
}

}  // namespace qv
