// Who listens on a unix socket: how the process serving a display is found.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "kit/os/Env.h"

namespace kit::os {

int Env::UnixSocketListener(const std::string&) const {
  return 0;
}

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

void FakeEnv::SetUnixSocketListener(const std::string& path, int pid) {
  std::lock_guard<std::mutex> lock(mutex_);
  socket_listeners_[path] = pid;
}

int FakeEnv::UnixSocketListener(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = socket_listeners_.find(path);
  return it == socket_listeners_.end() ? 0 : it->second;
}

}  // namespace kit::os
