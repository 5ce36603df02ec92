#include "logon/uUpdate.h"

#include "host/uQvWinUser.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/os/PasswordPipe.h"
#include "kit/os/Registry.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "log/uManagedLogFile.h"
#include "logon/CommandLine.h"

namespace qv {

std::string LocalInstallation() {
  return kit::os::CurrentRegistry()
      .ReadString("HKEY_LOCAL_MACHINE", "\\SOFTWARE\\Quvix\\Platform", "InstallationValue")
      .value_or("");
}

std::string QuotedParams(int First) {
  std::string result;
  for (int i = std::max(First, 0); i <= TCommandLine::ParamCount(); ++i)
    result += " \"" + (i == kPasswordParamIndex ? std::string() : TCommandLine::ParamStr(i)) + "\"";
  return result;
}

std::vector<std::string> SplitParameters(const std::string& Text) {
  std::vector<std::string> result;
  std::string current;
  bool in_word = false, quoted = false;
  for (char c : Text) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (c == ' ' && !quoted) {
      if (in_word) result.push_back(std::move(current));
      current.clear();
      in_word = false;
    } else {
      current += c;
      in_word = true;
    }
  }
  if (in_word) result.push_back(std::move(current));
  return result;
}

void ExecuteUpdateAdministrator(const std::string& Mode, const std::string& Folder,
                                const std::string& ExeName, const std::string& Arguments,
                                const std::optional<std::string>& PasswordText) {
  const std::string parameters = Mode + " \"" + ExeName + "\" " + Arguments;
  try {
    if (!TQvWinUser::isUserInteractive()) throw kit::Exception("No hay usuario interactivo.");
    const std::string program = kit::IncludeTrailingPathDelimiter(Folder) + kUpdateAdministrator;
    TManagedLogFile::LogLine("uUpdate ExecuteUpdateAdministrator ShellExecute " + program +
                             " Parametros:  " + parameters);
    kit::os::LaunchRequest request;
    request.Program = program;
    request.Arguments = SplitParameters(parameters);
    request.WorkingFolder = Folder;
    if (PasswordText) kit::os::HandPasswordOnPipe(request, *PasswordText);
    const kit::os::LaunchResult launched = kit::os::CurrentEnv().Launch(request);
    if (!launched.Result.Ok())
      throw kit::Exception("No se pudo iniciar " + program + " (" + launched.Result.Text + ")");
  } catch (const kit::Exception& e) {
    TManagedLogFile::LogException(ltError, "ExecuteUpdateAdministrator: " + parameters, e);
    throw;
  }
}

}  // namespace qv
