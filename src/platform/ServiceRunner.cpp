/*
 * Drives a service from start to stop on the thread that calls RunService, which blocks the
 * service signals, calls `start`, then loops on the signal wait: a stop signal ends the loop with
 * 0, another one reloads. What happens is reported through ServiceLine and ServiceError, which
 * write the same event to the log and to standard error. PidFile and ListenOn stand apart from
 * that loop and report failure by throwing, with text that ServiceStartFailed can turn into an
 * exit status.
 */
#include "platform/ServiceRunner.h"

#include <cstdio>

#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/os/ServiceSignals.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "log/uManagedLogFile.h"

namespace qv {

void ServiceLine(const std::string& program, const std::string& line) {
  TManagedLogFile::Log(ltAudit, program + " " + line);
  std::fprintf(stderr, "%s %s\n", program.c_str(), line.c_str());
  std::fflush(stderr);
}

void ServiceError(const std::string& program, const std::string& line) {
  TManagedLogFile::Log(ltError, program + ": " + line);
  std::fprintf(stderr, "%s: %s\n", program.c_str(), line.c_str());
  std::fflush(stderr);
}

int ServiceStartFailed(const std::string& program, const kit::Exception& e, int status) {
  TManagedLogFile::LogException(ltError, program, e);
  std::fprintf(stderr, "%s: %s\n", program.c_str(), e.Message().c_str());
  return status;
}

PidFile::PidFile(const std::string& program, std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  kit::os::Env& env = kit::os::CurrentEnv();
  std::string old;
  if (env.ReadFile(path_, old).Ok()) {
    // Text that is no number becomes 0 and is passed over like a stale file, as is this process's
    // own number.
    const int pid = kit::StrToIntDef(kit::Trim(old), 0);
    if (pid > 0 && pid != env.ProcessId())
      for (const kit::os::ProcessInfo& p : env.Processes())
        if (p.Pid == pid)
          throw kit::Exception(kit::Format("%s already runs (pid %d, %s)", program, pid, path_));
  }
  const kit::os::IoResult written =
      env.WriteFileAtomic(path_, std::to_string(env.ProcessId()) + "\n", 0644);
  if (!written.Ok())
    throw kit::Exception(kit::Format("cannot write the pid file %s: %s", path_, written.Text));
}

// A constructor that throws never gets here, so a refused start leaves the running process's file
// in place.
PidFile::~PidFile() {
  if (!path_.empty()) kit::os::CurrentEnv().DeleteFile(path_);
}

void ListenOn(const std::string& address, int port, const std::function<void()>& listen) {
  try {
    listen();
  } catch (const kit::Exception& e) {
    // An empty address shows as "*:80"; one with a colon gets brackets, so "::1" and 80 give
    // "[::1]:80".
    const std::string host = address.empty() ? "*" : address;
    const std::string where = host.find(':') != std::string::npos
                                  ? kit::Format("[%s]:%d", host, port)
                                  : kit::Format("%s:%d", host, port);
    // The same class, so a caller still tells one failure from another.
    std::unique_ptr<kit::Exception> named = e.Clone();
    named->SetMessage(e.Message() + " (" + where + ")");
    named->Raise();
  }
}

int RunService(const std::string& program,
               const std::function<std::unique_ptr<RunningService>()>& start) {
  // Before any thread starts, so only the wait below sees them.
  kit::os::BlockServiceSignals();
  // The log's settings (and Log.Ini, made on first use) are read before the service's threads
  // first log at the same time.
  TManagedLogFile::LogFilePath();
  std::unique_ptr<RunningService> service = start();
  for (;;) {
    int received = 0;
    if (kit::os::WaitForServiceSignal(received) == kit::os::ServiceSignal::kStop) {
      // Stop returns before the line is written, so "stopped" is not logged early.
      service->Stop();
      ServiceLine(program, kit::Format("stopped (signal %d)", received));
      return 0;
    }
    // A failed reload must not leave the loop: the service runs on and a later signal can try
    // again.
    try {
      service->Reload();
      ServiceLine(program, "reloaded its configuration");
    } catch (const std::exception& e) {
      ServiceError(
          program,
          std::string("keeps the configuration it had, the new one cannot be served: ") + e.what());
    }
  }
}

}  // namespace qv
