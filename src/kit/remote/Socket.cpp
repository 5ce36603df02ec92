/*
 * Opens TCP connections for a client and moves whole data-block frames over them. ConnectTcp
 * yields a Socket that owns its descriptor; a TcpTransport takes that Socket, or a TlsClient, and
 * each Exchange sends one frame and reads one back. A single Deadline spans both halves: sends and
 * receives go non-blocking and wait in its poll. FrameReader keeps surplus bytes between calls, so
 * it must stay with one connection. ReadFrame and RecvAll work on a bare descriptor, without a
 * buffer or a deadline.
 */
#include "kit/remote/Socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>

#include "kit/remote/Tls.h"
#include "kit/sys/SysUtils.h"

namespace kit::remote {

// The descriptor held so far is closed first. Without the self check, moving a socket onto itself
// would close the very descriptor it should keep.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int Socket::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// Resetting to -1 makes a second call harmless: the system may have given the same number to
// another file by then.
void Socket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string SocketErrorMessage(int error_code) {
  return Format("Socket Error # %d\r\n%s.", error_code, SysErrorMessage(error_code));
}

namespace {

using Clock = os::MonotonicClock;

struct AddrInfoDeleter {
  void operator()(addrinfo* p) const { freeaddrinfo(p); }
};

// One non-blocking connect, waited for with poll; returns 0 or the error number.
int ConnectOne(const addrinfo& a, Clock::time_point deadline, bool limited, Socket& out) {
  Socket s(::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol));
  if (!s.Valid()) return errno;
  if (::connect(s.Fd(), a.ai_addr, a.ai_addrlen) != 0) {
    // EINPROGRESS means the attempt goes on in the background; any other error is final for this
    // address.
    if (errno != EINPROGRESS) return errno;
    pollfd p{s.Fd(), POLLOUT, 0};
    for (;;) {
      int wait = -1;
      if (limited) {
        // Rounded up, so 0.4 ms left polls for 1 ms; rounding down would give 0 and report the
        // time-out early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return ETIMEDOUT;
        wait = static_cast<int>(left);
      }
      const int r = ::poll(&p, 1, wait);
      if (r > 0) break;
      if (r == 0) return ETIMEDOUT;
      if (errno != EINTR) return errno;
    }
    // A failed connect makes the socket writable too, so only SO_ERROR tells how the attempt
    // ended.
    int error = 0;
    socklen_t len = sizeof(error);
    if (::getsockopt(s.Fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
    if (error != 0) return error;
  }
  // Blocking from here on; calls under a deadline poll first and never block.
  const int flags = ::fcntl(s.Fd(), F_GETFL);
  ::fcntl(s.Fd(), F_SETFL, flags & ~O_NONBLOCK);
  // Handed over on success only; on each earlier return `s` closes the descriptor itself.
  out = std::move(s);
  return 0;
}

}  // namespace

Socket ConnectTcp(const std::string& host, int port, int timeout_ms) {
  if (port <= 0 || port > 65535) throw ESocketError(Format("Invalid port %d", port));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string name = host.empty() ? "localhost" : host;
  const int rc = ::getaddrinfo(name.c_str(), IntToStr(port).c_str(), &hints, &found);
  if (rc != 0) throw ESocketError(Format("Host not found: %s (%s)", name, gai_strerror(rc)));
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
  const bool limited = timeout_ms > 0;
  // One deadline for all addresses: with 3000 ms, if the first refuses after 1000, the second has
  // 2000 left.
  const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeout_ms : 0);
  // Each failed address overwrites this, so the error raised at the end is that of the last one
  // tried.
  int error = ECONNREFUSED;
  for (addrinfo* a = list.get(); a; a = a->ai_next) {
    Socket s;
    error = ConnectOne(*a, deadline, limited, s);
    if (error == 0) return s;
    if (error == ETIMEDOUT)
      throw ESocketError(Format("Time-out conectando con %s:%d (%d ms).", name, port, timeout_ms));
  }
  throw ESocketError(SocketErrorMessage(error));
}

// Without a time-out `peer_` stays null, which is what Limited tests and what makes Wait return at
// once.
Deadline::Deadline(int timeout_ms, const std::string& peer) : timeout_ms_(timeout_ms) {
  if (timeout_ms <= 0) return;
  peer_ = &peer;
  at_ = Clock::now() + std::chrono::milliseconds(timeout_ms);
}

// The time left is worked out anew on each turn, so signals cannot stretch the wait. A poll that
// runs out loops back, and the check at the top raises.
void Deadline::Wait(int fd, short events) const {
  if (!peer_) return;
  pollfd p{fd, events, 0};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - Clock::now()).count();
    if (left <= 0)
      throw ESocketError(
          Format("Time-out esperando la respuesta del servidor de sockets%s (%d ms).",
                 peer_->empty() ? *peer_ : " " + *peer_, timeout_ms_));
    const int r = ::poll(&p, 1, static_cast<int>(std::min<decltype(left)>(left, INT_MAX)));
    // An error or hang-up on the descriptor also counts as ready; the send or recv that follows
    // reports it.
    if (r > 0) return;
    if (r < 0 && errno != EINTR) throw ESocketError(SocketErrorMessage(errno));
  }
}

namespace {

// A call to retry: interrupted, or (under a deadline, not blocking) not ready yet.
bool Retry(ssize_t n, const Deadline& deadline) {
  // Reads errno, so nothing that may change it can come between the system call and this test.
  return n < 0 &&
         (errno == EINTR || (deadline.Limited() && (errno == EAGAIN || errno == EWOULDBLOCK)));
}

}  // namespace

void SendAll(int fd, std::string_view bytes, const Deadline& deadline) {
  // Under a deadline the calls never block: poll waits, only for a full send buffer.
  const int flags = MSG_NOSIGNAL | (deadline.Limited() ? MSG_DONTWAIT : 0);
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), flags);
    if (Retry(n, deadline)) {
      if (errno != EINTR) deadline.Wait(fd, POLLOUT);
      continue;
    }
    // A send that returns 0 sets no errno, so EPIPE stands in for it.
    if (n <= 0) throw ESocketError(SocketErrorMessage(n < 0 ? errno : EPIPE));
    // The kernel may take only part: of 10000 bytes with 4096 taken, the next turn sends the
    // remaining 5904.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// A receive error gives false as well, and the buffer may then be partly filled.
bool RecvAll(int fd, char* buffer, size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string ReadFrame(int fd, size_t max_size) {
  char header[kBlockHeaderSize];
  ssize_t first;
  // The first byte is read alone to tell an end between frames, which returns empty, from one
  // inside a header, which raises.
  do {
    first = ::recv(fd, header, 1, 0);
  } while (first < 0 && errno == EINTR);
  if (first <= 0) return {};
  if (!RecvAll(fd, header + 1, sizeof(header) - 1))
    throw EInterpreterError("Connection closed in a block header");
  int32_t signature = 0;
  uint32_t size = 0;
  // Checked before the frame grows to `size`, so a rejected header costs no allocation.
  if (!DecodeHeader(std::string_view(header, sizeof(header)), signature, size, max_size))
    throw EInterpreterError("Invalid data packet");
  std::string frame(header, sizeof(header));
  frame.resize(sizeof(header) + size);
  if (!RecvAll(fd, frame.data() + sizeof(header), size))
    throw EInterpreterError("Connection closed in a data block");
  return frame;
}

// Appends whatever has come, up to 64 KB: part of a frame, or several. False means a close or an
// error, with nothing added.
bool FrameReader::Fill(int fd, const Deadline& deadline, TlsClient* tls) {
  char chunk[64 * 1024];
  if (tls) {
    const size_t got = tls->RecvSome(chunk, sizeof chunk, deadline);
    buffer_.append(chunk, got);
    return got > 0;
  }
  const int flags = deadline.Limited() ? MSG_DONTWAIT : 0;
  ssize_t n;
  do {
    // Repeated before every try, since a ready report may still leave recv with nothing to take;
    // MSG_DONTWAIT then keeps it from blocking past the deadline.
    deadline.Wait(fd, POLLIN);
    n = ::recv(fd, chunk, sizeof(chunk), flags);
  } while (Retry(n, deadline));
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::string FrameReader::Read(int fd, const Deadline& deadline, TlsClient* tls) {
  while (buffer_.size() < kBlockHeaderSize) {
    if (Fill(fd, deadline, tls)) continue;
    // Nothing buffered means the stream ended on a frame boundary; leftover bytes mean a header
    // was cut short.
    if (buffer_.empty()) return {};
    throw EInterpreterError("Connection closed in a block header");
  }
  int32_t signature = 0;
  uint32_t size = 0;
  if (!DecodeHeader(buffer_, signature, size, max_size_))
    throw EInterpreterError("Invalid data packet");
  const size_t total = kBlockHeaderSize + size;
  while (buffer_.size() < total)
    if (!Fill(fd, deadline, tls)) throw EInterpreterError("Connection closed in a data block");
  // The frame keeps its header. Bytes past it belong to the next one: with 300 buffered and a
  // total of 120, 180 stay for the next Read.
  std::string frame = buffer_.substr(0, total);
  buffer_.erase(0, total);
  return frame;
}

TcpTransport::TcpTransport(Socket socket, int timeout_ms, std::string peer)
    : socket_(std::move(socket)), timeout_ms_(timeout_ms), peer_(std::move(peer)) {}

TcpTransport::TcpTransport(std::unique_ptr<TlsClient> tls, int timeout_ms, std::string peer)
    : tls_(std::move(tls)), timeout_ms_(timeout_ms), peer_(std::move(peer)) {}

// Defined here because the header only declares TlsClient, and deleting it through unique_ptr
// needs the full type.
TcpTransport::~TcpTransport() = default;

std::string TcpTransport::Exchange(const std::string& frame) {
  if (tls_ ? !tls_->Valid() : !socket_.Valid()) throw ESocketError("Not connected");
  // Started before the send, so time spent sending is taken from the time left for the answer.
  const Deadline deadline(timeout_ms_, peer_);
  try {
    std::string answer;
    if (tls_) {
      tls_->SendAll(frame, deadline);
      answer = reader_.Read(tls_->Fd(), deadline, tls_.get());
    } else {
      SendAll(socket_.Fd(), frame, deadline);
      answer = reader_.Read(socket_.Fd(), deadline);
    }
    // Raised inside the try, so a close by the server also goes through the cleanup below.
    if (answer.empty()) throw ESocketError("Connection closed by the server");
    return answer;
  } catch (...) {
    // The stream is out of step after any failure: no later call may use it.
    socket_.Close();
    if (tls_) tls_->Close();
    throw;
  }
}

}  // namespace kit::remote
