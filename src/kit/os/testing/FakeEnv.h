// The machine of the tests: an Env whose answers a test sets, with faults it can inject.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"

namespace kit::os {

// A machine for tests, linked only into tests (kit_os_testing): clocks a test can set, a process
// table, service states, a user, launches recorded instead of made, and files either on the real
// disk (a test's temporary folder; SQLite opens its files itself) or in memory. Injected faults
// apply to both.
//
// The clocks are `base`'s until a test sets them, so real sockets' time-outs and other waits on
// the current Env still end: the wall clock (Now, CoarseSeconds) until SetNow, the monotonic one
// until SetMonotonic or Advance. A set clock moves only when told, or by Sleep. Sleep never
// waits: it adds its time to the monotonic clock, set or not, and to Slept().
class FakeEnv : public EnvWrapper {
 public:
  enum class Files { Real, InMemory };
  // Real files, and randomness, are `base`'s.
  explicit FakeEnv(Files files = Files::Real, Env* base = Env::Default());

  // Where a fault applies: every path under `prefix` (a path itself, or a folder ending "/").
  // Launch: starting the program (a Read fault on it fails the start too).
  enum class Operation { Read, Write, Lock, Launch };
  // From now on, operations of `op` on paths starting with `prefix` fail with `status`.
  // A Write fault of DiskFull lets `room` more bytes through first, as a nearly full disk does.
  void InjectFault(Operation op, const std::string& prefix, IoStatus status, int64_t room = 0);
  void ClearFaults();

  void SetVariable(const std::string& name, const std::string& value);
  void UnsetVariable(const std::string& name);
  void SetComputerName(std::string name);
  void SetUserName(std::string name);
  void SetNow(LocalTime now);
  void SetExecutablePath(std::string path);
  void SetOsVersionName(std::string name);
  void SetCurrentDir(std::string path);
  // Sets the monotonic clock: from now on it moves only when told.
  void SetMonotonic(std::chrono::nanoseconds at);
  // Moves the monotonic clock (and not the wall clock), setting it first at its reading.
  void Advance(std::chrono::nanoseconds by);
  // The time Sleep was asked for, in all.
  std::chrono::nanoseconds Slept() const;
  void SetArguments(std::vector<std::string> arguments);
  void SetProcesses(std::vector<ProcessInfo> processes);
  void SetProcessId(int pid);
  void SetCurrentUser(UserNames user);
  void SetRemoteSession(bool remote);
  void SetDebuggerAttached(bool attached);
  void SetServiceState(const std::string& name, ServiceState state);
  // Who answers UnixSocketListener for `path`.
  void SetUnixSocketListener(const std::string& path, int pid);
  // In-memory files as text, folders by name (made with their parents).
  void SetFile(const std::string& path, std::string content);
  void MakeFolder(const std::string& path);
  std::optional<std::string> File(const std::string& path) const;
  std::vector<std::string> Launched() const;  // "program arg1 arg2" per launch
  std::vector<LaunchRequest> LaunchRequests() const;
  std::string DebuggerText() const;

  std::optional<std::string> GetVariable(const std::string& name) const override;
  std::string ComputerName() const override;
  std::string UserName() const override;
  std::string OsVersionName() const override;

  bool FileExists(const std::string& path) const override;
  bool DirectoryExists(const std::string& path) const override;
  IoResult ForceDirectories(const std::string& path, bool shared = false) override;
  IoResult DeleteFile(const std::string& path) override;
  IoResult RenameFile(const std::string& old_name, const std::string& new_name,
                      bool replace = false) override;
  int64_t FileSize(const std::string& path) const override;
  FileStamp Stamp(const std::string& path) const override;
  IoResult ReadFile(const std::string& path, std::string& content) const override;
  IoResult WriteFileAtomic(const std::string& path, std::string_view content,
                           std::optional<unsigned> mode = std::nullopt) override;
  IoResult ReadRegularFile(const std::string& path, std::string& content, size_t limit,
                           std::unique_ptr<FileLock>* lock = nullptr) override;
  IoResult OpenLockedAppend(const std::string& path,
                            std::unique_ptr<LockedAppendFile>& file) override;
  std::string GetCurrentDir() const override;

  LocalTime Now() const override;
  // Once SetNow was called, the seconds since 1970 of Now() read as UTC.
  int64_t CoarseSeconds() const override;
  std::chrono::nanoseconds Monotonic() const override;
  void Sleep(std::chrono::microseconds duration) override;

  int ProcessId() const override;
  std::string ExecutablePath() const override;
  std::vector<std::string> Arguments() override;
  bool WipeArgument(int index) override;

  std::vector<ProcessInfo> Processes() const override;
  UserNames CurrentUser() const override;
  bool IsRemoteSession() const override;
  bool DebuggerAttached() const override;
  void DebuggerOutput(std::string_view text) override;

  int UnixSocketListener(const std::string& path) const override;

  ServiceState QueryService(const std::string& name) const override;
  LaunchResult Launch(const LaunchRequest& request) override;
  IoResult ReadStandardInput(std::string& content, size_t limit) override;
  // What ReadStandardInput gives from now on (then nothing: the pipe is at its end).
  void SetStandardInput(std::string content);

 private:
  class FakeAppendFile;
  class FaultyAppendFile;
  struct Fault {
    Operation op;
    std::string prefix;
    IoStatus status;
    int64_t room;
  };
  struct Node {
    std::string content;
    int64_t modified = 0;
    uint64_t inode = 0;
  };
  // The fault for `op` on `path`, if any (under mutex_).
  Fault* FaultFor(Operation op, const std::string& path) const;
  bool ParentExists(const std::string& path) const;
  void Touch(Node& node);

  const bool memory_files_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> variables_;
  std::string computer_name_;
  std::string user_name_;
  std::optional<LocalTime> now_;                       // unset: the base's
  std::optional<std::chrono::nanoseconds> monotonic_;  // unset: the base's, plus skipped_
  std::chrono::nanoseconds skipped_{0};                // slept while the clock was the base's
  std::chrono::nanoseconds slept_{0};
  std::string executable_path_;
  std::string os_version_name_;
  std::string current_dir_ = "/";
  std::vector<std::string> arguments_;
  std::vector<ProcessInfo> processes_;
  int pid_ = 4242;
  UserNames user_;
  bool remote_ = false;
  bool debugger_ = false;
  std::string debugger_text_;
  std::map<std::string, ServiceState> services_;
  std::map<std::string, int> socket_listeners_;
  std::map<std::string, Node> files_;
  std::set<std::string> folders_;
  std::set<std::string> locked_;  // files a FakeAppendFile holds
  mutable std::vector<Fault> faults_;
  std::vector<LaunchRequest> launched_;
  std::string standard_input_;
  uint64_t next_inode_ = 1;
  int64_t writes_ = 0;
};

}  // namespace kit::os
