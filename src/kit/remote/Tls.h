// TLS (OpenSSL) under the TCP data-block and HTTP transports: the server's certificate and key,
// the server's side of one connection, and a client's connection that verifies the server's
// certificate chain and host name against a trust anchor. TLS 1.2 at least, both ways.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kit/remote/Socket.h"

namespace kit::remote {

// Raised when a certificate, key or trust anchor cannot be used, or a peer fails the handshake.
KIT_DECLARE_EXCEPTION(ETlsError, ESocketError)

// A client's TLS settings. With Enabled off, TCP data blocks travel in the clear; HTTP is HTTPS
// when Enabled or when the address is "https://...".
struct TlsClientSettings {
  bool Enabled = false;
  // The PEM file of the certificates the server's chain must lead to; empty: the system's.
  std::string TrustAnchor;
};

// The server's certificate (PEM, its chain after it) and private key. The key file must be
// readable by its owner alone: a key others may read is refused, saying so.
class TlsServerContext {
 public:
  // Raises ETlsError naming the file and OpenSSL's reason.
  TlsServerContext(const std::string& certificate_file, const std::string& key_file);
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;
  void* Native() const { return ctx_; }

 private:
  void* ctx_ = nullptr;
};

// One side of a TLS connection over a non-blocking descriptor the caller owns and waits on.
// Read and Write answer what OpenSSL did: bytes moved (> 0), 0 when the peer closed, or -1 with
// Wants() telling what to wait for (POLLIN, POLLOUT) before trying again, or Failed() with
// Reason().
class TlsStream {
 public:
  // The server's side.
  TlsStream(const TlsServerContext& context, int fd);
  // A client's side, verifying the server's certificate for `host` (a name or an address).
  TlsStream(const TlsClientSettings& settings, const std::string& host, int fd);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // One step of the handshake: 1 done, 0 call again once Wants() is ready, -1 failed.
  int Handshake();
  ssize_t Read(char* data, size_t size);
  ssize_t Write(const char* data, size_t size);
  // Bytes already decrypted and waiting to be read.
  bool Pending() const;
  short Wants() const { return wants_; }
  bool Failed() const { return failed_; }
  // OpenSSL's reason for the failure: the certificate's verification result when that failed.
  const std::string& Reason() const { return reason_; }

 private:
  ssize_t Step(int result);
  void Connect(const TlsClientSettings& settings, const std::string& host, int fd);
  void* ctx_ = nullptr;  // a client's own context
  void* ssl_ = nullptr;
  short wants_ = 0;
  bool failed_ = false;
  std::string reason_;
};

// A client's TLS connection: handshakes within `deadline` and verifies the server, else raises
// ETlsError "No se pudo establecer una conexión segura con el servidor PEER: REASON". The
// descriptor is made non-blocking; every later wait is bounded by the deadline given.
class TlsClient {
 public:
  TlsClient(Socket socket, const TlsClientSettings& settings, const std::string& host,
            const std::string& peer, const Deadline& deadline);
  int Fd() const { return socket_.Fd(); }
  void SendAll(std::string_view bytes, const Deadline& deadline);
  // At least one byte, at most `size`; 0 when the server closed the connection.
  size_t RecvSome(char* data, size_t size, const Deadline& deadline);
  void Close() { socket_.Close(); }
  bool Valid() const { return socket_.Valid(); }

 private:
  void Await(short events, const Deadline& deadline) const;
  Socket socket_;
  std::unique_ptr<TlsStream> stream_;
  std::string peer_;
};

// "No se pudo establecer una conexión segura con el servidor PEER: REASON".
std::string TlsRefusal(const std::string& peer, const std::string& reason);

}  // namespace kit::remote
