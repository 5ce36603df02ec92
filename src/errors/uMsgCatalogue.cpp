#include "errors/uMsgCatalogue.h"

#include <exception>

#include "errors/UExceptionDriver.h"
#include "host/uQvSysInfoGW.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"

namespace qv {

namespace {

constexpr const char* kCurrentFolder = "./";

// "#13#10" stands in both texts as the platform writes them, not as a line break.
constexpr const char* kCannotInvoke =
    "No fue posible invocar al método de generación de la excepción. #13#10 Mensaje original: "
    "Código (%d) - %s.";
constexpr const char* kNoCatalogue =
    "El archivo de mensajes %s no existe. #13#10 Mensaje original: Código (%d) - %s.";

// A folder the service names; an empty one is no folder at all (it would mean "/").
bool Take(const std::string& answer, std::string& folder) {
  if (answer.empty()) return false;
  folder = answer;
  return true;
}

}  // namespace

std::unique_ptr<TVarResult> FailureRecord(const std::string& component, const std::string& method,
                                          std::string message, std::string native_message) {
  return std::make_unique<TVarResult>(16, component, method, 1000, std::string(),
                                      std::move(message), std::move(native_message), std::string(),
                                      0, 0, 'T', nullptr);
}

std::string ModuleFolder(const kit::os::Env& Env) {
  const std::string folder = kit::ExtractFilePath(Env.ExecutablePath());
  return folder.empty() ? kCurrentFolder : kit::IncludeTrailingPathDelimiter(folder);
}

std::string InstallationFolder(const std::string& InstallationValue) {
  std::string folder = kCurrentFolder;
  // Which installation a value designates is the platform's business; an empty value
  // designates none.
  if (kit::Trim(InstallationValue).empty()) return folder;
  try {
    Take(TQvSysInfoGateWay::GetServer(InstallationValue)->ServerSystemDir(), folder);
  } catch (const std::exception&) {
    // The service's errors only leave the folder unknown.
  }
  if (folder == kCurrentFolder) {
    try {
      Take(TQvSysInfoGateWay::GetClient(InstallationValue)->SystemDir(), folder);
    } catch (const std::exception&) {
    }
  }
  return kit::IncludeTrailingPathDelimiter(folder);
}

std::unique_ptr<TVarResult> CreateCatalogueResult(const std::string& InstallationValue,
                                                  const std::string& Component,
                                                  const std::string& Method, int32_t Code,
                                                  const std::string& NativeMessage,
                                                  const std::string& Params, kit::os::Env& Env) {
  std::string path = ModuleFolder(Env) + kCatalogueFileName;
  if (!Env.FileExists(path)) path = InstallationFolder(InstallationValue) + kCatalogueFileName;
  if (!Env.FileExists(path))
    return FailureRecord(Component, Method, kit::Format(kNoCatalogue, path, Code, NativeMessage),
                         NativeMessage);
  try {
    return TVarResult::CreateFromCatalogue(path, Component, Method, Code, NativeMessage, Params,
                                           nullptr, Env);
  } catch (const std::exception& e) {
    return FailureRecord(Component, Method, kit::Format(kCannotInvoke, Code, NativeMessage),
                         ExceptionMessage(e));
  }
}

void CatalogueResultVariant(const std::string& InstallationValue, const std::string& Component,
                            const std::string& Method, int32_t Code,
                            const std::string& NativeMessage, const std::string& Params,
                            kit::Variant& Result) {
  CreateCatalogueResult(InstallationValue, Component, Method, Code, NativeMessage, Params)
      ->ToVariant(Result);
}

}  // namespace qv
