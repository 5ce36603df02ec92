// qv-sysinfo-service: the platform's system information service on loopback.
//   qv-sysinfo-service [--config FILE] [--bind ADDRESS] [--port N] [--pid-file FILE]
// Settings come from the section [SysInfoService] of the platform configuration, the channel key
// from the registry; the options override them (port 0: any free port). It stays in the
// foreground (as a systemd unit or started by hand), writes its pid file so the service's state
// can be read either way and removes it when it stops, prints "qv-sysinfo-service port PORT" once
// it listens, and serves until SIGINT or SIGTERM. The default pid file is the one the service
// state check reads: /run/QvSysInfoService.pid, or in the folder QUVIX_RUN_DIR names.
#include <csignal>
#include <cstdio>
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

namespace {

constexpr const char* kProgram = "qv-sysinfo-service";

struct Options {
  // Where the service's state is read from when no service manager runs it.
  std::string config, bind,
      pid_file = kit::os::CurrentEnv().ServicePidFile(qv::kSysInfoServiceName);
  std::optional<int> port;
};

// The pid file, written whole under a temporary name and renamed into place; one left by a
// process that no longer runs is replaced, one of a running process refuses the start.
class PidFile {
 public:
  explicit PidFile(std::string path) : path_(std::move(path)) {
    if (path_.empty()) return;
    kit::os::Env& env = kit::os::CurrentEnv();
    std::string old;
    if (env.ReadFile(path_, old).Ok()) {
      const int pid = kit::StrToIntDef(kit::Trim(old), 0);
      if (pid > 0 && pid != env.ProcessId())
        for (const kit::os::ProcessInfo& p : env.Processes())
          if (p.Pid == pid)
            throw kit::Exception(kit::Format("%s already runs (pid %d, %s)", kProgram, pid, path_));
    }
    const kit::os::IoResult written =
        env.WriteFileAtomic(path_, std::to_string(env.ProcessId()) + "\n", 0644);
    if (!written.Ok())
      throw kit::Exception(kit::Format("cannot write the pid file %s: %s", path_, written.Text));
  }
  ~PidFile() {
    if (!path_.empty()) kit::os::CurrentEnv().DeleteFile(path_);
  }
  PidFile(const PidFile&) = delete;
  PidFile& operator=(const PidFile&) = delete;

 private:
  std::string path_;
};

int Run(const Options& o) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before any thread starts, so only sigwait below sees them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto config = std::make_shared<const qv::PlatformConfig>(
      o.config.empty() ? qv::PlatformConfig::LoadCurrent() : qv::PlatformConfig::Load(o.config));
  qv::SysInfoServiceConfig settings = qv::SysInfoServiceConfig::From(*config);
  if (!o.bind.empty()) settings.BindAddress = o.bind;
  if (o.port) settings.Port = *o.port;
  const kit::remote::SealKey key = qv::SysInfoChannelKey();

  // The log's settings are read before the service's threads first log at the same time.
  qv::TManagedLogFile::LogFilePath();
  qv::SysInfoServiceHost host(config, key, settings);
  host.Start();
  PidFile pid_file(o.pid_file);
  qv::TManagedLogFile::Log(
      qv::ltAudit, kit::Format("%s started: %s:%d, pid file %s", kProgram, settings.BindAddress,
                               host.Port(), o.pid_file.empty() ? "none" : o.pid_file));
  std::printf("%s port %d\n", kProgram, host.Port());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  host.Stop();
  qv::TManagedLogFile::Log(qv::ltAudit, kit::Format("%s stopped (signal %d)", kProgram, received));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qv::InstallExceptionDriverHooks();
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
  app.add_option("--pid-file", options.pid_file,
                 "where to write the process id while it runs (default "
                 "/run/QvSysInfoService.pid, or in the folder QUVIX_RUN_DIR names; empty: none)")
      ->type_name("FILE");
  if (auto status = qv::ParseCommandLine(app, argc, argv)) return *status;
  try {
    return Run(options);
  } catch (const kit::Exception& e) {
    qv::TManagedLogFile::LogException(qv::ltError, kProgram, e);
    std::fprintf(stderr, "%s: %s\n", kProgram, e.Message().c_str());
    return 1;
  }
}
