#include "kit/os/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kit::os {

namespace {

IoResult Refusal(std::string text) {
  IoResult r;
  r.Status = IoStatus::Failed;
  r.Text = std::move(text);
  return r;
}

IoResult TooLarge(size_t max_size) {
  return Refusal("file too large (at most " + std::to_string(max_size) + " bytes)");
}

}  // namespace

IoResult ReadRegularFile(const std::string& path, std::string& content, size_t max_size) {
  content.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return IoResult::FromErrno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return IoResult::FromErrno(error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Refusal("not a regular file");
  }
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > max_size) {
    ::close(fd);
    return TooLarge(max_size);
  }
  content.reserve(static_cast<size_t>(st.st_size));
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      content.clear();
      return IoResult::FromErrno(error);
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > max_size - content.size()) {
      ::close(fd);
      content.clear();
      return TooLarge(max_size);
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return IoResult::Success();
}

}  // namespace kit::os
