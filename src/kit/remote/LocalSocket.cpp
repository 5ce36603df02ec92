#include "kit/remote/LocalSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "kit/os/MonotonicClock.h"

namespace kit::remote {

namespace {

using kit::os::IoResult;
using kit::os::IoStatus;

bool Address(const std::string& path, sockaddr_un& address, socklen_t& length) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

// Waits for `events` on `fd` within `wait`; false with errno ETIMEDOUT when the time is up.
bool WaitFor(int fd, short events, std::chrono::milliseconds wait) {
  const auto end = kit::os::MonotonicClock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - kit::os::MonotonicClock::now());
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (n > 0) return true;
    if (n == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool PeerCredentials::InGroup(uint32_t gid) const {
  return Gid == gid || std::find(Groups.begin(), Groups.end(), gid) != Groups.end();
}

LocalConnection::~LocalConnection() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult LocalConnection::Connect(const std::string& path,
                                  std::unique_ptr<LocalConnection>& connection) {
  connection.reset();
  sockaddr_un address;
  socklen_t length = 0;
  if (!Address(path, address, length)) return {IoStatus::Failed, "socket path too long: " + path};
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return IoResult::FromErrno(errno);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int error = errno;
    ::close(fd);
    return IoResult::FromErrno(error);
  }
  connection = std::make_unique<LocalConnection>(fd);
  return {};
}

bool LocalConnection::Peer(PeerCredentials& peer) const {
  peer = {};
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  peer.Pid = credentials.pid;
  peer.Uid = credentials.uid;
  peer.Gid = credentials.gid;
  // The supplementary groups as they were at connect(), not as /proc shows some process later.
  std::vector<gid_t> groups(64);
  for (;;) {
    socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
      groups.resize(bytes / sizeof(gid_t));
      break;
    }
    if (errno != ERANGE || bytes <= groups.size() * sizeof(gid_t)) return false;
    groups.resize(bytes / sizeof(gid_t));
  }
  peer.Groups.assign(groups.begin(), groups.end());
  return true;
}

IoResult LocalConnection::Send(const std::string& message, std::chrono::milliseconds wait,
                               int descriptor) {
  if (!WaitFor(fd_, POLLOUT, wait)) return IoResult::FromErrno(errno);
  iovec part{const_cast<char*>(message.data()), message.size()};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (descriptor >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &descriptor, sizeof(int));
  }
  for (;;) {
    const ssize_t n = ::sendmsg(fd_, &header, MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(message.size())) return {};
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? IoResult::FromErrno(errno) : IoResult{IoStatus::Failed, "message cut short"};
  }
}

IoResult LocalConnection::Receive(std::string& message, size_t limit,
                                  std::chrono::milliseconds wait, int* descriptor) {
  message.clear();
  if (descriptor) *descriptor = -1;
  if (!WaitFor(fd_, POLLIN, wait)) return IoResult::FromErrno(errno);
  std::string buffer(limit + 1, '\0');
  iovec part{buffer.data(), buffer.size()};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(fd_, &header, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return IoResult::FromErrno(errno);
  // Every descriptor that came is taken, so none stays open in this process unasked.
  int received = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      if (received < 0 && descriptor)
        received = fd;
      else
        ::close(fd);
    }
  }
  auto refuse = [&](IoResult result) {
    if (received >= 0) ::close(received);
    return result;
  };
  if (n == 0) return refuse({IoStatus::Failed, "the peer closed the connection"});
  if (static_cast<size_t>(n) > limit || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)))
    return refuse(IoResult::LargerThan(limit));
  message.assign(buffer.data(), static_cast<size_t>(n));
  if (descriptor) *descriptor = received;
  return {};
}

LocalListener::~LocalListener() {
  ::close(fd_);
  ::close(wake_read_);
  ::close(wake_write_);
  ::unlink(path_.c_str());
}

IoResult LocalListener::Listen(const std::string& path, unsigned mode, int gid,
                               std::unique_ptr<LocalListener>& listener) {
  listener.reset();
  sockaddr_un address;
  socklen_t length = 0;
  if (!Address(path, address, length)) return {IoStatus::Failed, "socket path too long: " + path};
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return {IoStatus::AlreadyExists, path + " exists and is not a socket"};
    std::unique_ptr<LocalConnection> probe;
    if (LocalConnection::Connect(path, probe).Ok())
      return {IoStatus::AlreadyExists, "another process listens at " + path};
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return IoResult::FromErrno(errno);
  auto fail = [&](int error, bool bound) {
    ::close(fd);
    if (bound) ::unlink(path.c_str());
    return IoResult::FromErrno(error);
  };
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
    return fail(errno, false);
  // No peer can connect before listen(): the owner and mode are in place before the first one.
  if (gid >= 0 && ::chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(gid)) != 0)
    return fail(errno, true);
  if (::chmod(path.c_str(), mode) != 0) return fail(errno, true);
  if (::listen(fd, 16) != 0) return fail(errno, true);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail(errno, true);
  listener.reset(new LocalListener(fd, wake[0], wake[1], path));
  return {};
}

std::unique_ptr<LocalConnection> LocalListener::Accept() {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return nullptr;
    }
    if (p[1].revents) return nullptr;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return std::make_unique<LocalConnection>(fd);
    if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
    // Out of descriptors: the waiting peer stays queued; the next look is a little later.
    if (errno == EMFILE || errno == ENFILE) {
      ::poll(p + 1, 1, 100);
      if (p[1].revents) return nullptr;
      continue;
    }
    return nullptr;
  }
}

void LocalListener::Interrupt() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_write_, &byte, 1);
}

}  // namespace kit::remote
