// qv-update-probe: the smallest client of the platform, for the tests of the update hand-over.
// It logs on as the wizard does (same command line, the platform's log-on object by local
// activation, the client version check) without a window, and appends one line to the file that
// QV_PROBE_REPORT names: its own version, then "logged-on", "status N" or "error TEXT".
#include <cstdio>
#include <exception>
#include <memory>

#include "host/HostStartup.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "logon/CommandLine.h"
#include "logon/ULogueo.h"
#include "logon/uQvVersionUtils.h"
#include "logon/uUpdate.h"
#include "platform/LogOnObject.h"
#include "platform/SessionServer.h"

int main(int argc, char** argv) {
  qv::TCommandLine::InitializeHidingPassword(argc, argv, qv::kPasswordParamIndex);
  qv::THostStartup host;
  qv::RegisterLogOnObject();
  qv::RegisterLocalSirtoSession();
  kit::os::Env& env = kit::os::CurrentEnv();
  const std::string exe = env.ExecutablePath();
  std::string line = qv::GetFileVersionText(exe);
  int status = 0;
  try {
    qv::TLogueo logueo(exe, "qv-update-probe", nullptr);
    if (logueo.ActivateLogon(0, 0, false)) {
      line += " logged-on";
    } else {
      line += " status " + std::to_string(logueo.LogOnStatus());
      status = 3;
    }
  } catch (const std::exception& e) {
    line += std::string(" error ") + e.what();
    status = 5;
  }
  std::unique_ptr<kit::os::LockedAppendFile> file;
  if (auto report = env.GetVariable("QV_PROBE_REPORT")) {
    if (env.OpenLockedAppend(*report, file).Ok()) file->Append(line + "\n");
  } else
    std::printf("%s\n", line.c_str());
  return status;
}
