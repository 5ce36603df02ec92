/*
 * Reads and writes small files meant for one user alone. Reading opens the path once and makes
 * each check on that descriptor, so a file swapped in at the path afterwards cannot change what is
 * read. Writing leaves the work to the current Env.
 */
#include "kit/os/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kit/os/CurrentEnv.h"
#include "kit/os/FileDescriptor.h"

namespace kit::os {

IoResult ReadPrivateFile(const std::string& path, std::string& content, size_t limit) {
  content.clear();
  // Never waits on a FIFO and never follows a link put in the file's place.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return errno == ELOOP ? IoResult::Of(IoStatus::NotRegular) : IoResult::FromErrno(errno);
  FileDescriptor file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return IoResult::FromErrno(errno);
  if (!S_ISREG(st.st_mode)) return IoResult::Of(IoStatus::NotRegular);
  // Any group or other bit is enough to refuse: 0640 & 077 leaves 040, while 0600 leaves 0.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return IoResult::Of(IoStatus::PermissionDenied);
  if (st.st_size < 0 || static_cast<size_t>(st.st_size) > limit) return IoResult::LargerThan(limit);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return IoResult::FromErrno(errno);
    if (n == 0) break;
    // Checked again for each block, since the file may have grown after fstat gave its size.
    // `content` then keeps the earlier blocks, so it counts only on success.
    if (content.size() + static_cast<size_t>(n) > limit) return IoResult::LargerThan(limit);
    content.append(buffer, static_cast<size_t>(n));
  }
  return IoResult::Success();
}

IoResult WritePrivateFile(const std::string& path, std::string_view content) {
  return CurrentEnv().WriteFileAtomic(path, content, 0600);
}

}  // namespace kit::os
