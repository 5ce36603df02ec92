// Plain TCP sockets: an owned descriptor, a client connect with a time-out, whole-buffer sends
// and receives, and the frame transport of the data-block protocol.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "kit/os/MonotonicClock.h"
#include "kit/remote/Interpreter.h"

namespace kit::remote {

inline constexpr int kDefaultSocketPort = 211;

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { Close(); }

  int Fd() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release();
  void Close();

 private:
  int fd_ = -1;
};

// "Socket Error # N" and the system's text, the form the socket library reports.
std::string SocketErrorMessage(int error_code);

// Connects to host:port, trying each address it resolves to; a time-out of 0 or less waits as
// long as the system does. Raises ESocketError.
Socket ConnectTcp(const std::string& host, int port, int timeout_ms);

// The time left to a client's exchange with the socket server `peer`: every wait is a poll
// bounded by one point in time, so a server that stops answering costs at most the time-out.
// A default one never expires.
class Deadline {
 public:
  Deadline() = default;
  // `timeout_ms` of 0 or less: none. `peer` must outlive the deadline.
  Deadline(int timeout_ms, const std::string& peer);
  bool Limited() const { return peer_ != nullptr; }
  // Returns when `fd` is ready for `events` (POLLIN, POLLOUT); raises ESocketError once the
  // time is up.
  void Wait(int fd, short events) const;

 private:
  int timeout_ms_ = 0;
  const std::string* peer_ = nullptr;
  os::MonotonicClock::time_point at_;
};

// Raise ESocketError when the peer is gone or, with a limited deadline, the time is up.
void SendAll(int fd, std::string_view bytes, const Deadline& deadline = {});
// False when the peer closed the connection before `size` bytes came.
bool RecvAll(int fd, char* buffer, size_t size);

// Reads one frame: empty when the peer closed cleanly before a header; raises EInterpreterError
// for a bad header, an oversized block or a truncated one.
std::string ReadFrame(int fd, size_t max_size = kMaxBlockSize);

class TlsClient;

// ReadFrame through a buffer, so a frame usually costs one system call.
class FrameReader {
 public:
  explicit FrameReader(size_t max_size = kMaxBlockSize) : max_size_(max_size) {}
  // With a limited deadline the whole frame must come in time (ESocketError otherwise). With
  // `tls`, the frame is read through it.
  std::string Read(int fd, const Deadline& deadline = {}, TlsClient* tls = nullptr);

 private:
  bool Fill(int fd, const Deadline& deadline, TlsClient* tls);
  std::string buffer_;
  size_t max_size_;
};

// Frames over one TCP connection, on the calling thread. With a time-out (milliseconds), each
// exchange, the call sent and its whole answer read, must be over within it; `peer` names the
// server in the time-out's message. Over TLS when given a TlsClient.
class TcpTransport : public Transport {
 public:
  explicit TcpTransport(Socket socket, int timeout_ms = 0, std::string peer = {});
  TcpTransport(std::unique_ptr<TlsClient> tls, int timeout_ms, std::string peer);
  ~TcpTransport() override;
  std::string Exchange(const std::string& frame) override;

 private:
  Socket socket_;
  std::unique_ptr<TlsClient> tls_;
  FrameReader reader_;
  int timeout_ms_;
  std::string peer_;
};

}  // namespace kit::remote
