#include "kit/os/NewFile.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "kit/os/FileDescriptor.h"

namespace kit::os {

IoResult CreateNewFile(const std::string& path, std::string_view content, unsigned mode) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           static_cast<mode_t>(mode)));
  if (fd.get() < 0) return IoResult::FromErrno(errno);
  IoResult result;
  for (size_t done = 0; done < content.size() && result.Ok();) {
    const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      result = IoResult::FromErrno(errno);
    else
      done += static_cast<size_t>(n);
  }
  if (result.Ok() && ::fsync(fd.get()) != 0) result = IoResult::FromErrno(errno);
  // The name is ours: O_EXCL made it.
  if (!result.Ok()) ::unlink(path.c_str());
  return result;
}

}  // namespace kit::os
