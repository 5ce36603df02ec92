// Plain TCP sockets: an owned descriptor, a client connect with a time-out, whole-buffer sends
// and receives, and the frame transport of the data-block protocol.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// Raise ESocketError when the peer is gone.
void SendAll(int fd, std::string_view bytes);
// False when the peer closed the connection before `size` bytes came.
bool RecvAll(int fd, char* buffer, size_t size);

// Reads one frame: empty when the peer closed cleanly before a header; raises EInterpreterError
// for a bad header, an oversized block or a truncated one.
std::string ReadFrame(int fd, size_t max_size = kMaxBlockSize);

// ReadFrame through a buffer, so a frame usually costs one system call.
class FrameReader {
 public:
  explicit FrameReader(size_t max_size = kMaxBlockSize) : max_size_(max_size) {}
  std::string Read(int fd);

 private:
  bool Fill(int fd);
  std::string buffer_;
  size_t max_size_;
};

// Frames over one TCP connection, on the calling thread.
class TcpTransport : public Transport {
 public:
  explicit TcpTransport(Socket socket) : socket_(std::move(socket)) {}
  std::string Exchange(const std::string& frame) override;

 private:
  Socket socket_;
  FrameReader reader_;
};

}  // namespace kit::remote
