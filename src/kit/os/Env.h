// Everything the code asks of the operating system, behind one injectable object: files, locks,
// clocks, the process, the process table and sessions, services, program launch and the
// environment; the registry stand-in shares its process-wide slot. PosixEnv asks Linux; FakeEnv
// answers from memory for tests and can be told to fail the way a real machine does (permission
// denied, disk full, lock busy).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kit::os {

class Registry;

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// ---- files ---------------------------------------------------------------------------------

// What a file operation came to. A refusal carries the system's own words in Text.
// NotRegular: a link, FIFO, device or folder where a plain file was expected, or a file beyond
// what the caller would read; Text says which.
enum class IoStatus {
  Ok,
  NotFound,
  PermissionDenied,
  DiskFull,
  LockBusy,
  AlreadyExists,
  Failed,
  NotRegular
};

struct IoResult {
  IoStatus Status = IoStatus::Ok;
  std::string Text;  // empty when Ok

  bool Ok() const { return Status == IoStatus::Ok; }
  static IoResult Success() { return {}; }
  // The status and words for an error number (errno) of the system.
  static IoResult FromErrno(int error);
  // A status with the system's usual words for it.
  static IoResult Of(IoStatus status);
  // A file beyond what a reader takes.
  static IoResult LargerThan(size_t limit);
};

// What tells one state of a file from another: a file replaced, rewritten or touched since has
// another stamp. Unknown when the file cannot be reached.
struct FileStamp {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = -1;
  int64_t ModifiedNs = -1;
  bool Directory = false;

  // The stamp through the current Env.
  static FileStamp Of(const std::string& path);
  bool Known() const { return Size >= 0; }
  bool operator==(const FileStamp&) const = default;
};

// A file open for appending under an exclusive lock that every writer of every process takes,
// so texts of different writers never interleave. Closing it drops the lock.
class LockedAppendFile {
 public:
  virtual ~LockedAppendFile() = default;
  // The size when the lock was taken, kept up to date by Append and MoveAside.
  virtual int64_t Size() const = 0;
  // Writes `text` at the end. A write that stops short (a full disk) cuts the file back to where
  // the text began, so the text is on disk whole or not at all.
  virtual IoResult Append(std::string_view text) = 0;
  // Copies the content to a fresh file `backup` and empties this one; on any failure the file
  // stays as it was. Only while the path still names this file; the backup is made anew with
  // this file's permissions, never wider, or (when another member's backup may not be removed)
  // rewritten when it is as safe to write as this file.
  virtual IoResult MoveAside(const std::string& backup) = 0;
};

// Files shared by the users of a workstation are made writable by their group, whatever the umask.
constexpr unsigned kSharedFileMode = 0664;

// A lock on a file, held while the object lives.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// ---- processes, sessions, services, launch --------------------------------------------------

// One entry of the process table.
struct ProcessInfo {
  int Pid = 0;
  int ParentPid = 0;
  // The base name of the executable; argv[0]'s when the executable cannot be read, else comm.
  std::string ImageName;
  // The full image text: the executable's path when readable, else argv[0], else comm.
  std::string ImagePath;
  // The arguments separated by spaces, as the process started with them.
  std::string CommandLine;
  // The owner (real uid); OwnerName is empty when the owner could not be read.
  bool OwnerKnown = false;
  uint32_t OwnerUid = 0;
  std::string OwnerName;
  // The login session: see PosixEnv::Processes for where it comes from. -1 when unknown.
  int64_t SessionId = -1;
};

// The user the program runs as.
struct UserNames {
  uint32_t Uid = 0;        // effective
  std::string Login;       // the effective user's login name
  std::string RealLogin;   // the real user's, differs under set-uid or sudo
  std::string FullName;    // the account's full name (GECOS), may be empty
  int64_t SessionId = -1;  // this process's login session, as ProcessInfo::SessionId
};

// The state of a named service as a service control manager reports it.
enum class ServiceState {
  CannotEvaluate,  // no way to tell on this machine
  NotInstalled,
  Stopped,
  StartPending,
  StopPending,
  Running,
  ContinuePending,
  PausePending,
  Paused,
};
const char* ServiceStateName(ServiceState state);

// Where a service started by hand writes its pid file, "FOLDER/NAME.pid", so QueryService finds
// it: FOLDER is the environment's QUVIX_RUN_DIR when set (a demo or a test of one user), else
// /run/quvix (made by the packages and systemd-tmpfiles, so a service's own account writes it).
inline constexpr const char* kRunDirVariable = "QUVIX_RUN_DIR";

// A program started on its own: never through a shell, so no argument is ever interpreted.
struct LaunchRequest {
  std::string Program;                 // a path, or a name looked up in PATH
  std::vector<std::string> Arguments;  // without the program itself
  std::string WorkingFolder;           // empty: the current one
  // Written to the program's standard input through a pipe, which is then closed: how a secret
  // reaches a program without going onto its command line.
  std::optional<std::string> Input;
  // "NAME=value" entries the program's environment gains (or has replaced) over ours.
  std::vector<std::string> Environment;
  // When set, the file open on this descriptor is started (a PinnedFile's), whatever file
  // Program names by then; Program is still the program's name to itself (its argv[0]).
  int ProgramDescriptor = -1;
};

struct LaunchResult {
  IoResult Result;
  int Pid = 0;
};

// ---- the environment -------------------------------------------------------------------------

class Env {
 public:
  Env() = default;
  virtual ~Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  // Environment and machine.
  virtual std::optional<std::string> GetVariable(const std::string& name) const = 0;
  // NetBIOS-style: the short host name in capitals, at most 15 characters.
  virtual std::string ComputerName() const = 0;
  // The login name of the real user.
  virtual std::string UserName() const = 0;
  // "Linux " and the kernel release.
  virtual std::string OsVersionName() const = 0;

  // Files.
  virtual bool FileExists(const std::string& path) const = 0;  // anything but a folder
  virtual bool DirectoryExists(const std::string& path) const = 0;
  // Makes the folder and its parents; `shared`: every folder made is writable by its group and
  // sticky, so no member removes or replaces a file another member made there.
  virtual IoResult ForceDirectories(const std::string& path, bool shared = false) = 0;
  virtual IoResult DeleteFile(const std::string& path) = 0;
  // An existing `new_name` is replaced only when `replace`; else the rename fails.
  virtual IoResult RenameFile(const std::string& old_name, const std::string& new_name,
                              bool replace = false) = 0;
  virtual int64_t FileSize(const std::string& path) const = 0;  // -1 when not there
  virtual FileStamp Stamp(const std::string& path) const = 0;
  virtual IoResult ReadFile(const std::string& path, std::string& content) const = 0;
  // Writes a temporary file beside `path`, flushes it to the disk and renames it over `path`:
  // readers see the old content or the new, never a part, and a failure leaves the old file.
  // `mode`: the new file's permissions; unset keeps those of the file it replaces (a new file:
  // 0666 less the umask).
  virtual IoResult WriteFileAtomic(const std::string& path, std::string_view content,
                                   std::optional<unsigned> mode = std::nullopt) = 0;
  // Reads `path` only when it is a regular file of at most `limit` bytes: opened without
  // following a link and without waiting on a FIFO or a device, and checked on the descriptor
  // (NotRegular otherwise). With `lock`, the file is read under an exclusive lock that *lock
  // holds afterwards (LockBusy when others keep it), on the file the path names once the lock
  // is taken: one replaced meanwhile is opened again.
  virtual IoResult ReadRegularFile(const std::string& path, std::string& content, size_t limit,
                                   std::unique_ptr<FileLock>* lock = nullptr) = 0;
  // Opens (making it, `kSharedFileMode`, when missing) and locks `path` for appending. Waits a
  // little for the lock; LockBusy when other writers keep it. Only a file of a shared folder
  // that is safe to write is opened: never through a link, never a FIFO or a device
  // (NotRegular), a file of one link (another name elsewhere would receive the lines), made by
  // this user or root, or opened to its group by the member who made it (PermissionDenied
  // otherwise).
  virtual IoResult OpenLockedAppend(const std::string& path,
                                    std::unique_ptr<LockedAppendFile>& file) = 0;
  virtual std::string GetCurrentDir() const = 0;

  // Clocks.
  virtual LocalTime Now() const = 0;
  // The wall clock in whole seconds, cheap enough to ask on every look at a cache: ages of kept
  // answers compare these. The origin is arbitrary (here: 1970 in local time).
  virtual int64_t CoarseSeconds() const;
  // A clock that only moves forward, from an arbitrary origin.
  virtual std::chrono::nanoseconds Monotonic() const = 0;
  virtual void Sleep(std::chrono::microseconds duration) = 0;

  // This process.
  virtual int ProcessId() const = 0;
  // The program's file as it was started.
  virtual std::string ExecutablePath() const = 0;
  // The arguments in the process's own argument memory (the program first): present even when
  // main's argv was never handed over.
  virtual std::vector<std::string> Arguments() = 0;
  // Overwrites argument `index` in the argument memory with zero bytes, so no one reads it in
  // the process table any more; false when there is no such argument.
  virtual bool WipeArgument(int index) = 0;

  // Processes and sessions.
  virtual std::vector<ProcessInfo> Processes() const = 0;
  virtual UserNames CurrentUser() const = 0;
  // A session reached from another machine: SSH, a display on another host, or xrdp.
  virtual bool IsRemoteSession() const = 0;
  // Whether a debugger (a tracer) is attached to this process.
  virtual bool DebuggerAttached() const = 0;
  // Text for the debugger: written to standard error when one is attached.
  virtual void DebuggerOutput(std::string_view text) = 0;

  // The process listening on the unix socket `path` ("@name": an abstract one); 0 when none
  // does or it cannot be told.
  virtual int UnixSocketListener(const std::string& path) const;

  // Services and programs. A service is Running when the service manager runs it, or when the
  // process of its pid file (ServicePidFile) lives: started by hand, it is running all the same.
  virtual ServiceState QueryService(const std::string& name) const = 0;
  std::string ServicePidFile(const std::string& name) const;
  virtual LaunchResult Launch(const LaunchRequest& request) = 0;
  // Reads this process's standard input to its end, at most `limit` bytes (Failed beyond):
  // how a program takes a secret its starter wrote on a pipe (LaunchRequest::Input).
  virtual IoResult ReadStandardInput(std::string& content, size_t limit) = 0;
};

class PosixEnv : public Env {
 public:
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

  // The pieces of the answers above that read files, open for tests with made-up files.
  // "/proc/PID/stat" fields 48 and 49: where the argument memory starts and ends.
  static bool ArgumentAreaOf(const std::string& stat, uintptr_t& start, uintptr_t& end);
  // "/proc/PID/status": the value of a "Name:\tvalue" line.
  static std::string StatusField(const std::string& status, const std::string& name);
  // The logind session in a "/proc/PID/cgroup" text ("session-N.scope"); -1 when none.
  static int64_t SessionOfCgroup(const std::string& cgroup);
  // The state of a `systemctl show -p LoadState,ActiveState,SubState` answer.
  static ServiceState ServiceStateOfSystemd(const std::string& show);
};

// A machine for tests: a clock that moves only when told (or by Sleep), a process table,
// service states, a user, launches recorded instead of made, and files either on the real disk
// (a test's temporary folder; SQLite opens its files itself) or in memory. Injected faults
// apply to both.
class FakeEnv : public Env {
 public:
  enum class Files { Real, InMemory };
  explicit FakeEnv(Files files = Files::Real);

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
  // Moves the monotonic clock (and not the wall clock).
  void Advance(std::chrono::nanoseconds by);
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
  PosixEnv real_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> variables_;
  std::string computer_name_;
  std::string user_name_;
  LocalTime now_;
  std::chrono::nanoseconds monotonic_{0};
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

// The NetBIOS form of a host name: up to the first ".", capitals, at most 15 characters.
std::string NetBiosName(const std::string& host_name);

// The process-wide environment; nullptr restores PosixEnv. A replaced environment stays alive,
// as a caller may still hold the reference it was given. The same slot holds the registry
// stand-in (CurrentRegistry in Registry.h).
Env& CurrentEnv();
void SetCurrentEnv(std::shared_ptr<Env> env);
std::shared_ptr<Env> CurrentEnvShared();

// Installs an environment for the life of this object and restores the previous one afterwards.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::shared_ptr<Env> env);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::shared_ptr<Env> previous_;
};

// Installs a registry for the life of this object and restores the previous one afterwards.
class ScopedRegistry {
 public:
  explicit ScopedRegistry(std::shared_ptr<Registry> registry);
  ~ScopedRegistry();
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;

 private:
  std::shared_ptr<Registry> previous_;
};

// CurrentEnv().GetVariable(name), empty when not set.
std::string GetEnvironmentVariable(const std::string& name);

}  // namespace kit::os
