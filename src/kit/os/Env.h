// Everything the code asks of the operating system, behind one interface: files, locks, clocks,
// randomness, the process, the process table and sessions, services, program launch and the
// environment. Env::Default() asks Linux (PosixEnv.cpp); EnvWrapper forwards every call to another
// Env, so a test's machine (kit/os/testing/FakeEnv.h) replaces only what it must. The process-wide
// slot that callers read is in kit/os/CurrentEnv.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/os/FileStamp.h"

namespace kit::os {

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

  // The machine as Linux gives it: made on first use, never destroyed (static destructors and
  // detached threads may still ask it).
  static Env* Default();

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
  // answers compare these, so only differences mean anything.
  virtual int64_t CoarseSeconds() const = 0;
  // A clock that only moves forward, from an arbitrary origin.
  virtual std::chrono::nanoseconds Monotonic() const = 0;
  virtual void Sleep(std::chrono::microseconds duration) = 0;

  // Randomness.
  // Fills `size` bytes at `out` from the kernel's random source, fit for keys, session tokens
  // and salts; Failed (and `out` untouched past what was filled) when the source fails.
  virtual IoResult RandomBytes(void* out, size_t size) = 0;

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
  virtual int UnixSocketListener(const std::string& path) const = 0;

  // Services and programs. A service is Running when the service manager runs it, or when the
  // process of its pid file (ServicePidFile) lives: started by hand, it is running all the same.
  virtual ServiceState QueryService(const std::string& name) const = 0;
  // Where QueryService looks for the pid file of a service started by hand (kRunDirVariable):
  // derived from GetVariable alone, so it is the same answer for every Env.
  std::string ServicePidFile(const std::string& name) const;
  virtual LaunchResult Launch(const LaunchRequest& request) = 0;
  // Reads this process's standard input to its end, at most `limit` bytes (Failed beyond):
  // how a program takes a secret its starter wrote on a pipe (LaunchRequest::Input).
  virtual IoResult ReadStandardInput(std::string& content, size_t limit) = 0;
};

// An Env that forwards every call to another: a subclass overrides what it changes and leaves the
// rest to `target`, which must outlive it.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  std::optional<std::string> GetVariable(const std::string& name) const override {
    return target_->GetVariable(name);
  }
  std::string ComputerName() const override { return target_->ComputerName(); }
  std::string UserName() const override { return target_->UserName(); }
  std::string OsVersionName() const override { return target_->OsVersionName(); }

  bool FileExists(const std::string& path) const override { return target_->FileExists(path); }
  bool DirectoryExists(const std::string& path) const override {
    return target_->DirectoryExists(path);
  }
  IoResult ForceDirectories(const std::string& path, bool shared = false) override {
    return target_->ForceDirectories(path, shared);
  }
  IoResult DeleteFile(const std::string& path) override { return target_->DeleteFile(path); }
  IoResult RenameFile(const std::string& old_name, const std::string& new_name,
                      bool replace = false) override {
    return target_->RenameFile(old_name, new_name, replace);
  }
  int64_t FileSize(const std::string& path) const override { return target_->FileSize(path); }
  FileStamp Stamp(const std::string& path) const override { return target_->Stamp(path); }
  IoResult ReadFile(const std::string& path, std::string& content) const override {
    return target_->ReadFile(path, content);
  }
  IoResult WriteFileAtomic(const std::string& path, std::string_view content,
                           std::optional<unsigned> mode = std::nullopt) override {
    return target_->WriteFileAtomic(path, content, mode);
  }
  IoResult ReadRegularFile(const std::string& path, std::string& content, size_t limit,
                           std::unique_ptr<FileLock>* lock = nullptr) override {
    return target_->ReadRegularFile(path, content, limit, lock);
  }
  IoResult OpenLockedAppend(const std::string& path,
                            std::unique_ptr<LockedAppendFile>& file) override {
    return target_->OpenLockedAppend(path, file);
  }
  std::string GetCurrentDir() const override { return target_->GetCurrentDir(); }

  LocalTime Now() const override { return target_->Now(); }
  int64_t CoarseSeconds() const override { return target_->CoarseSeconds(); }
  std::chrono::nanoseconds Monotonic() const override { return target_->Monotonic(); }
  void Sleep(std::chrono::microseconds duration) override { target_->Sleep(duration); }

  IoResult RandomBytes(void* out, size_t size) override { return target_->RandomBytes(out, size); }

  int ProcessId() const override { return target_->ProcessId(); }
  std::string ExecutablePath() const override { return target_->ExecutablePath(); }
  std::vector<std::string> Arguments() override { return target_->Arguments(); }
  bool WipeArgument(int index) override { return target_->WipeArgument(index); }

  std::vector<ProcessInfo> Processes() const override { return target_->Processes(); }
  UserNames CurrentUser() const override { return target_->CurrentUser(); }
  bool IsRemoteSession() const override { return target_->IsRemoteSession(); }
  bool DebuggerAttached() const override { return target_->DebuggerAttached(); }
  void DebuggerOutput(std::string_view text) override { target_->DebuggerOutput(text); }

  int UnixSocketListener(const std::string& path) const override {
    return target_->UnixSocketListener(path);
  }

  ServiceState QueryService(const std::string& name) const override {
    return target_->QueryService(name);
  }
  LaunchResult Launch(const LaunchRequest& request) override { return target_->Launch(request); }
  IoResult ReadStandardInput(std::string& content, size_t limit) override {
    return target_->ReadStandardInput(content, limit);
  }

 private:
  Env* target_;
};

// The NetBIOS form of a host name: up to the first ".", capitals, at most 15 characters.
std::string NetBiosName(const std::string& host_name);

}  // namespace kit::os
