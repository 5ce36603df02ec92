// qv-sysinfo-service: the platform's system information service on loopback.
//   qv-sysinfo-service [--config FILE] [--bind ADDRESS] [--port N] [--pid-file FILE]
// Settings come from the section [SysInfoService] of the platform configuration, the channel key
// from the registry; the options override them (port 0: any free port). It stays in the
// foreground (as a systemd unit or started by hand), writes its pid file so the service's state
// can be read either way and removes it when it stops, prints "qv-sysinfo-service port PORT" once
// it listens, and serves until SIGINT or SIGTERM; SIGHUP re-reads the configuration (one that
// cannot be served leaves the running one). The default pid file is the one the service state
// check reads: /run/quvix/QvSysInfoService.pid, or in the folder QUVIX_RUN_DIR names.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "errors/UExceptionDriver_Client.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "log/uManagedLogFile.h"
#include "platform/ProgramOptions.h"
#include "platform/QvSysInfoService.h"
#include "platform/ServiceRunner.h"

namespace {

constexpr const char* kProgram = "qv-sysinfo-service";

struct Options {
  // Where the service's state is read from when no service manager runs it.
  std::string config, bind,
      pid_file = kit::os::CurrentEnv().ServicePidFile(qv::kSysInfoServiceName);
  std::optional<int> port;
};

class SysInfoService : public qv::RunningService {
  using Settings = std::pair<std::shared_ptr<const qv::PlatformConfig>, qv::SysInfoServiceConfig>;

 public:
  // The configuration is read before the channel key, so a missing one is what is reported.
  explicit SysInfoService(const Options& o) : SysInfoService(o, Read(o)) {}

  void Reload() override { host_->Serve(Read(options_).first); }

  void Stop() override { host_->Stop(); }

 private:
  SysInfoService(const Options& o, const Settings& settings)
      : options_(o), key_(qv::SysInfoChannelKey()) {
    Listen(settings);
    pid_file_ = std::make_unique<qv::PidFile>(kProgram, o.pid_file);
    qv::ServiceLine(kProgram,
                    kit::Format("started: %s:%d, pid file %s", settings.second.BindAddress,
                                host_->Port(), o.pid_file.empty() ? "none" : o.pid_file));
    std::printf("%s port %d\n", kProgram, host_->Port());
    std::fflush(stdout);
  }

  // The installations a reload reads are answered from then on; the listener (address, port,
  // limits) stays as it is until a restart.
  static Settings Read(const Options& o) {
    auto config = std::make_shared<const qv::PlatformConfig>(
        o.config.empty() ? qv::PlatformConfig::LoadCurrent() : qv::PlatformConfig::Load(o.config));
    qv::SysInfoServiceConfig settings = qv::SysInfoServiceConfig::From(*config);
    if (!o.bind.empty()) settings.BindAddress = o.bind;
    if (o.port) settings.Port = *o.port;
    return {config, settings};
  }

  void Listen(const Settings& settings) {
    auto host = std::make_unique<qv::SysInfoServiceHost>(settings.first, key_, settings.second);
    qv::ListenOn(settings.second.BindAddress, settings.second.Port, [&] { host->Start(); });
    host_ = std::move(host);
  }

  Options options_;
  kit::remote::SealKey key_;
  std::unique_ptr<qv::SysInfoServiceHost> host_;
  std::unique_ptr<qv::PidFile> pid_file_;
};

}  // namespace

int main(int argc, char** argv) {
  qv::InstallExceptionDriverResultHook();
  CLI::App app(
      "The platform's system information service on loopback: the installations of the "
      "platform configuration, for the programs of this computer.",
      kProgram);
  qv::AddVersionFlag(app);
  Options options;
  app.add_option("--config", options.config,
                 "the platform configuration (default: the one the registry names)")
      ->type_name("FILE");
  app.add_option("--bind", options.bind, "the address to listen on (default 127.0.0.1)")
      ->type_name("ADDRESS");
  app.add_option("--port", options.port, "the port (default 9097; 0: any free port)")
      ->type_name("N")
      ->check(CLI::Range(0, 65535));
  app.add_option(
         "--pid-file", options.pid_file,
         "where to write the process id while it runs (default "
         "/run/quvix/QvSysInfoService.pid, or in the folder QUVIX_RUN_DIR names; empty: none)")
      ->type_name("FILE");
  if (auto status = qv::ParseCommandLine(app, argc, argv)) return *status;
  try {
    return qv::RunService(kProgram, [&] { return std::make_unique<SysInfoService>(options); });
  } catch (const kit::Exception& e) {
    return qv::ServiceStartFailed(kProgram, e);
  }
}
