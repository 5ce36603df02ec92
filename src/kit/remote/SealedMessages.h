// Calls over our own framed TCP, every message sealed with AES-128-GCM under a key both ends
// share (32 hexadecimal digits, a setting of the deployment).
//
// A connection opens with a handshake: the client sends 16 random bytes, the server answers
// with 16 of its own, and each direction seals under a key of its own drawn from the shared key
// and both random halves (HMAC-SHA256). Every message carries its sequence number in the clear,
// bound to it as authenticated data, and is sealed under a nonce made of it, so no nonce repeats
// under one key; a receiver accepts only the next number. A message recorded on one connection
// therefore opens on no other, and one replayed, dropped or reordered within a connection is
// refused, as is any message altered or sealed under another key.
//
// On the wire each frame is a 4-byte little-endian length and that many bytes. A call is an
// operation name and named parameters, an answer a status and a text, both in the variant
// stream's encoding.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/com/Variant.h"
#include "kit/remote/Servers.h"
#include "kit/remote/Socket.h"
#include "kit/sys/Exceptions.h"

namespace kit::remote {

// The channel's own failures: a wrong key, an altered, replayed or reordered message, a broken
// frame. The service's errors reach its client as ERemoteCallError.
KIT_DECLARE_EXCEPTION(ESealedChannelError, Exception)
KIT_DECLARE_EXCEPTION(ERemoteCallError, Exception)

class SealKey {
 public:
  static constexpr size_t kSize = 16;
  // Raises ESealedChannelError unless `hex` is exactly 32 hexadecimal digits.
  static SealKey FromHex(std::string_view hex);
  SealKey(const SealKey&) = default;
  SealKey& operator=(const SealKey&) = default;
  ~SealKey();

  const std::array<uint8_t, kSize>& Bytes() const { return bytes_; }

 private:
  SealKey() = default;
  std::array<uint8_t, kSize> bytes_{};
};

// One connection's sealing, from its handshake on.
class SealedStream {
 public:
  static constexpr size_t kNonceSize = 16;  // each side's random half of the handshake
  enum class Role { kClient, kServer };

  SealedStream(const SealKey& key, Role role, std::string_view client_nonce,
               std::string_view server_nonce);
  ~SealedStream();
  SealedStream(const SealedStream&) = delete;
  SealedStream& operator=(const SealedStream&) = delete;

  // The frame body of the next message.
  std::string Seal(std::string_view plain);
  // The message of a frame body; raises ESealedChannelError for one out of sequence or that
  // does not open under this connection's key.
  std::string Open(std::string_view body);

 private:
  std::array<uint8_t, 16> send_key_{}, receive_key_{};
  uint64_t sent_ = 0, received_ = 0;
};

using CallParams = std::vector<std::pair<std::string, Variant>>;

struct SealedCall {
  std::string Operation;
  CallParams Params;

  // The parameter of that name (exact); raises ERemoteCallError naming it when missing.
  const Variant& Param(std::string_view name) const;
};

std::string EncodeCall(const SealedCall& call);
// Raises EInterpreterError for bytes that are not a call.
SealedCall DecodeCall(std::string_view bytes);

// The client: one connection, made at the first call and kept. Every call, connect included,
// is over within the time-out or raises ESocketError naming the peer; a failed call drops the
// connection, so the next one starts afresh.
class SealedClient {
 public:
  SealedClient(std::string host, int port, const SealKey& key, int timeout_ms,
               size_t max_message = 1 << 20);
  ~SealedClient();
  SealedClient(const SealedClient&) = delete;
  SealedClient& operator=(const SealedClient&) = delete;

  // The answer's text; raises ERemoteCallError with the service's message when it failed the
  // call, ESealedChannelError or ESocketError when the channel did.
  std::string Call(const std::string& operation, const CallParams& params);

 private:
  void Connect(const Deadline& deadline);
  std::string Receive(const Deadline& deadline);

  std::string host_, peer_;
  int port_;
  SealKey key_;
  int timeout_ms_;
  size_t max_message_;
  Socket socket_;
  std::unique_ptr<SealedStream> stream_;
};

// The answer's text of a call; an exception becomes an error answer with its message.
using SealedHandler = std::function<std::string(const SealedCall& call)>;

// The server, within ServerOptions' limits (MaxBlockSize bounds a frame). A connection that
// breaks the protocol, sends a message that does not open or one out of sequence is refused
// through OnRefused and closed.
class SealedServer {
 public:
  SealedServer(const SealKey& key, SealedHandler handler, ServerOptions options);
  ~SealedServer();
  SealedServer(const SealedServer&) = delete;
  SealedServer& operator=(const SealedServer&) = delete;

  void Start() { server_.Start(); }
  void Stop() { server_.Stop(); }
  int Port() const { return server_.Port(); }
  size_t ActiveConnections() const { return server_.ActiveConnections(); }

 private:
  void Serve(ServerConnection& connection);
  bool ReadFrame(ServerConnection& connection, std::string& body);

  SealKey key_;
  SealedHandler handler_;
  ConnectionServer server_;
};

}  // namespace kit::remote
