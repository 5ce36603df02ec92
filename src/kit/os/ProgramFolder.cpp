#include "kit/os/ProgramFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include "kit/os/FileDescriptor.h"
#include "kit/os/PosixFiles.h"

namespace kit::os {

namespace {

// The components of an absolute path as written: "." and empty ones dropped; false for a
// relative path or one with "..", which could climb out of any folder it seems to be under.
bool Components(const std::string& path, std::vector<std::string>& parts) {
  parts.clear();
  if (path.empty() || path.front() != '/') return false;
  size_t at = 1;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.push_back(part);
    at = end + 1;
  }
  return true;
}

// Opens the folder `name` of `dir` (or `name` itself from the root when `dir` is -1) without
// following a link; a link or a file in its place is said as such.
IoResult OpenFolderAt(int dir, const std::string& name, int& fd) {
  fd = ::openat(dir < 0 ? AT_FDCWD : dir, name.c_str(),
                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return {};
  const int error = errno;
  struct stat st;
  if ((error == ELOOP || error == ENOTDIR) &&
      ::fstatat(dir < 0 ? AT_FDCWD : dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return posix::NotRegularFile(st.st_mode);
  return IoResult::FromErrno(error);
}

// Whether `name` in `dir` is a regular file, looked at without following a link.
IoResult CheckProgram(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return IoResult::FromErrno(errno);
  if (!S_ISREG(st.st_mode)) return posix::NotRegularFile(st.st_mode);
  return {};
}

bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

ProgramFolder::~ProgramFolder() {
  if (fd_ >= 0) ::close(fd_);
}

ProgramFolder::ProgramFolder(ProgramFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

ProgramFolder& ProgramFolder::operator=(ProgramFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

IoResult ProgramFolder::Open(const std::string& root, const std::string& folder,
                             ProgramFolder& out) {
  out = ProgramFolder();
  std::vector<std::string> root_parts, parts;
  if (!Components(root, root_parts) || !Components(folder, parts) ||
      parts.size() < root_parts.size() ||
      !std::equal(root_parts.begin(), root_parts.end(), parts.begin()))
    return {IoStatus::PermissionDenied, folder + " is not inside " + root};
  // Every component from "/" down is opened without following a link: a link anywhere on the
  // way could lead the replacement out of the installation.
  int current = -1;
  if (const IoResult opened = OpenFolderAt(-1, "/", current); !opened.Ok()) return opened;
  std::string path;
  for (const std::string& part : parts) {
    int next = -1;
    path += "/" + part;
    const IoResult opened = OpenFolderAt(current, part, next);
    ::close(current);
    if (!opened.Ok()) return {opened.Status, path + ": " + opened.Text};
    current = next;
  }
  out.fd_ = current;
  out.path_ = path.empty() ? "/" : path;
  return {};
}

IoResult ProgramFolder::Replace(const std::string& name, std::string_view bytes, unsigned mode,
                                const std::string& backup_suffix, PinnedFile& installed) {
  static std::atomic<unsigned> counter{0};
  installed = PinnedFile();
  if (fd_ < 0 || !PlainName(name) || !PlainName(name + backup_suffix))
    return {IoStatus::Failed, "not a program name: " + name};
  if (const IoResult is_program = CheckProgram(fd_, name); !is_program.Ok()) return is_program;
  const std::string temp =
      "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  const int fd =
      ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return IoResult::FromErrno(errno);
  FileDescriptor written(fd);
  auto fail = [&](int error) {
    ::unlinkat(fd_, temp.c_str(), 0);
    return IoResult::FromErrno(error);
  };
  if (::fchmod(fd, mode) != 0) return fail(errno);
  if (!posix::WriteAll(fd, bytes.data(), bytes.size())) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  // The same file again, read-only: a program cannot be started from a file open for writing.
  const int reader = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
  if (reader < 0) return fail(errno);
  FileDescriptor read_only(reader);
  if (::close(written.release()) != 0) return fail(errno);
  // The current program takes the backup's name as a second name first, so `name` names a
  // whole program at every moment: the old one until the rename, the new one after.
  const std::string backup = name + backup_suffix;
  if (::unlinkat(fd_, backup.c_str(), 0) != 0 && errno != ENOENT) return fail(errno);
  if (::linkat(fd_, name.c_str(), fd_, backup.c_str(), 0) != 0) return fail(errno);
  // Looked at again: what was linked must still be a program, not a link slipped in meanwhile
  // (only root writes this folder, but the check costs nothing).
  if (const IoResult still = CheckProgram(fd_, backup); !still.Ok()) {
    ::unlinkat(fd_, backup.c_str(), 0);
    ::unlinkat(fd_, temp.c_str(), 0);
    return still;
  }
  if (::renameat(fd_, temp.c_str(), fd_, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(fd_, backup.c_str(), 0);
    return fail(error);
  }
  ::fsync(fd_);
  installed = PinnedFile::Adopt(read_only.release(), std::string(bytes));
  return {};
}

IoResult ProgramFolder::RestoreBackup(const std::string& name, const std::string& backup_suffix) {
  const std::string backup = name + backup_suffix;
  if (fd_ < 0 || !PlainName(name) || !PlainName(backup))
    return {IoStatus::Failed, "not a program name: " + name};
  if (const IoResult is_program = CheckProgram(fd_, backup); !is_program.Ok()) return is_program;
  if (::renameat(fd_, backup.c_str(), fd_, name.c_str()) != 0) return IoResult::FromErrno(errno);
  ::fsync(fd_);
  return {};
}

IoResult ProgramFolder::DropBackup(const std::string& name, const std::string& backup_suffix) {
  const std::string backup = name + backup_suffix;
  if (fd_ < 0 || !PlainName(name) || !PlainName(backup))
    return {IoStatus::Failed, "not a program name: " + name};
  if (::unlinkat(fd_, backup.c_str(), 0) != 0 && errno != ENOENT) return IoResult::FromErrno(errno);
  ::fsync(fd_);
  return {};
}

}  // namespace kit::os
