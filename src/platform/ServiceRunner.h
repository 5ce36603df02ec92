// What both services do alike, started by hand or by systemd: signals blocked before any thread
// starts, start, stop, reload and every refusal written to the family's log and to standard error
// (the journal keeps what a unit writes there), SIGHUP re-reading the configuration.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace kit {
class Exception;
}

namespace qv {

// A running service, as the runner drives it.
class RunningService {
 public:
  virtual ~RunningService() = default;
  // Re-reads the configuration and serves it; throws, keeping the one it has, when the new one
  // cannot be served.
  virtual void Reload() = 0;
  virtual void Stop() = 0;
};

// Starts the service (`start` listens and returns it, or throws), then serves until SIGINT or
// SIGTERM, reloading on SIGHUP. 0 after a stop on a signal; a start that throws propagates.
int RunService(const std::string& program,
               const std::function<std::unique_ptr<RunningService>()>& start);

// One line of the service's own, to its log (audit level) and to standard error.
void ServiceLine(const std::string& program, const std::string& line);
// A refusal or failure, to its log (error level) and to standard error.
void ServiceError(const std::string& program, const std::string& line);
// A start that failed on `e`: the exception to the log with its class, its text to standard
// error; `status` is what the program then ends with.
int ServiceStartFailed(const std::string& program, const kit::Exception& e, int status = 1);

// The pid file of a service started by hand, written whole under a temporary name and renamed
// into place while the object lives; one left by a process that no longer runs is replaced, one
// of a running process refuses the start. An empty path writes none.
class PidFile {
 public:
  PidFile(const std::string& program, std::string path);
  ~PidFile();
  PidFile(const PidFile&) = delete;
  PidFile& operator=(const PidFile&) = delete;

 private:
  std::string path_;
};

// Runs `listen`, naming the address and port in its failure: "... (ADDRESS:PORT)".
void ListenOn(const std::string& address, int port, const std::function<void()>& listen);

}  // namespace qv
