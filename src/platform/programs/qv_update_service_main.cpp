// qv-update-service: the privileged step of client updates on a workstation (see
// UpdateService.h).
//   qv-update-service [--config FILE] [--socket PATH] [--group NAME] [--installation FOLDER]
//                     [--pid-file FILE]
// Runs as root, in the foreground (as a systemd unit or started by hand). It listens on
// /run/quvix/QvUpdateService.sock (or in the folder QUVIX_RUN_DIR names), root's and the group's,
// mode 0660, prints "qv-update-service socket PATH" once it listens, and serves one peer at a time
// until SIGINT or SIGTERM; SIGHUP is accepted (each request reads the configuration anew).
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "errors/UExceptionDriver_Client.h"
#include "kit/os/Accounts.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/remote/LocalSocket.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "log/uManagedLogFile.h"
#include "platform/PlatformConfig.h"
#include "platform/ProgramOptions.h"
#include "platform/ServiceRunner.h"
#include "platform/UpdateService.h"

namespace {

constexpr const char* kProgram = "qv-update-service";

struct Options {
  std::string config, group = "quvix", installation = "/usr/lib/quvix/client",
                      socket = kit::os::CurrentEnv().ServiceSocket(qv::kUpdateServiceName),
                      pid_file = kit::os::CurrentEnv().ServicePidFile(qv::kUpdateServiceName);
};

class UpdateService : public qv::RunningService {
 public:
  explicit UpdateService(const Options& o) {
    const std::string config = o.config.empty() ? qv::PlatformConfig::ConfigPath() : o.config;
    if (config.empty())
      throw kit::Exception("no client settings: give --config or ConfigFile in the registry");
    qv::PlatformConfig::Load(config);  // a missing file stops the start, not the first update
    const auto gid = kit::os::GroupId(o.group);
    if (!gid) throw kit::Exception(kit::Format("there is no group %s", o.group));
    qv::UpdateServiceSettings settings;
    settings.InstallationRoot = o.installation;
    settings.Group = *gid;
    settings.GroupName = o.group;
    service_ = std::make_unique<qv::TUpdateService>(
        [config] { return qv::PlatformConfig::Load(config); }, settings,
        [](const std::string& line) { qv::ServiceLine(kProgram, line); },
        [](const std::string& line) { qv::ServiceError(kProgram, line); });
    if (const kit::os::IoResult listening =
            kit::remote::LocalListener::Listen(o.socket, 0660, static_cast<int>(*gid), listener_);
        !listening.Ok())
      throw kit::Exception(kit::Format("cannot listen at %s: %s", o.socket, listening.Text));
    pid_file_ = std::make_unique<qv::PidFile>(kProgram, o.pid_file);
    qv::ServiceLine(kProgram, kit::Format("started: %s (group %s), installation %s, settings %s",
                                          o.socket, o.group, o.installation, config));
    std::printf("%s socket %s\n", kProgram, o.socket.c_str());
    std::fflush(stdout);
    // One peer at a time: two updates of one program must not interleave, and each peer is
    // bounded in time, so no peer holds the service long.
    thread_ = std::thread([this] {
      while (std::unique_ptr<kit::remote::LocalConnection> c = listener_->Accept())
        service_->Serve(*c);
    });
  }
  ~UpdateService() override { Stop(); }

  void Reload() override {}

  void Stop() override {
    listener_->Interrupt();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::unique_ptr<qv::TUpdateService> service_;
  std::unique_ptr<kit::remote::LocalListener> listener_;
  std::unique_ptr<qv::PidFile> pid_file_;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  qv::InstallExceptionDriverResultHook();
  CLI::App app(
      "The privileged step of the platform's client updates: installs, for members of the "
      "platform's group, the builds the client settings publish into the client installation.",
      kProgram);
  qv::AddVersionFlag(app);
  Options options;
  app.add_option("--config", options.config,
                 "the client settings (default: the ones the registry names)")
      ->type_name("FILE");
  app.add_option("--socket", options.socket,
                 "where to listen (default /run/quvix/QvUpdateService.sock, or in the folder "
                 "QUVIX_RUN_DIR names)")
      ->type_name("PATH");
  app.add_option("--group", options.group, "the group whose members may ask (default quvix)")
      ->type_name("NAME");
  app.add_option("--installation", options.installation,
                 "the client installation it owns (default /usr/lib/quvix/client)")
      ->type_name("FOLDER");
  app.add_option("--pid-file", options.pid_file,
                 "where to write the process id while it runs (default "
                 "/run/quvix/QvUpdateService.pid; empty: none)")
      ->type_name("FILE");
  if (auto status = qv::ParseCommandLine(app, argc, argv)) return *status;
  try {
    return qv::RunService(kProgram, [&] { return std::make_unique<UpdateService>(options); });
  } catch (const kit::Exception& e) {
    return qv::ServiceStartFailed(kProgram, e);
  }
}
