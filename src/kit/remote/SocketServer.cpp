#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kit/remote/Servers.h"
#include "kit/sys/SysUtils.h"

namespace kit::remote {

namespace {

using Clock = std::chrono::steady_clock;

// Reads ahead by this much; a larger frame is read straight into its own buffer.
constexpr size_t kReadAhead = 16 * 1024;
// The longest wait between tries to accept while the process is out of descriptors.
constexpr int kMaxBackoffMs = 1000;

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
    // Non-blocking, so an accept never waits for a peer that already went.
    Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!s.Valid()) {
      error = errno;
      continue;
    }
    const int yes = 1;
    ::setsockopt(s.Fd(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    if (::bind(s.Fd(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(s.Fd(), SOMAXCONN) != 0) {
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

void PeerAddress(const sockaddr_storage& peer, socklen_t length, std::string& host, int& port) {
  char name[NI_MAXHOST], service[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), length, name, sizeof name, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    host = "?";
    port = 0;
    return;
  }
  host = name;
  port = std::atoi(service);
}

// "address:port", "[v6 address]:port".
std::string PeerText(const std::string& host, int port) {
  if (port <= 0) return host;
  return host.find(':') != std::string::npos ? Format("[%s]:%d", host, port)
                                             : Format("%s:%d", host, port);
}

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
}

bool OutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

// Connection --------------------------------------------------------------------------------

ServerConnection::ServerConnection(ConnectionServer& server, Socket socket, std::string host,
                                   int port)
    : server_(server),
      socket_(std::move(socket)),
      host_(std::move(host)),
      peer_(PeerText(host_, port)),
      port_(port),
      idle_since_(Clock::now()) {}

bool ServerConnection::ClosedByServer() const {
  std::lock_guard lock(server_.mutex_);
  return closing_;
}

void ServerConnection::EndAs(End end) {
  if (end_ != End::kNone) return;
  // Whatever the peer did, a connection the server closed ended for the server's reasons.
  end_ = ClosedByServer() ? End::kServer : end;
  std::lock_guard lock(server_.mutex_);
  if (socket_.Valid()) ::shutdown(socket_.Fd(), SHUT_RDWR);
}

void ServerConnection::Refuse(const std::string& reason) {
  // Told once, and not for a connection the server itself closed. A peer that closed in the
  // middle of a frame is told of (the frame is refused), and its end stays as it was.
  if (!told_ && end_ != End::kServer && end_ != End::kError && !ClosedByServer()) {
    told_ = true;
    server_.Refused(peer_, reason);
  }
  EndAs(End::kLimit);
  std::lock_guard lock(server_.mutex_);
  if (socket_.Valid()) ::shutdown(socket_.Fd(), SHUT_RDWR);
}

bool ServerConnection::Wait(short events, Clock::time_point deadline, const char* limit,
                            int limit_ms) {
  pollfd p{socket_.Fd(), events, 0};
  for (;;) {
    if (end_ != End::kNone) return false;
    const int r = ::poll(&p, 1, MillisecondsUntil(deadline));
    if (r > 0) return true;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      EndAs(End::kError);
      return false;
    }
    if (Clock::now() < deadline) continue;
    Refuse(Format("%s passed (%d ms)", limit, limit_ms));
    return false;
  }
}

bool ServerConnection::Fill() {
  if (buffered_from_ == buffer_.size()) {
    buffer_.clear();
    buffered_from_ = 0;
  }
  const size_t had = buffer_.size();
  for (;;) {
    buffer_.resize(had + kReadAhead);
    const ssize_t n = ::recv(socket_.Fd(), buffer_.data() + had, kReadAhead, MSG_DONTWAIT);
    if (n > 0) {
      buffer_.resize(had + static_cast<size_t>(n));
      return true;
    }
    buffer_.resize(had);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;  // poll again
    EndAs(n == 0 ? End::kPeerClosed : End::kError);
    return false;
  }
}

bool ServerConnection::AwaitFrame() {
  const ServerOptions& o = server_.options_;
  while (buffered_from_ == buffer_.size()) {
    if (!Wait(POLLIN, idle_since_ + std::chrono::milliseconds(o.IdleTimeoutMs), "idle limit",
              o.IdleTimeoutMs) ||
        !Fill())
      return false;
  }
  {
    std::lock_guard lock(server_.mutex_);
    if (closing_) {
      end_ = End::kServer;
      return false;
    }
    busy_ = true;
  }
  deadline_ = Clock::now() + std::chrono::milliseconds(o.ReadDeadlineMs);
  return true;
}

size_t ServerConnection::ReadSome(char* data, size_t size) {
  if (size == 0) return 0;
  while (buffered_from_ == buffer_.size()) {
    if (size >= kReadAhead) {
      // Straight into the caller's buffer: a large frame is not copied twice.
      if (!Wait(POLLIN, deadline_, "read deadline", server_.options_.ReadDeadlineMs)) return 0;
      const ssize_t n = ::recv(socket_.Fd(), data, size, MSG_DONTWAIT);
      if (n > 0) return static_cast<size_t>(n);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      EndAs(n == 0 ? End::kPeerClosed : End::kError);
      return 0;
    }
    if (!Wait(POLLIN, deadline_, "read deadline", server_.options_.ReadDeadlineMs) || !Fill())
      return 0;
  }
  const size_t n = std::min(size, buffer_.size() - buffered_from_);
  std::memcpy(data, buffer_.data() + buffered_from_, n);
  buffered_from_ += n;
  return n;
}

bool ServerConnection::Read(char* data, size_t size) {
  while (size > 0) {
    const size_t n = ReadSome(data, size);
    if (n == 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

bool ServerConnection::Write(std::string_view bytes) {
  const ServerOptions& o = server_.options_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(o.ReadDeadlineMs);
  while (!bytes.empty()) {
    if (!Wait(POLLOUT, deadline, "write deadline", o.ReadDeadlineMs)) return false;
    const ssize_t n = ::send(socket_.Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    EndAs(End::kError);
    return false;
  }
  return true;
}

void ServerConnection::FrameDone() {
  std::lock_guard lock(server_.mutex_);
  busy_ = false;
  idle_since_ = Clock::now();
}

// Accepting ---------------------------------------------------------------------------------

ConnectionServer::ConnectionServer(ServerOptions options, Handler handler,
                                   std::function<void()> tick, int tick_ms)
    : options_(std::move(options)),
      handler_(std::move(handler)),
      tick_(std::move(tick)),
      tick_ms_(std::max(tick_ms, 10)) {}

ConnectionServer::~ConnectionServer() {
  Stop();
}

void ConnectionServer::Start() {
  listener_ = Listen(options_.BindAddress, options_.Port, port_);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw ESocketError(SocketErrorMessage(errno));
  wake_read_ = Socket(fds[0]);
  wake_write_ = Socket(fds[1]);
  // Kept for the moment the process runs out of descriptors: freeing it lets the loop accept
  // the waiting peer only to close it, so the peer is not left waiting.
  reserve_ = Socket(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  stopping_ = false;
  backoff_ms_ = 0;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

void ConnectionServer::Stop() {
  if (!accept_thread_.joinable()) return;
  stopping_ = true;
  const char wake = 1;
  (void)!::write(wake_write_.Fd(), &wake, 1);
  accept_thread_.join();
  {
    // Every wait of every connection ends at once; a call in progress finishes first.
    std::lock_guard lock(mutex_);
    for (auto& s : slots_) {
      s.connection->closing_ = true;
      if (s.connection->socket_.Valid()) ::shutdown(s.connection->socket_.Fd(), SHUT_RDWR);
    }
  }
  Reap(true);
  listener_.Close();
  reserve_.Close();
  wake_read_.Close();
  wake_write_.Close();
}

size_t ConnectionServer::ActiveConnections() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& s : slots_) n += s.done || s.connection->closing_ ? 0 : 1;
  return n;
}

size_t ConnectionServer::IdleConnections() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& s : slots_) n += s.done || s.connection->closing_ || s.connection->busy_ ? 0 : 1;
  return n;
}

void ConnectionServer::Refused(const std::string& peer, const std::string& reason) const {
  if (!options_.OnRefused) return;
  try {
    options_.OnRefused(peer, reason);
  } catch (...) {
    // Whoever is told cannot stop the server.
  }
}

void ConnectionServer::Reap(bool all) {
  std::list<Slot> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = slots_.begin(); it != slots_.end();) {
      auto next = std::next(it);
      if (all || it->done) finished.splice(finished.end(), slots_, it);
      it = next;
    }
  }
  for (auto& s : finished) s.thread.join();
}

void ConnectionServer::AcceptLoop() {
  while (!stopping_) {
    // While backing off, the listener is left alone: it stays readable as long as peers wait.
    const bool backing_off = backoff_ms_ > 0;
    pollfd fds[2] = {{wake_read_.Fd(), POLLIN, 0}, {listener_.Fd(), POLLIN, 0}};
    const int r = ::poll(fds, backing_off ? 1 : 2, backing_off ? backoff_ms_ : tick_ms_);
    if (r < 0 && errno != EINTR) return;
    if (r > 0 && fds[0].revents) return;
    Reap(false);
    if (tick_) tick_();
    if (!backing_off && (r <= 0 || !(fds[1].revents & POLLIN))) continue;
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof(peer);
    Socket client(::accept4(listener_.Fd(), reinterpret_cast<sockaddr*>(&peer), &peer_length,
                            SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client.Valid()) {
      const int error = errno;
      if (OutOfDescriptors(error)) {
        RefuseWithReserve();
        backoff_ms_ = backoff_ms_ == 0 ? 50 : std::min(backoff_ms_ * 2, kMaxBackoffMs);
      } else if (error == EAGAIN || error == EWOULDBLOCK) {
        backoff_ms_ = 0;  // nobody waits
      } else if (error != EINTR && error != ECONNABORTED && error != EPROTO) {
        backoff_ms_ = backoff_ms_ == 0 ? 50 : std::min(backoff_ms_ * 2, kMaxBackoffMs);
      }
      continue;
    }
    backoff_ms_ = 0;
    // Answers go out whole as soon as they are written, not after the peer's delayed ACK.
    const int yes = 1;
    ::setsockopt(client.Fd(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    std::string host;
    int port = 0;
    PeerAddress(peer, peer_length, host, port);
    Admit(std::move(client), host, port);
  }
}

void ConnectionServer::RefuseWithReserve() {
  reserve_.Close();
  sockaddr_storage peer{};
  socklen_t peer_length = sizeof(peer);
  const int fd =
      ::accept4(listener_.Fd(), reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    // Told while the reserve's descriptor is still free, for whoever is told to write with.
    std::string host;
    int port = 0;
    PeerAddress(peer, peer_length, host, port);
    Refused(PeerText(host, port), "out of file descriptors");
  }
  reserve_ = Socket(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

void ConnectionServer::Admit(Socket client, const std::string& host, int port) {
  const std::string peer = PeerText(host, port);
  std::string evicted;
  std::unique_lock lock(mutex_);
  size_t live = 0;
  Slot* idlest = nullptr;
  for (auto& s : slots_) {
    if (s.done || s.connection->closing_) continue;
    ++live;
    if (!s.connection->busy_ &&
        (!idlest || s.connection->idle_since_ < idlest->connection->idle_since_))
      idlest = &s;
  }
  if (live >= static_cast<size_t>(options_.MaxConnections)) {
    if (!idlest) {
      lock.unlock();
      Refused(peer, Format("connection limit reached (%d)", options_.MaxConnections));
      return;
    }
    // The connection idle longest makes way, as a busy server keeps its working ones.
    ServerConnection& old = *idlest->connection;
    old.closing_ = true;
    if (old.socket_.Valid()) ::shutdown(old.socket_.Fd(), SHUT_RDWR);
    evicted = old.peer_;
  }
  Slot& slot = slots_.emplace_back();
  slot.connection = std::make_unique<ServerConnection>(*this, std::move(client), host, port);
  try {
    slot.thread = std::thread([this, &slot] { Run(slot); });
  } catch (const std::exception& e) {
    slots_.pop_back();
    lock.unlock();
    Refused(peer, Format("cannot serve the connection: %s", e.what()));
    return;
  }
  lock.unlock();
  if (!evicted.empty())
    Refused(evicted, Format("closed, idle longest, to admit %s: connection limit reached (%d)",
                            peer, options_.MaxConnections));
}

void ConnectionServer::Run(Slot& slot) {
  ServerConnection& c = *slot.connection;
  try {
    handler_(c);
  } catch (const std::exception& e) {
    c.Refuse(e.what());
  }
  // The descriptor goes back at once: a server short of them needs it more than the slot does.
  std::lock_guard lock(mutex_);
  c.socket_.Close();
  slot.done = true;
}

// Data blocks -------------------------------------------------------------------------------

SocketServer::SocketServer(const DispatchCodec& codec, ObjectFactory factory, ServerOptions options)
    : codec_(codec),
      factory_(std::move(factory)),
      server_(std::move(options), [this](ServerConnection& c) { Serve(c); }) {}

SocketServer::~SocketServer() {
  Stop();
}

void SocketServer::Serve(ServerConnection& c) {
  const ServerOptions& o = server_.Options();
  // The objects of a connection live as long as the connection.
  ServerInterpreter interpreter(codec_, factory_, o.MaxObjectsPerSession, o.DecodeFactor);
  interpreter.OnRefused = [&](const std::string& reason) { server_.Refused(c.Peer(), reason); };
  while (c.AwaitFrame()) {
    char header[kBlockHeaderSize];
    if (!c.Read(header, sizeof header)) {
      if (c.PeerClosed()) c.Refuse("Connection closed in a block header");
      return;
    }
    int32_t signature = 0;
    uint32_t size = 0;
    // A broken frame leaves the stream out of step: the connection ends here.
    if (!DecodeHeader(std::string_view(header, sizeof header), signature, size, UINT32_MAX))
      return c.Refuse("Invalid data packet");
    // Refused on its header: nothing of an oversized block is read or allocated.
    if (size > o.MaxBlockSize)
      return c.Refuse(Format("Data block too large (%d bytes, at most %d)", size, o.MaxBlockSize));
    std::string frame(kBlockHeaderSize + size, '\0');
    std::memcpy(frame.data(), header, sizeof header);
    if (!c.Read(frame.data() + kBlockHeaderSize, size)) {
      if (c.PeerClosed()) c.Refuse("Connection closed in a data block");
      return;
    }
    const std::string answer = interpreter.HandleFrame(std::move(frame));
    if (!c.Write(answer)) return;
    c.FrameDone();
  }
}

}  // namespace kit::remote
