#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "kit/remote/PeerUser.h"
#include "kit/remote/Servers.h"
#include "kit/remote/Tls.h"
#include "kit/sys/SysUtils.h"

namespace kit::remote {

namespace {

using Clock = os::MonotonicClock;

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

namespace {

std::string PeerWithUser(const std::string& host, int port, int uid) {
  const std::string text = PeerText(host, port);
  return uid >= 0 ? Format("%s (uid %d)", text, uid) : text;
}

// Time for `bytes` at `per_second`, on top of a base time.
Clock::duration AtRate(size_t bytes, int per_second) {
  return std::chrono::microseconds(static_cast<long long>(bytes) * 1000000 /
                                   std::max(per_second, 1));
}

long long MillisecondsSince(Clock::time_point then) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count();
}

}  // namespace

ServerConnection::ServerConnection(ConnectionServer& server, Socket socket, std::string host,
                                   int port, int uid)
    : server_(server),
      socket_(std::move(socket)),
      host_(std::move(host)),
      peer_(PeerWithUser(host_, port, uid)),
      user_(uid >= 0 ? Format("uid %d", uid) : host_),
      port_(port),
      uid_(uid),
      call_start_(Clock::now()),
      idle_since_(call_start_),
      progress_(call_start_) {
  if (server_.options_.Tls && socket_.Valid())
    tls_ = std::make_unique<TlsStream>(*server_.options_.Tls, socket_.Fd());
}

ServerConnection::~ServerConnection() = default;

ssize_t ServerConnection::Receive(char* data, size_t size) {
  if (!tls_) return ::recv(socket_.Fd(), data, size, MSG_DONTWAIT);
  const ssize_t n = tls_->Read(data, size);
  if (n < 0) errno = tls_->Failed() ? ECONNRESET : EAGAIN;
  return n;
}

ssize_t ServerConnection::Send(const char* data, size_t size) {
  if (!tls_) return ::send(socket_.Fd(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  const ssize_t n = tls_->Write(data, size);
  if (n <= 0) errno = tls_->Failed() || n == 0 ? EPIPE : EAGAIN;
  return n > 0 ? n : -1;
}

bool ServerConnection::Handshake(const std::function<Clock::time_point(std::string&)>& deadline) {
  // A peer that only connects and goes, as a client's probe does, is no refusal.
  if (!Wait(POLLIN, deadline)) return false;
  char byte;
  ssize_t first;
  do {
    first = ::recv(socket_.Fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (first < 0 && errno == EINTR);
  if (first == 0) {
    EndAs(End::kPeerClosed);
    return false;
  }
  for (;;) {
    const int r = tls_->Handshake();
    if (r > 0) return true;
    if (r < 0) {
      Refuse(Format("TLS handshake failed: %s", tls_->Reason()));
      return false;
    }
    if (!Wait(tls_->Wants(), deadline)) return false;
  }
}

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

void ServerConnection::Become(State state) {
  std::lock_guard lock(server_.mutex_);
  state_ = state;
  const auto now = Clock::now();
  if (state == State::kIdle) {
    idle_since_ = now;
    server_.RoomMayHaveCome();
  }
  progress_ = now;
}

ServerConnection::Clock::time_point ServerConnection::ReadLimit(std::string& why) const {
  const ServerOptions& o = server_.options_;
  const auto cap = call_start_ + std::chrono::milliseconds(o.ReadDeadlineMs);
  Clock::time_point limit;
  if (in_header_) {
    limit = call_start_ + std::chrono::milliseconds(o.HeaderDeadlineMs);
    if (limit < cap) why = Format("header deadline passed (%d ms)", o.HeaderDeadlineMs);
  } else {
    limit = header_end_ + std::chrono::milliseconds(o.BodyTimeoutMs) +
            AtRate(received_, o.MinBytesPerSecond);
    if (limit < cap)
      why = Format("body deadline passed (%d ms and %d bytes a second; %d bytes came)",
                   o.BodyTimeoutMs, o.MinBytesPerSecond, received_);
  }
  if (limit < cap) return limit;
  why = Format("read deadline passed (%d ms)", o.ReadDeadlineMs);
  return cap;
}

ServerConnection::Clock::time_point ServerConnection::SendLimit(std::string& why) const {
  const ServerOptions& o = server_.options_;
  const auto cap = send_start_ + std::chrono::milliseconds(o.ReadDeadlineMs);
  const auto limit =
      send_start_ + std::chrono::milliseconds(o.SendTimeoutMs) + AtRate(sent_, o.MinBytesPerSecond);
  if (limit < cap) {
    why = Format("send deadline passed (%d ms and %d bytes a second; %d bytes taken)",
                 o.SendTimeoutMs, o.MinBytesPerSecond, sent_);
    return limit;
  }
  why = Format("send deadline passed (%d ms)", o.ReadDeadlineMs);
  return cap;
}

bool ServerConnection::Wait(short events,
                            const std::function<Clock::time_point(std::string&)>& limit) {
  if (tls_ && end_ == End::kNone) {
    // Decrypted bytes wait in OpenSSL, not in the socket; and a read may need to write first.
    if ((events & POLLIN) && tls_->Pending()) return true;
    if (tls_->Wants() != 0) events = tls_->Wants();
  }
  pollfd p{socket_.Fd(), events, 0};
  std::string why;
  for (;;) {
    if (end_ != End::kNone) return false;
    const auto deadline = limit(why);
    const int r = ::poll(&p, 1, MillisecondsUntil(deadline));
    if (r > 0) return true;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      EndAs(End::kError);
      return false;
    }
    if (Clock::now() < deadline) continue;
    Refuse(why);
    return false;
  }
}

void ServerConnection::Received(size_t n) {
  if (n == 0) return;
  std::lock_guard lock(server_.mutex_);
  progress_ = Clock::now();
}

bool ServerConnection::Fill() {
  if (buffered_from_ == buffer_.size()) {
    buffer_.clear();
    buffered_from_ = 0;
  }
  const size_t had = buffer_.size();
  for (;;) {
    buffer_.resize(had + kReadAhead);
    const ssize_t n = Receive(buffer_.data() + had, kReadAhead);
    if (n > 0) {
      buffer_.resize(had + static_cast<size_t>(n));
      Received(static_cast<size_t>(n));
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
  if (calls_ >= o.MaxCallsPerConnection) {
    Refuse(Format("closed after %d calls, the most one connection may make", calls_));
    return false;
  }
  sending_ = false;
  // The first call is as good as begun at the accept: it must start within the header deadline.
  const bool first = calls_ == 0;
  const auto waited = [&](std::string& why) {
    if (first) {
      why = Format("header deadline passed (%d ms)", o.HeaderDeadlineMs);
      return idle_since_ + std::chrono::milliseconds(o.HeaderDeadlineMs);
    }
    why = Format("idle limit passed (%d ms)", o.IdleTimeoutMs);
    return idle_since_ + std::chrono::milliseconds(o.IdleTimeoutMs);
  };
  if (first && tls_ && !Handshake(waited)) return false;
  while (buffered_from_ == buffer_.size()) {
    if (!Wait(POLLIN, waited) || !Fill()) return false;
  }
  {
    std::lock_guard lock(server_.mutex_);
    if (closing_) {
      end_ = End::kServer;
      return false;
    }
    state_ = State::kCalling;
    progress_ = Clock::now();
    begun_ = true;
  }
  call_start_ = Clock::now();
  in_header_ = true;
  received_ = 0;
  return true;
}

void ServerConnection::HeaderRead() {
  in_header_ = false;
  header_end_ = Clock::now();
  received_ = 0;
}

void ServerConnection::FrameRead() {
  Become(State::kRunning);
}

size_t ServerConnection::ReadSome(char* data, size_t size) {
  if (size == 0) return 0;
  const auto limit = [this](std::string& why) { return ReadLimit(why); };
  while (buffered_from_ == buffer_.size()) {
    if (size >= kReadAhead) {
      // Straight into the caller's buffer: a large frame is not copied twice.
      if (!Wait(POLLIN, limit)) return 0;
      const ssize_t n = Receive(data, size);
      if (n > 0) {
        Received(static_cast<size_t>(n));
        received_ += static_cast<size_t>(n);
        return static_cast<size_t>(n);
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      EndAs(n == 0 ? End::kPeerClosed : End::kError);
      return 0;
    }
    if (!Wait(POLLIN, limit) || !Fill()) return 0;
  }
  const size_t n = std::min(size, buffer_.size() - buffered_from_);
  std::memcpy(data, buffer_.data() + buffered_from_, n);
  buffered_from_ += n;
  received_ += n;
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

bool ServerConnection::ReadUntil(std::string_view delimiter, size_t max, std::string& out) {
  out.clear();
  const auto limit = [this](std::string& why) { return ReadLimit(why); };
  for (;;) {
    if (buffered_from_ == buffer_.size() && (!Wait(POLLIN, limit) || !Fill())) return false;
    // The delimiter may have begun in what was taken before.
    const size_t from = out.size() >= delimiter.size() ? out.size() - delimiter.size() + 1 : 0;
    const size_t take = std::min(buffer_.size() - buffered_from_, max + 1 - out.size());
    out.append(buffer_, buffered_from_, take);
    const size_t found = out.find(delimiter, from);
    if (found != std::string::npos) {
      const size_t keep = found + delimiter.size();
      buffered_from_ += take - (out.size() - keep);
      received_ += keep;
      out.resize(keep);
      return true;
    }
    buffered_from_ += take;
    received_ += take;
    if (out.size() > max) return false;
  }
}

bool ServerConnection::Write(std::string_view bytes) {
  if (!sending_) {
    sending_ = true;
    send_start_ = Clock::now();
    sent_ = 0;
  }
  const auto limit = [this](std::string& why) { return SendLimit(why); };
  while (!bytes.empty()) {
    if (!Wait(POLLOUT, limit)) return false;
    const ssize_t n = Send(bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      sent_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    EndAs(End::kError);
    return false;
  }
  return true;
}

void ServerConnection::FrameDone() {
  ++calls_;
  sending_ = false;
  Become(State::kIdle);
}

// Accepting ---------------------------------------------------------------------------------

void ReadServerLimits(const MemIniFile& ini, const std::string& section, ServerOptions& o) {
  auto read = [&](const char* name, int& value, int scale) {
    const int found = ini.ReadInteger(section, name, 0);
    if (found > 0) value = static_cast<int>(std::min<long long>(1LL * found * scale, INT32_MAX));
  };
  read("MaxConnectionsPerPeer", o.MaxConnectionsPerPeer, 1);
  read("HeaderDeadlineSeconds", o.HeaderDeadlineMs, 1000);
  read("BodyTimeoutSeconds", o.BodyTimeoutMs, 1000);
  read("SendTimeoutSeconds", o.SendTimeoutMs, 1000);
  read("MinBytesPerSecond", o.MinBytesPerSecond, 1);
  read("MaxCallsPerConnection", o.MaxCallsPerConnection, 1);
  int sessions = static_cast<int>(std::min<size_t>(o.MaxSessionsPerPeer, INT32_MAX));
  read("MaxSessionsPerPeer", sessions, 1);
  o.MaxSessionsPerPeer = static_cast<size_t>(sessions);
}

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
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw ESocketError(SocketErrorMessage(errno));
  room_read_ = Socket(fds[0]);
  room_write_ = Socket(fds[1]);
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
  room_read_.Close();
  room_write_.Close();
  held_.Close();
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
  for (const auto& s : slots_)
    n += s.done || s.connection->closing_ || s.connection->state_ != ServerConnection::State::kIdle
             ? 0
             : 1;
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

void ConnectionServer::RoomMayHaveCome() {
  if (!waiting_for_room_ || !room_write_.Valid()) return;
  waiting_for_room_ = false;
  const char room = 1;
  (void)!::write(room_write_.Fd(), &room, 1);
}

ServerConnection* ConnectionServer::Displaceable(const std::string& user, bool* soon) const {
  using State = ServerConnection::State;
  const auto now = ServerConnection::Clock::now();
  ServerConnection* chosen = nullptr;
  ServerConnection::Clock::time_point chosen_since;
  if (soon) *soon = false;
  for (const auto& s : slots_) {
    ServerConnection& c = *s.connection;
    if (s.done || c.closing_ || (!user.empty() && c.user_ != user)) continue;
    if (c.state_ == State::kRunning) continue;  // a call running is never cut
    // The one silent longest: idle since its last call, or stalled since its call's last byte.
    // A client between two calls of its own is the most recently heard of, so it stays.
    const auto since = c.state_ == State::kIdle ? c.idle_since_ : c.progress_;
    // Silent for a moment only: bytes are on their way (a client just connected, or answering
    // the greeting). It may be chosen once the moment is over, so the newcomer waits for it.
    if (now - since < kInFlight) {
      if (soon) *soon = true;
      continue;
    }
    if (chosen &&
        (since > chosen_since || (since == chosen_since && chosen->state_ == State::kIdle)))
      continue;
    if (c.state_ == State::kCalling) {
      // Bytes waiting unread came since: that call is not stalled, its thread is only behind.
      int waiting = 0;
      if (c.socket_.Valid() && ::ioctl(c.socket_.Fd(), FIONREAD, &waiting) == 0 && waiting > 0)
        continue;
    }
    chosen = &c;
    chosen_since = since;
  }
  return chosen;
}

bool ConnectionServer::HasRoom() {
  std::lock_guard lock(mutex_);
  size_t live = 0;
  for (const auto& s : slots_) live += s.done || s.connection->closing_ ? 0 : 1;
  bool soon = false;
  const bool room = live < static_cast<size_t>(options_.MaxConnections) || Displaceable("", &soon);
  // Every connection is running a call: told when one ends or is answered. One only silent for
  // a moment may be closed shortly: looked at again then.
  waiting_for_room_ = !room;
  room_soon_ = !room && soon;
  return room;
}

void ConnectionServer::AcceptLoop() {
  while (!stopping_) {
    // While backing off, or while no newcomer could be admitted, the listener is left alone:
    // peers wait in its backlog.
    const bool backing_off = backoff_ms_ > 0;
    const bool room = HasRoom();
    if (room && held_.Valid()) {
      // The one accepted as its room went is admitted before any other.
      const std::string host = held_host_;
      Admit(std::move(held_), host, held_port_);
      continue;
    }
    pollfd fds[3] = {
        {wake_read_.Fd(), POLLIN, 0}, {room_read_.Fd(), POLLIN, 0}, {listener_.Fd(), POLLIN, 0}};
    const int wait_ms =
        backing_off  ? backoff_ms_
        : room_soon_ ? static_cast<int>(
                           std::chrono::duration_cast<std::chrono::milliseconds>(kInFlight).count())
                     : tick_ms_;
    const int r = ::poll(fds, backing_off || !room ? 2 : 3, wait_ms);
    if (r < 0 && errno != EINTR) return;
    if (r > 0 && fds[0].revents) return;
    if (r > 0 && fds[1].revents) {
      char drain[64];
      while (::read(room_read_.Fd(), drain, sizeof drain) > 0) {
      }
    }
    Reap(false);
    if (tick_) tick_();
    if (!room || !HasRoom()) continue;
    if (!backing_off && (r <= 0 || !(fds[2].revents & POLLIN))) continue;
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
  sockaddr_storage local{};
  socklen_t local_length = sizeof(local);
  std::string local_host;
  int local_port = 0;
  if (::getsockname(client.Fd(), reinterpret_cast<sockaddr*>(&local), &local_length) == 0)
    PeerAddress(local, local_length, local_host, local_port);
  const int uid = LoopbackPeerUid(host, port, local_host, local_port);
  auto connection = std::make_unique<ServerConnection>(*this, std::move(client), host, port, uid);
  const std::string peer = connection->Peer();
  const std::string user = connection->PeerUser();

  std::string evicted, how, limit;
  std::unique_lock lock(mutex_);
  size_t live = 0, of_user = 0;
  for (const auto& s : slots_) {
    if (s.done || s.connection->closing_) continue;
    ++live;
    of_user += s.connection->user_ == user ? 1 : 0;
  }
  ServerConnection* displaced = nullptr;
  bool soon = false;
  if (of_user >= static_cast<size_t>(options_.MaxConnectionsPerPeer)) {
    // Only the peer's own connections make way for it.
    limit = Format("connections per peer limit reached (%d)", options_.MaxConnectionsPerPeer);
    displaced = Displaceable(user, &soon);
  } else if (live >= static_cast<size_t>(options_.MaxConnections)) {
    limit = Format("connection limit reached (%d)", options_.MaxConnections);
    displaced = Displaceable("", &soon);
  }
  if (!limit.empty() && !displaced &&
      (soon || of_user < static_cast<size_t>(options_.MaxConnectionsPerPeer))) {
    // Every connection began running a call since the accept loop looked: this one waits for
    // the next room as if still in the backlog.
    held_ = std::move(connection->socket_);
    held_host_ = host;
    held_port_ = port;
    waiting_for_room_ = true;
    return;
  }
  if (!limit.empty() && !displaced) {
    lock.unlock();
    Refused(peer, limit);
    return;
  }
  if (displaced) {
    displaced->closing_ = true;
    if (displaced->socket_.Valid()) ::shutdown(displaced->socket_.Fd(), SHUT_RDWR);
    evicted = displaced->peer_;
    if (displaced->state_ == ServerConnection::State::kIdle)
      how = "idle longest";
    else
      how = Format(displaced->begun_ ? "stalled longest in a call (%d ms)"
                                     : "stalled longest before its first call (%d ms)",
                   MillisecondsSince(displaced->progress_));
  }
  Slot& slot = slots_.emplace_back();
  slot.connection = std::move(connection);
  try {
    slot.thread = std::thread([this, &slot] { Run(slot); });
  } catch (const std::exception& e) {
    slots_.pop_back();
    lock.unlock();
    Refused(peer, Format("cannot serve the connection: %s", e.what()));
    return;
  }
  lock.unlock();
  if (!evicted.empty()) Refused(evicted, Format("closed, %s, to admit %s: %s", how, peer, limit));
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
  RoomMayHaveCome();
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
  // The connection's platform session lasts as long as the connection.
  CallPeer peer{c.Peer(), c.PeerHost(), c.PeerUid(), {}};
  CallPeerScope scope(peer);
  while (c.AwaitFrame()) {
    char header[kBlockHeaderSize];
    if (!c.Read(header, sizeof header)) {
      if (c.PeerClosed()) c.Refuse("Connection closed in a block header");
      return;
    }
    c.HeaderRead();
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
    c.FrameRead();
    const std::string answer = interpreter.HandleFrame(std::move(frame));
    if (!c.Write(answer)) return;
    c.FrameDone();
  }
}

}  // namespace kit::remote
