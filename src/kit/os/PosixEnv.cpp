// The environment as Linux gives it.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "kit/os/Env.h"
#include "kit/os/FileDescriptor.h"
#include "kit/os/PinnedFile.h"
#include "kit/os/PosixEnvTestSupport.h"
#include "kit/os/PosixFiles.h"
#include "kit/os/SecretWipe.h"
#include "kit/sys/NoDestructor.h"
#include "kit/sys/SysUtils.h"

extern char** environ;

namespace kit::os {

namespace {

using posix::NotRegularFile;
using posix::WriteAll;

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

  IoResult RandomBytes(void* out, size_t size) override;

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
};

// Reads a whole file from its descriptor, stopping once it holds more than `limit` bytes; false
// on a read error.
bool ReadAll(int fd, std::string& out, size_t limit = SIZE_MAX) {
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
    if (out.size() > limit) return true;
  }
}

// A small file of /proc; empty when unreadable.
std::string ReadProcFile(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  if (!ReadAll(fd, out)) out.clear();
  ::close(fd);
  return out;
}

std::string ReadLink(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string UserNameOf(uid_t uid) {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pwd;
  struct passwd* result = nullptr;
  if (::getpwuid_r(uid, &pwd, buf.data(), buf.size(), &result) == 0 && result != nullptr)
    return result->pw_name;
  return {};
}

std::string FullNameOf(uid_t uid) {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pwd;
  struct passwd* result = nullptr;
  if (::getpwuid_r(uid, &pwd, buf.data(), buf.size(), &result) != 0 || result == nullptr ||
      result->pw_gecos == nullptr)
    return {};
  const std::string gecos = result->pw_gecos;
  return gecos.substr(0, gecos.find(','));
}

// The process's login session. systemd-logind's session is what a desktop user means by "my
// session" and tells the users of one machine apart, so it comes first (the "session-N.scope"
// of the process's control group, read without linking libsystemd). Without logind, the audit
// session id the kernel keeps from the log-in on; without that either, the POSIX session, which
// at least groups the processes of one terminal log-in.
int64_t SessionOfProcess(const std::string& dir, int64_t posix_session) {
  const int64_t logind = posix::SessionOfCgroup(ReadProcFile(dir + "/cgroup"));
  if (logind >= 0) return logind;
  const std::string audit = Trim(ReadProcFile(dir + "/sessionid"));
  int64_t id = -1;
  if (!audit.empty() && TryStrToInt64(audit, id) && id >= 0 && id != 4294967295LL) return id;
  return posix_session;
}

// The fields after the command name of a "/proc/PID/stat" text, numbered as proc(5) numbers
// them (the first one returned is field 3); the name in `comm`.
std::vector<std::string> StatFields(const std::string& stat, std::string* comm = nullptr) {
  std::vector<std::string> fields;
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return fields;
  if (comm) *comm = stat.substr(open + 1, close - open - 1);
  std::istringstream in(stat.substr(close + 1));
  std::string field;
  while (in >> field) fields.push_back(field);
  return fields;
}

// Why an open that follows no link failed: ELOOP (or ENXIO, a FIFO without a reader) is the
// name's kind, said as such.
IoResult OpenError(const std::string& path, int error) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return NotRegularFile(st.st_mode);
  return IoResult::FromErrno(error);
}

// A file of a shared folder that is safe to write into: a regular file whose only name is this
// one (a hard link would carry the lines, or a rotation's copy, to a file elsewhere), made by
// this user or root, or opened to its group by the member who made it.
IoResult CheckWritable(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return NotRegularFile(st.st_mode);
  if (st.st_nlink > 1) return {IoStatus::NotRegular, "not a regular file: it has other links"};
  // The shared files are open to their group: the owner is asked for only when it matters.
  if ((st.st_mode & S_IWGRP) == 0 && st.st_uid != 0 && st.st_uid != ::geteuid())
    return {IoStatus::PermissionDenied, "owned by another user"};
  return {};
}

// Whether `path` still names the file `st` describes: neither removed nor replaced.
bool StillNamed(const std::string& path, const struct stat& st) {
  struct stat now;
  return ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

void ClearNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// The backup of a rotation, made anew (never through a link) with the log file's permissions.
// In a sticky folder another member's backup cannot be removed: it is rewritten instead, when it
// is as safe to write as the log file and no more open than it.
IoResult OpenBackup(const std::string& backup, mode_t mode, int& fd, bool& made) {
  made = ::unlink(backup.c_str()) == 0 || errno == ENOENT;
  if (made) {
    fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return OpenError(backup, errno);
    ::fchmod(fd, mode);
    return {};
  }
  const int refused = errno;
  FileDescriptor kept(::open(backup.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (kept.get() < 0) return IoResult::FromErrno(refused);
  struct stat st;
  IoResult checked = ::fstat(kept.get(), &st) == 0 ? CheckWritable(st) : IoResult::FromErrno(errno);
  if (checked.Ok() && (st.st_mode & 07777 & ~mode) != 0)
    checked = {IoStatus::PermissionDenied, "the backup is more open than the log file"};
  if (checked.Ok() && ::ftruncate(kept.get(), 0) != 0) checked = IoResult::FromErrno(errno);
  if (!checked.Ok()) return checked;
  ClearNonBlocking(kept.get());
  fd = kept.release();
  return {};
}

class PosixAppendFile : public LockedAppendFile {
 public:
  PosixAppendFile(int fd, const struct stat& st, std::string path)
      : fd_(fd), size_(st.st_size), st_(st), path_(std::move(path)) {}
  ~PosixAppendFile() override { ::close(fd_); }  // closing drops the lock

  int64_t Size() const override { return size_; }

  IoResult Append(std::string_view text) override {
    if (WriteAll(fd_, text.data(), text.size())) {
      size_ += static_cast<int64_t>(text.size());
      return {};
    }
    const int error = errno;
    // Whatever part went out is taken back, so the next text starts where this one began.
    if (::ftruncate(fd_, size_) != 0) {
      struct stat st;
      if (::fstat(fd_, &st) == 0) size_ = st.st_size;
    }
    return IoResult::FromErrno(error);
  }

  IoResult MoveAside(const std::string& backup) override {
    if (!StillNamed(path_, st_)) return {IoStatus::Failed, path_ + " is no longer this file"};
    struct stat now;
    if (::fstat(fd_, &now) != 0) return IoResult::FromErrno(errno);
    int out = -1;
    bool made = false;
    const IoResult opened = OpenBackup(backup, now.st_mode & 0666, out, made);
    if (!opened.Ok()) return opened;
    bool copied = true;
    int error = 0;
    char buffer[64 * 1024];
    for (off_t offset = 0; copied && offset < size_;) {
      const ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset);
      if (n < 0 && errno == EINTR) continue;
      copied = n > 0 && WriteAll(out, buffer, static_cast<size_t>(n));
      if (!copied) error = n == 0 ? EIO : errno;
      offset += n > 0 ? n : 0;
    }
    if (::close(out) != 0 && copied) {
      copied = false;
      error = errno;
    }
    if (copied && ::ftruncate(fd_, 0) != 0) {
      copied = false;
      error = errno;
    }
    if (!copied) {
      if (made) ::unlink(backup.c_str());
      return IoResult::FromErrno(error);
    }
    size_ = 0;
    return {};
  }

 private:
  int fd_;
  int64_t size_;
  struct stat st_;
  std::string path_;
};

// Every user of the workstation appends to the same files, so a new file is made writable by
// its group (the folder's group when the folder has the set-group-id bit) whatever the umask.
// Never through a link and never waiting on a FIFO. The descriptor stays non-blocking: on a
// regular file, the only kind ever written (OpenLockedAppend checks it), Linux ignores the flag
// for reads, writes and truncation, so clearing it would cost two calls for nothing.
IoResult OpenForAppend(const std::string& path, int& fd) {
  constexpr int kFlags = O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int attempt = 0;; ++attempt) {
    fd = ::open(path.c_str(), O_RDWR | kFlags);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | kFlags);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, kSharedFileMode);
      if (fd >= 0) ::fchmod(fd, kSharedFileMode);
      if (fd < 0 && errno == EEXIST && attempt < 4) continue;  // made by another writer meanwhile
    }
    return fd < 0 ? OpenError(path, errno) : IoResult{};
  }
}

constexpr auto kLockWait = std::chrono::milliseconds(100);
// Opens of a file that was replaced while its lock was awaited.
constexpr int kReopenAttempts = 4;

// Takes the exclusive lock of `fd`, waiting at most kLockWait for other holders.
IoResult LockWithin(PosixEnv& env, int fd) {
  const auto deadline = env.Monotonic() + kLockWait;
  auto pause = std::chrono::microseconds(50);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if ((error != EWOULDBLOCK && error != EINTR) || env.Monotonic() >= deadline)
      return error == EWOULDBLOCK || error == EINTR ? IoResult::Of(IoStatus::LockBusy)
                                                    : IoResult::FromErrno(error);
    env.Sleep(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
  return {};
}

// Closing the descriptor drops the lock.
class PosixFileLock : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}

 private:
  FileDescriptor fd_;
};

// The argument memory of this process, read once: where each argument lives.
struct ArgumentMemory {
  std::mutex mutex;
  std::vector<std::string> values;
  std::vector<char*> places;
};

ArgumentMemory& OwnArguments() {
  static ArgumentMemory* memory = [] {
    auto* m = new ArgumentMemory();  // lives to the end: static destructors may ask for it
    uintptr_t start = 0, end = 0;
    if (!posix::ArgumentAreaOf(ReadProcFile("/proc/self/stat"), start, end)) return m;
    char* p = reinterpret_cast<char*>(start);
    char* last = reinterpret_cast<char*>(end);
    while (p < last) {
      const size_t n = strnlen(p, static_cast<size_t>(last - p));
      m->values.emplace_back(p, n);
      m->places.push_back(p);
      p += n + 1;
    }
    return m;
  }();
  return *memory;
}

}  // namespace

// ---- environment and machine ------------------------------------------------------------------

std::optional<std::string> PosixEnv::GetVariable(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string PosixEnv::ComputerName() const {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  return NetBiosName(host);
}

std::string PosixEnv::UserName() const {
  std::string name = UserNameOf(::getuid());
  return name.empty() ? GetVariable("USER").value_or("") : name;
}

std::string PosixEnv::OsVersionName() const {
  struct utsname info;
  if (::uname(&info) != 0) return "Linux";
  return std::string("Linux ") + info.release;
}

// ---- files -------------------------------------------------------------------------------------

bool PosixEnv::FileExists(const std::string& path) const {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool PosixEnv::DirectoryExists(const std::string& path) const {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

IoResult PosixEnv::ForceDirectories(const std::string& path, bool shared) {
  const std::string dir = ExcludeTrailingPathDelimiter(path);
  if (dir.empty()) return IoResult::Of(IoStatus::NotFound);
  if (DirectoryExists(dir)) return {};
  // The missing folders, from the outermost in, made one by one so each can be opened up.
  std::vector<std::string> missing;
  for (std::string p = dir; !p.empty() && !DirectoryExists(p); p = ExtractFileDir(p)) {
    missing.push_back(p);
    if (p == "/" || ExtractFileDir(p) == p) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), shared ? 0775 : 0777) != 0) {
      if (errno == EEXIST && DirectoryExists(*it)) continue;  // made by another process meanwhile
      return IoResult::FromErrno(errno);
    }
    struct stat st;
    if (shared && ::stat(it->c_str(), &st) == 0)
      ::chmod(it->c_str(), (st.st_mode & 07777) | S_IRWXG | S_ISVTX);
  }
  return DirectoryExists(dir) ? IoResult() : IoResult::Of(IoStatus::Failed);
}

IoResult PosixEnv::DeleteFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? IoResult() : IoResult::FromErrno(errno);
}

IoResult PosixEnv::RenameFile(const std::string& old_name, const std::string& new_name,
                              bool replace) {
  if (replace)
    return ::rename(old_name.c_str(), new_name.c_str()) == 0 ? IoResult()
                                                             : IoResult::FromErrno(errno);
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, old_name.c_str(), AT_FDCWD, new_name.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  if (errno != EINVAL && errno != ENOSYS) return IoResult::FromErrno(errno);
#endif
  struct stat st;
  if (::lstat(new_name.c_str(), &st) == 0) return IoResult::FromErrno(EEXIST);
  return ::rename(old_name.c_str(), new_name.c_str()) == 0 ? IoResult()
                                                           : IoResult::FromErrno(errno);
}

int64_t PosixEnv::FileSize(const std::string& path) const {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

FileStamp PosixEnv::Stamp(const std::string& path) const {
  FileStamp stamp;
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return stamp;
  stamp.Device = st.st_dev;
  stamp.Inode = st.st_ino;
  stamp.Size = st.st_size;
  stamp.ModifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  stamp.Directory = S_ISDIR(st.st_mode);
  return stamp;
}

IoResult PosixEnv::ReadFile(const std::string& path, std::string& content) const {
  content.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return IoResult::FromErrno(errno);
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return IoResult::FromErrno(EISDIR);
  }
  const bool ok = ReadAll(fd, content);
  const int error = errno;
  ::close(fd);
  return ok ? IoResult() : IoResult::FromErrno(error);
}

IoResult PosixEnv::WriteFileAtomic(const std::string& path, std::string_view content,
                                   std::optional<unsigned> mode) {
  return PinnedFile::Write(path, content, mode, nullptr);
}

IoResult PosixEnv::ReadRegularFile(const std::string& path, std::string& content, size_t limit,
                                   std::unique_ptr<FileLock>* lock) {
  content.clear();
  if (lock) lock->reset();
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return OpenError(path, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return IoResult::FromErrno(errno);
    if (!S_ISREG(st.st_mode)) return NotRegularFile(st.st_mode);
    if (static_cast<uint64_t>(st.st_size) > limit) return IoResult::LargerThan(limit);
    if (lock) {
      const IoResult locked = LockWithin(*this, fd.get());
      if (!locked.Ok()) return locked;
      if (!StillNamed(path, st)) continue;  // the lock is on a file no longer there
    }
    // At most one byte more than the limit, in case the file grew since.
    char buffer[16 * 1024];
    for (;;) {
      const size_t want = std::min(sizeof buffer, limit + 1 - content.size());
      const ssize_t n = ::read(fd.get(), buffer, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        content.clear();
        return IoResult::FromErrno(error);
      }
      if (n == 0) break;
      content.append(buffer, static_cast<size_t>(n));
      if (content.size() > limit) {
        content.clear();
        return IoResult::LargerThan(limit);
      }
    }
    if (lock) *lock = std::make_unique<PosixFileLock>(fd.release());
    return {};
  }
  return {IoStatus::Failed, path + " was replaced while it was being opened"};
}

// A line costs open, flock, fstat, write and close; each call earns its place:
// - flock on every line. One O_APPEND write of one buffer never interleaves with another's, but
//   what the writer does must rest on a size that stays true until its write: rotation copies the
//   file aside and then empties it, a new file gets its header once, and a short write is cut
//   back to where its text began. Without the lock a line appended meanwhile would be lost, or a
//   header written twice.
// - one fstat, after the lock: the checks, on the descriptor (the file the lines go to), and the
//   size as the lock holder sees it. When the lock came at once, the path is not looked at again:
//   in the instant since the open, a file removed or replaced has no link left, and one moved
//   away is as one moved just after. After a wait, others had time: the path is looked at.
// - no fcntl: the descriptor may stay non-blocking (OpenForAppend).
IoResult PosixEnv::OpenLockedAppend(const std::string& path,
                                    std::unique_ptr<LockedAppendFile>& file) {
  file.reset();
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    int raw = -1;
    const IoResult opened = OpenForAppend(path, raw);
    if (!opened.Ok()) return opened;
    FileDescriptor fd(raw);
    const bool locked_at_once = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    struct stat st;
    // A file unsafe to write is refused as such, before any wait for its lock.
    const IoResult checked =
        ::fstat(fd.get(), &st) == 0 ? CheckWritable(st) : IoResult::FromErrno(errno);
    if (!checked.Ok()) return checked;
    if (locked_at_once) {
      if (st.st_nlink == 0) continue;
    } else {
      const IoResult locked = LockWithin(*this, fd.get());
      if (!locked.Ok()) return locked;
      if (::fstat(fd.get(), &st) != 0) return IoResult::FromErrno(errno);
      // Removed or replaced while the lock was awaited: other writers open the file named now.
      if (!StillNamed(path, st)) continue;
    }
    file = std::make_unique<PosixAppendFile>(fd.release(), st, path);
    return {};
  }
  return {IoStatus::Failed, path + " was replaced while it was being opened"};
}

std::string PosixEnv::GetCurrentDir() const {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// ---- clocks ------------------------------------------------------------------------------------

LocalTime PosixEnv::Now() const {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // The local time changes once a second; the time zone's rules are not read on every call.
  thread_local time_t last_second = -1;
  thread_local struct tm tm;
  if (ts.tv_sec != last_second) {
    ::localtime_r(&ts.tv_sec, &tm);
    last_second = ts.tv_sec;
  }
  return LocalTime{tm.tm_year + 1900,
                   tm.tm_mon + 1,
                   tm.tm_mday,
                   tm.tm_hour,
                   tm.tm_min,
                   tm.tm_sec,
                   static_cast<int>(ts.tv_nsec / 1000000)};
}

int64_t PosixEnv::CoarseSeconds() const {
  // The seconds of the wall clock as the kernel's tick last set them: time() reads them from
  // memory the kernel shares with every process, without asking the clock device.
  return static_cast<int64_t>(::time(nullptr));
}

std::chrono::nanoseconds PosixEnv::Monotonic() const {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void PosixEnv::Sleep(std::chrono::microseconds duration) {
  if (duration.count() <= 0) return;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(duration.count() / 1000000);
  ts.tv_nsec = static_cast<long>(duration.count() % 1000000) * 1000;
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// ---- randomness --------------------------------------------------------------------------------

// getrandom waits only until the kernel's pool is first seeded, then never blocks; a request
// of more than 256 bytes may come back short, so it is asked again for the rest.
IoResult PosixEnv::RandomBytes(void* out, size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  for (size_t got = 0; got < size;) {
    const ssize_t n = ::getrandom(bytes + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return IoResult::FromErrno(n < 0 ? errno : EIO);
    got += static_cast<size_t>(n);
  }
  return {};
}

// ---- this process ------------------------------------------------------------------------------

int PosixEnv::ProcessId() const {
  return static_cast<int>(::getpid());
}

// Read once, so a program file replaced while running (an update) does not turn it into
// "… (deleted)".
std::string PosixEnv::ExecutablePath() const {
  static const std::string path = ReadLink("/proc/self/exe");
  return path;
}

bool posix::ArgumentAreaOf(const std::string& stat, uintptr_t& start, uintptr_t& end) {
  start = end = 0;
  const std::vector<std::string> fields = StatFields(stat);
  if (fields.size() < 47) return false;  // fields 3..49
  start = static_cast<uintptr_t>(std::strtoull(fields[48 - 3].c_str(), nullptr, 10));
  end = static_cast<uintptr_t>(std::strtoull(fields[49 - 3].c_str(), nullptr, 10));
  return start != 0 && end > start;
}

std::vector<std::string> PosixEnv::Arguments() {
  ArgumentMemory& memory = OwnArguments();
  std::lock_guard lock(memory.mutex);
  return memory.values;
}

bool PosixEnv::WipeArgument(int index) {
  ArgumentMemory& memory = OwnArguments();
  std::lock_guard lock(memory.mutex);
  if (index < 0 || index >= static_cast<int>(memory.places.size())) return false;
  WipeSecret(memory.places[index], memory.values[index].size());
  return true;
}

// ---- processes and sessions --------------------------------------------------------------------

std::string posix::StatusField(const std::string& status, const std::string& name) {
  const std::string key = name + ":";
  size_t at = status.rfind("\n" + key);
  if (status.compare(0, key.size(), key) == 0)
    at = 0;
  else if (at != std::string::npos)
    ++at;
  else
    return {};
  const size_t end = status.find('\n', at);
  return Trim(
      status.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size()));
}

int64_t posix::SessionOfCgroup(const std::string& cgroup) {
  const std::string marker = "/session-";
  const size_t at = cgroup.find(marker);
  if (at == std::string::npos) return -1;
  const size_t from = at + marker.size();
  const size_t to = cgroup.find(".scope", from);
  if (to == std::string::npos) return -1;
  int64_t id = -1;
  // logind names sessions by number on the console, "cN" for some others: keep the digits.
  std::string digits;
  for (size_t i = from; i < to; ++i)
    if (cgroup[i] >= '0' && cgroup[i] <= '9') digits += cgroup[i];
  return TryStrToInt64(digits, id) ? id : -1;
}

std::vector<ProcessInfo> PosixEnv::Processes() const {
  std::vector<ProcessInfo> table;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return table;
  std::map<uint32_t, std::string> names;
  while (struct dirent* entry = ::readdir(proc)) {
    int pid = 0;
    if (!TryStrToInt(entry->d_name, pid) || pid <= 0) continue;
    const std::string dir = std::string("/proc/") + entry->d_name;
    std::string comm;
    const std::vector<std::string> fields = StatFields(ReadProcFile(dir + "/stat"), &comm);
    if (fields.size() < 4) continue;  // gone meanwhile
    ProcessInfo info;
    info.Pid = pid;
    info.ParentPid = StrToIntDef(fields[4 - 3], 0);
    std::string cmdline = ReadProcFile(dir + "/cmdline");
    const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    while (!cmdline.empty() && cmdline.back() == '\0') cmdline.pop_back();
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    info.CommandLine = cmdline;
    std::string exe = ReadLink(dir + "/exe");
    const std::string deleted = " (deleted)";
    if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
    info.ImagePath = !exe.empty() ? exe : !argv0.empty() ? argv0 : comm;
    info.ImageName = ExtractFileName(info.ImagePath);
    if (info.ImageName.empty()) info.ImageName = comm;
    const std::string uid_field = posix::StatusField(ReadProcFile(dir + "/status"), "Uid");
    int64_t uid = -1;
    if (TryStrToInt64(uid_field.substr(0, uid_field.find_first_of(" \t")), uid) && uid >= 0) {
      info.OwnerUid = static_cast<uint32_t>(uid);
      auto known = names.find(info.OwnerUid);
      if (known == names.end()) known = names.emplace(info.OwnerUid, UserNameOf(uid)).first;
      info.OwnerName = known->second;
      info.OwnerKnown = !info.OwnerName.empty();
    }
    info.SessionId = SessionOfProcess(dir, StrToInt64Def(fields[6 - 3], -1));
    table.push_back(std::move(info));
  }
  ::closedir(proc);
  std::sort(table.begin(), table.end(),
            [](const ProcessInfo& a, const ProcessInfo& b) { return a.Pid < b.Pid; });
  return table;
}

UserNames PosixEnv::CurrentUser() const {
  UserNames user;
  user.Uid = ::geteuid();
  user.Login = UserNameOf(::geteuid());
  user.RealLogin = UserNameOf(::getuid());
  if (user.RealLogin.empty()) user.RealLogin = UserName();
  user.FullName = FullNameOf(::geteuid());
  const std::vector<std::string> fields = StatFields(ReadProcFile("/proc/self/stat"));
  user.SessionId =
      SessionOfProcess("/proc/self", fields.size() >= 4 ? StrToInt64Def(fields[6 - 3], -1) : -1);
  return user;
}

bool PosixEnv::IsRemoteSession() const {
  auto set = [this](const char* name) { return !GetVariable(name).value_or("").empty(); };
  if (set("SSH_CONNECTION") || set("SSH_CLIENT") || set("XRDP_SESSION") || set("XRDP_SOCKET_PATH"))
    return true;
  // "host:0" names a display on another machine; ":0", "unix:0" and the local host are here.
  const std::string display = GetVariable("DISPLAY").value_or("");
  const size_t colon = display.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string host = display.substr(0, colon);
  return host != "unix" && host != "localhost" && host != "127.0.0.1" && !host.starts_with("/");
}

bool PosixEnv::DebuggerAttached() const {
  return StrToIntDef(posix::StatusField(ReadProcFile("/proc/self/status"), "TracerPid"), 0) != 0;
}

void PosixEnv::DebuggerOutput(std::string_view text) {
  if (!DebuggerAttached()) return;
  std::string line(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

// ---- unix sockets ------------------------------------------------------------------------------

// Connecting and asking for the peer's credentials names the process that listens, without
// reading the descriptors of other users' processes; the connection is closed unused at once.
int PosixEnv::UnixSocketListener(const std::string& path) const {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const bool abstract = !path.empty() && path.front() == '@';
  if (path.size() < 2 || path.size() >= sizeof address.sun_path) return 0;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (abstract) address.sun_path[0] = '\0';
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 0 : 1));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return 0;
  int pid = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) pid = credentials.pid;
  }
  ::close(fd);
  return pid;
}

// ---- services and programs ---------------------------------------------------------------------

ServiceState posix::ServiceStateOfSystemd(const std::string& show) {
  std::map<std::string, std::string> values;
  std::istringstream in(show);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = Trim(line.substr(eq + 1));
  }
  const std::string load = values["LoadState"];
  const std::string active = values["ActiveState"];
  if (load.empty() || active.empty()) return ServiceState::CannotEvaluate;
  if (load == "not-found" && active == "inactive") return ServiceState::NotInstalled;
  if (active == "active" || active == "reloading" || active == "refreshing")
    return ServiceState::Running;
  if (active == "activating") return ServiceState::StartPending;
  if (active == "deactivating") return ServiceState::StopPending;
  if (active == "inactive" || active == "failed") return ServiceState::Stopped;
  return ServiceState::CannotEvaluate;
}

namespace {

// Runs `argv` without a shell and gives what it wrote on standard output; nullopt when it
// could not run or failed.
std::optional<std::string> RunForOutput(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string out;
  if (rc == 0) ReadAll(pipe_fds[0], out);
  ::close(pipe_fds[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace

ServiceState PosixEnv::QueryService(const std::string& name) const {
  if (name.empty() || name.find('/') != std::string::npos) return ServiceState::CannotEvaluate;
  ServiceState managed = ServiceState::CannotEvaluate;
  // systemd runs the machine when it made this folder (sd_booted's test).
  if (DirectoryExists("/run/systemd/system")) {
    const std::string unit = name.find('.') == std::string::npos ? name + ".service" : name;
    if (auto out = RunForOutput(
            {"systemctl", "show", "--property=LoadState,ActiveState,SubState", "--", unit}))
      managed = posix::ServiceStateOfSystemd(*out);
    if (managed != ServiceState::NotInstalled && managed != ServiceState::Stopped &&
        managed != ServiceState::CannotEvaluate)
      return managed;
  }
  // The LSB convention: a daemon writes its pid file; one started by hand does the same.
  std::string text;
  bool found = ReadFile(ServicePidFile(name), text).Ok();
  // A service of an earlier version wrote its pid file straight into /run.
  if (!found && GetVariable(kRunDirVariable).value_or("").empty())
    found = ReadFile("/run/" + name + ".pid", text).Ok();
  if (!found) return managed;
  const int pid = StrToIntDef(Trim(text), 0);
  const bool alive = pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
  return alive ? ServiceState::Running
               : (managed == ServiceState::CannotEvaluate ? ServiceState::Stopped : managed);
}

LaunchResult PosixEnv::Launch(const LaunchRequest& request) {
  LaunchResult result;
  int input[2] = {-1, -1};
  if (request.Input && ::pipe2(input, O_CLOEXEC) != 0) {
    result.Result = IoResult::FromErrno(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (request.Input)
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!request.WorkingFolder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, request.WorkingFolder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: the program outlives us and our terminal's signals.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request.Program.c_str()));
  for (const auto& a : request.Arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Ours, less the names the request sets, then the request's.
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& added : request.Environment)
      replaced = replaced || std::string_view(added).substr(0, added.find('=')) == name;
    if (!replaced) envp.push_back(*e);
  }
  for (const auto& added : request.Environment) envp.push_back(const_cast<char*>(added.c_str()));
  envp.push_back(nullptr);
  // The child opens its own copy of the descriptor by number before its descriptors marked
  // close-on-exec go: the started program inherits none of them.
  const std::string program = request.ProgramDescriptor >= 0
                                  ? "/proc/self/fd/" + std::to_string(request.ProgramDescriptor)
                                  : request.Program;
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (request.Input) {
    ::close(input[0]);
    if (rc == 0) {
      // A closed reader must not end us with SIGPIPE: MSG_NOSIGNAL is for sockets only.
      sigset_t pipe_set, old;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
      WriteAll(input[1], request.Input->data(), request.Input->size());
      struct timespec zero = {0, 0};
      sigtimedwait(&pipe_set, nullptr, &zero);  // a SIGPIPE of ours, if any, is taken away
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    ::close(input[1]);
  }
  if (rc != 0) {
    result.Result = IoResult::FromErrno(rc);
    return result;
  }
  result.Pid = pid;
  // Nobody waits for a detached program: its exit status is collected here, so it leaves no
  // zombie behind.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return result;
}

IoResult PosixEnv::ReadStandardInput(std::string& content, size_t limit) {
  content.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return IoResult::FromErrno(errno);
    if (n == 0) return IoResult::Success();
    if (content.size() + static_cast<size_t>(n) > limit) {
      WipeSecret(content);  // what was read of a secret does not stay behind
      return {IoStatus::Failed, "the standard input is too long"};
    }
    content.append(buffer, static_cast<size_t>(n));
  }
}

// ---- pinned files --------------------------------------------------------------------------

PinnedFile::~PinnedFile() {
  if (fd_ >= 0) ::close(fd_);
}

PinnedFile::PinnedFile(PinnedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), bytes_(std::move(other.bytes_)) {}

PinnedFile& PinnedFile::operator=(PinnedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

PinnedFile PinnedFile::Adopt(int fd, std::string bytes) {
  PinnedFile file;
  file.fd_ = fd;
  file.bytes_ = std::move(bytes);
  return file;
}

IoResult PinnedFile::FromDescriptor(int fd, PinnedFile& file) {
  file = PinnedFile();
  PinnedFile taken;
  taken.fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return IoResult::FromErrno(errno);
  if (!S_ISREG(st.st_mode)) return NotRegularFile(st.st_mode);
  if ((::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY)
    return {IoStatus::Failed, "the file is open for writing"};
  char buffer[16 * 1024];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return IoResult::FromErrno(errno);
    if (n == 0) break;
    taken.bytes_.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  file = std::move(taken);
  return {};
}

IoResult PinnedFile::Read(const std::string& path, PinnedFile& file, size_t limit) {
  file = PinnedFile();
  // Non-blocking, so opening a FIFO does not wait for a writer; the flag is of no use after.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return IoResult::FromErrno(errno);
  PinnedFile opened;
  opened.fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return IoResult::FromErrno(errno);
  if (!S_ISREG(st.st_mode))
    return {IoStatus::Failed, S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file"};
  // A file that grows while it is read is measured by what was read, not by its first size.
  const std::string too_large = "larger than " + std::to_string(limit) + " bytes";
  if (static_cast<uint64_t>(st.st_size) > limit) return {IoStatus::Failed, too_large};
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!ReadAll(fd, opened.bytes_, limit)) return IoResult::FromErrno(errno);
  if (opened.bytes_.size() > limit) return {IoStatus::Failed, too_large};
  file = std::move(opened);
  return {};
}

IoResult PinnedFile::Write(const std::string& path, std::string_view bytes,
                           std::optional<unsigned> mode, PinnedFile* file) {
  static std::atomic<unsigned> counter{0};
  if (file) *file = PinnedFile();
  const std::string folder = ExtractFilePath(path);
  const std::string temp = folder + "." + ExtractFileName(path) + ".tmp-" +
                           std::to_string(::getpid()) + "-" + std::to_string(++counter);
  struct stat old;
  const bool replacing = ::stat(path.c_str(), &old) == 0;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        mode ? 0600 : static_cast<mode_t>(0666));
  if (fd < 0) return IoResult::FromErrno(errno);
  PinnedFile written;
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return IoResult::FromErrno(error);
  };
  if (mode) {
    if (::fchmod(fd, *mode) != 0) return fail(errno);
  } else if (replacing) {
    // The new file takes the place of the old one for everyone who could use it.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Only root may give a file away; a file of ours keeps our owner.
    }
    ::fchmod(fd, old.st_mode & 07777);
  }
  if (!WriteAll(fd, bytes.data(), bytes.size())) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (file) {
    // The same file again, read-only and not through its name, which others may take from now
    // on; a program cannot be started from a file open for writing.
    written.fd_ = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (written.fd_ < 0) return fail(errno);
    written.bytes_.assign(bytes);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return IoResult::FromErrno(error);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return IoResult::FromErrno(error);
  }
  // The rename itself reaches the disk with its folder.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  if (file) *file = std::move(written);
  return {};
}

// ---- helpers of the OS boundary's other files ------------------------------------------------

namespace posix {

// What stands where a plain file was expected, in the words of a refusal.
IoResult NotRegularFile(unsigned mode) {
  const char* kind = S_ISLNK(mode)                    ? "a symbolic link"
                     : S_ISFIFO(mode)                 ? "a FIFO"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                     : S_ISDIR(mode)                  ? "a folder"
                     : S_ISSOCK(mode)                 ? "a socket"
                                                      : "of an unknown kind";
  return {IoStatus::NotRegular, std::string("not a regular file: ") + kind};
}

bool WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace posix

Env* Env::Default() {
  static NoDestructor<PosixEnv> env;
  return env.get();
}

}  // namespace kit::os
