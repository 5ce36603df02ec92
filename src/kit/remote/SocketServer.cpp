#include "kit/remote/Servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kit/sys/SysUtils.h"

namespace kit::remote {

namespace {

Socket Listen(const std::string& address, int port, int& bound_port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const char* host = address.empty() ? nullptr : address.c_str();
  const int rc = ::getaddrinfo(host, IntToStr(port).c_str(), &hints, &found);
  if (rc != 0) throw ESocketError(Format("Invalid address %s (%s)", address, gai_strerror(rc)));
  int error = EADDRNOTAVAIL;
  for (addrinfo* a = found; a; a = a->ai_next) {
    Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!s.Valid()) {
      error = errno;
      continue;
    }
    const int yes = 1;
    ::setsockopt(s.Fd(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    if (::bind(s.Fd(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(s.Fd(), 64) != 0) {
      error = errno;
      continue;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof(bound);
    ::getsockname(s.Fd(), reinterpret_cast<sockaddr*>(&bound), &len);
    bound_port =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    ::freeaddrinfo(found);
    return s;
  }
  ::freeaddrinfo(found);
  throw ESocketError(SocketErrorMessage(error));
}

// "address:port", "[v6 address]:port".
std::string PeerText(const sockaddr_storage& peer, socklen_t length) {
  char host[NI_MAXHOST], port[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), length, host, sizeof host, port,
                    sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "?";
  return peer.ss_family == AF_INET6 ? Format("[%s]:%s", host, port) : Format("%s:%s", host, port);
}

void SetReceiveTimeout(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

}  // namespace

SocketServer::SocketServer(const DispatchCodec& codec, ObjectFactory factory, ServerOptions options)
    : codec_(codec), factory_(std::move(factory)), options_(std::move(options)) {}

SocketServer::~SocketServer() {
  Stop();
}

void SocketServer::Start() {
  listener_ = Listen(options_.BindAddress, options_.Port, port_);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw ESocketError(SocketErrorMessage(errno));
  wake_read_ = Socket(fds[0]);
  wake_write_ = Socket(fds[1]);
  stopping_ = false;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

void SocketServer::Stop() {
  if (!accept_thread_.joinable()) return;
  stopping_ = true;
  const char wake = 1;
  (void)!::write(wake_write_.Fd(), &wake, 1);
  accept_thread_.join();
  {
    std::lock_guard lock(mutex_);
    for (auto& c : connections_) ::shutdown(c.socket.Fd(), SHUT_RDWR);
  }
  Reap(true);
  listener_.Close();
  wake_read_.Close();
  wake_write_.Close();
}

size_t SocketServer::ActiveConnections() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& c : connections_) n += c.done ? 0 : 1;
  return n;
}

void SocketServer::Reap(bool all) {
  std::list<Connection> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if (all || it->done) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  for (auto& c : finished) c.thread.join();
}

void SocketServer::AcceptLoop() {
  pollfd fds[2] = {{listener_.Fd(), POLLIN, 0}, {wake_read_.Fd(), POLLIN, 0}};
  while (!stopping_) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof(peer);
    Socket client(
        ::accept4(listener_.Fd(), reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC));
    if (!client.Valid()) continue;
    Reap(false);
    std::unique_lock lock(mutex_);
    if (connections_.size() >= static_cast<size_t>(options_.MaxConnections)) {
      lock.unlock();
      Refused(PeerText(peer, peer_length),
              Format("connection limit reached (%d)", options_.MaxConnections));
      continue;
    }
    SetReceiveTimeout(client.Fd(), options_.IdleTimeoutMs);
    Connection& c = connections_.emplace_back();
    c.socket = std::move(client);
    c.peer = PeerText(peer, peer_length);
    c.thread = std::thread([this, &c] { Serve(c); });
  }
}

void SocketServer::Serve(Connection& connection) {
  const int fd = connection.socket.Fd();
  {
    // The objects of a connection live as long as the connection.
    ServerInterpreter interpreter(codec_, factory_);
    FrameReader reader(options_.MaxBlockSize);
    try {
      for (;;) {
        const std::string frame = reader.Read(fd);
        if (frame.empty()) break;
        SendAll(fd, interpreter.HandleFrame(frame));
      }
    } catch (const std::exception& e) {
      // A broken frame leaves the stream out of step: the connection ends here.
      Refused(connection.peer, e.what());
    }
  }
  ::shutdown(fd, SHUT_RDWR);
  connection.done = true;
}

void SocketServer::Refused(const std::string& peer, const std::string& reason) const {
  if (!options_.OnRefused) return;
  try {
    options_.OnRefused(peer, reason);
  } catch (...) {
    // Whoever is told cannot stop the server.
  }
}

}  // namespace kit::remote
