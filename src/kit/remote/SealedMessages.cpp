#include "kit/remote/SealedMessages.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "kit/os/CurrentEnv.h"
#include "kit/remote/VariantStream.h"
#include "kit/sys/Hex.h"
#include "kit/sys/SysUtils.h"

namespace kit::remote {

namespace {

constexpr std::string_view kMagic = "QVS1";
constexpr size_t kTagSize = 16;
constexpr size_t kSequenceSize = 8;
constexpr size_t kConfirmSize = 32;
constexpr size_t kHeaderSize = 4;

std::array<uint8_t, 32> Hmac(const SealKey& key, std::string_view label,
                             std::string_view client_nonce, std::string_view server_nonce) {
  std::string data(label);
  data += client_nonce;
  data += server_nonce;
  std::array<uint8_t, 32> out{};
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), key.Bytes().data(), static_cast<int>(key.Bytes().size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &size) ||
      size != out.size())
    throw ESealedChannelError("Cannot derive the channel's keys");
  return out;
}

std::string RandomBytes(size_t count) {
  std::string out(count, '\0');
  if (!kit::os::CurrentEnv().RandomBytes(out.data(), count).Ok())
    throw ESealedChannelError("The system has no random bytes to give");
  return out;
}

void PutLe(std::string& out, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t GetLe(std::string_view in, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= uint64_t(uint8_t(in[i])) << (8 * i);
  return value;
}

std::array<uint8_t, 12> NonceOf(uint64_t sequence) {
  std::array<uint8_t, 12> nonce{};
  for (size_t i = 0; i < kSequenceSize; ++i) nonce[4 + i] = uint8_t(sequence >> (8 * i));
  return nonce;
}

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

std::string Frame(std::string_view body) {
  std::string frame;
  frame.reserve(kHeaderSize + body.size());
  PutLe(frame, body.size(), kHeaderSize);
  frame += body;
  return frame;
}

std::string Hello(std::string_view nonce) {
  std::string hello(kMagic);
  hello += nonce;
  return hello;
}

}  // namespace

// Keys --------------------------------------------------------------------------------------

SealKey SealKey::FromHex(std::string_view hex) {
  SealKey key;
  std::optional<std::string> bytes;
  if (hex.size() == 2 * kSize) bytes = HexDecode(hex);
  if (bytes) {
    std::copy(bytes->begin(), bytes->end(), key.bytes_.begin());
    OPENSSL_cleanse(bytes->data(), bytes->size());
  }
  if (!bytes)
    throw ESealedChannelError(
        Format("The channel key must be %d hexadecimal digits", static_cast<int>(2 * kSize)));
  return key;
}

SealKey::~SealKey() {
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

// Sealing -----------------------------------------------------------------------------------

SealedStream::SealedStream(const SealKey& key, Role role, std::string_view client_nonce,
                           std::string_view server_nonce) {
  const auto keys = Hmac(key, "quvix sealed keys", client_nonce, server_nonce);
  auto& to_server = role == Role::kClient ? send_key_ : receive_key_;
  auto& to_client = role == Role::kClient ? receive_key_ : send_key_;
  std::memcpy(to_server.data(), keys.data(), 16);
  std::memcpy(to_client.data(), keys.data() + 16, 16);
}

SealedStream::~SealedStream() {
  OPENSSL_cleanse(send_key_.data(), send_key_.size());
  OPENSSL_cleanse(receive_key_.data(), receive_key_.size());
}

std::string SealedStream::Seal(std::string_view plain) {
  const uint64_t sequence = sent_++;
  std::string body;
  PutLe(body, sequence, kSequenceSize);
  body.resize(kSequenceSize + plain.size() + kTagSize);
  auto* out = reinterpret_cast<unsigned char*>(body.data());
  const auto nonce = NonceOf(sequence);
  Cipher c(EVP_CIPHER_CTX_new());
  int n = 0;
  if (!c ||
      EVP_EncryptInit_ex(c.get(), EVP_aes_128_gcm(), nullptr, send_key_.data(), nonce.data()) !=
          1 ||
      EVP_EncryptUpdate(c.get(), nullptr, &n, out, kSequenceSize) != 1 ||
      EVP_EncryptUpdate(c.get(), out + kSequenceSize, &n,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.get(), out + kSequenceSize + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          out + kSequenceSize + plain.size()) != 1)
    throw ESealedChannelError("Cannot seal the message");
  return body;
}

std::string SealedStream::Open(std::string_view body) {
  if (body.size() < kSequenceSize + kTagSize) throw ESealedChannelError("Sealed message cut short");
  const uint64_t sequence = GetLe(body, kSequenceSize);
  if (sequence != received_)
    throw ESealedChannelError(
        Format("Sealed message out of sequence (number %s, %s expected): replayed or reordered",
               std::to_string(sequence), std::to_string(received_)));
  const size_t size = body.size() - kSequenceSize - kTagSize;
  const auto* in = reinterpret_cast<const unsigned char*>(body.data());
  std::string plain(size, '\0');
  const auto nonce = NonceOf(sequence);
  std::array<unsigned char, kTagSize> tag;
  std::memcpy(tag.data(), in + kSequenceSize + size, kTagSize);
  Cipher c(EVP_CIPHER_CTX_new());
  int n = 0;
  if (!c ||
      EVP_DecryptInit_ex(c.get(), EVP_aes_128_gcm(), nullptr, receive_key_.data(), nonce.data()) !=
          1 ||
      EVP_DecryptUpdate(c.get(), nullptr, &n, in, kSequenceSize) != 1 ||
      EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(plain.data()), &n,
                        in + kSequenceSize, static_cast<int>(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &n) != 1)
    throw ESealedChannelError("Sealed message altered or sealed under another key");
  ++received_;
  return plain;
}

// Calls -------------------------------------------------------------------------------------

const Variant& SealedCall::Param(std::string_view name) const {
  for (const auto& [n, v] : Params)
    if (n == name) return v;
  throw ERemoteCallError(Format("Parameter \"%s\" missing from %s", std::string(name), Operation));
}

std::string EncodeCall(const SealedCall& call) {
  std::string out;
  VariantWriter w(out, DispatchCodec::NilOnly(), nullptr);
  w.WriteVariant(Variant(call.Operation));
  w.WriteInteger(static_cast<int32_t>(call.Params.size()));
  for (const auto& [name, value] : call.Params) {
    w.WriteVariant(Variant(name));
    w.WriteVariant(value);
  }
  return out;
}

SealedCall DecodeCall(std::string_view bytes) {
  // The message is held while it is read: it counts in its own budget.
  DecodeBudget budget = DecodeBudget::For(bytes.size());
  budget.Charge(bytes.size());
  VariantReader r(bytes, DispatchCodec::NilOnly(), nullptr, budget);
  SealedCall call;
  call.Operation = VarToStr(r.ReadVariant());
  const int32_t count = r.ReadInteger();
  // Each parameter takes at least two bytes: a count beyond them is a lie.
  if (count < 0 || static_cast<size_t>(count) > r.Remaining() / 2)
    throw EInterpreterError("Invalid parameter count");
  for (int32_t i = 0; i < count; ++i) {
    // Its place in the list, twice for the list's growth, and its name.
    budget.Charge(2 * sizeof(call.Params[0]));
    std::string name = VarToStr(r.ReadVariant());
    budget.ChargeAllocation(name.size());
    call.Params.emplace_back(std::move(name), r.ReadVariant());
  }
  if (!r.AtEnd()) throw EInterpreterError("Bytes after the call");
  return call;
}

namespace {

std::string EncodeAnswer(bool ok, const std::string& text) {
  std::string out;
  VariantWriter w(out, DispatchCodec::NilOnly(), nullptr);
  w.WriteInteger(ok ? 0 : 1);
  w.WriteVariant(Variant(text));
  return out;
}

}  // namespace

// Client ------------------------------------------------------------------------------------

SealedClient::SealedClient(std::string host, int port, const SealKey& key, int timeout_ms,
                           size_t max_message)
    : host_(std::move(host)),
      peer_(host_ + ":" + std::to_string(port)),
      port_(port),
      key_(key),
      timeout_ms_(timeout_ms),
      max_message_(max_message) {}

SealedClient::~SealedClient() = default;

std::string SealedClient::Receive(const Deadline& deadline) {
  auto read = [&](char* data, size_t size) {
    size_t got = 0;
    while (got < size) {
      deadline.Wait(socket_.Fd(), POLLIN);
      const ssize_t n = ::recv(socket_.Fd(), data + got, size - got, 0);
      if (n == 0) throw ESealedChannelError(Format("%s closed the connection", peer_));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw ESocketError(SocketErrorMessage(errno));
      }
      got += static_cast<size_t>(n);
    }
  };
  char header[kHeaderSize];
  read(header, sizeof header);
  const uint64_t size = GetLe(std::string_view(header, sizeof header), kHeaderSize);
  if (size > max_message_)
    throw ESealedChannelError(
        Format("%s sent a message too large (%s bytes)", peer_, std::to_string(size)));
  std::string body(size, '\0');
  read(body.data(), body.size());
  return body;
}

void SealedClient::Connect(const Deadline& deadline) {
  socket_ = ConnectTcp(host_, port_, timeout_ms_);
  const std::string client_nonce = RandomBytes(SealedStream::kNonceSize);
  SendAll(socket_.Fd(), Frame(Hello(client_nonce)), deadline);
  const std::string answer = Receive(deadline);
  const size_t expected = kMagic.size() + SealedStream::kNonceSize + kConfirmSize;
  if (answer.size() != expected || answer.compare(0, kMagic.size(), kMagic) != 0)
    throw ESealedChannelError(Format("%s does not speak the sealed channel", peer_));
  const std::string server_nonce = answer.substr(kMagic.size(), SealedStream::kNonceSize);
  const auto confirm = Hmac(key_, "quvix sealed confirm", client_nonce, server_nonce);
  if (CRYPTO_memcmp(confirm.data(), answer.data() + kMagic.size() + SealedStream::kNonceSize,
                    kConfirmSize) != 0)
    throw ESealedChannelError(
        Format("The channel key differs from the one of %s: check that both ends have the same "
               "key setting",
               peer_));
  stream_ =
      std::make_unique<SealedStream>(key_, SealedStream::Role::kClient, client_nonce, server_nonce);
}

std::string SealedClient::Call(const std::string& operation, const CallParams& params) {
  const Deadline deadline(timeout_ms_, peer_);
  std::string answer;
  try {
    if (!stream_) Connect(deadline);
    SendAll(socket_.Fd(), Frame(stream_->Seal(EncodeCall({operation, params}))), deadline);
    answer = stream_->Open(Receive(deadline));
  } catch (...) {
    // Whatever broke, the connection is out of step now.
    stream_.reset();
    socket_.Close();
    throw;
  }
  VariantReader r(answer, DispatchCodec::NilOnly(), nullptr);
  int32_t status = -1;
  std::string text;
  try {
    status = r.ReadInteger();
    text = VarToStr(r.ReadVariant());
  } catch (const Exception&) {
    status = -1;
  }
  if (status == 0) return text;
  if (status == 1) throw ERemoteCallError(text);
  throw ESealedChannelError(Format("%s sent an answer that cannot be read", peer_));
}

// Server ------------------------------------------------------------------------------------

SealedServer::SealedServer(const SealKey& key, SealedHandler handler, ServerOptions options)
    : key_(key),
      handler_(std::move(handler)),
      server_(std::move(options), [this](ServerConnection& c) { Serve(c); }) {}

SealedServer::~SealedServer() {
  server_.Stop();
}

bool SealedServer::ReadFrame(ServerConnection& c, std::string& body) {
  if (!c.AwaitFrame()) return false;
  char header[kHeaderSize];
  if (!c.Read(header, sizeof header)) {
    if (c.PeerClosed()) c.Refuse("Connection closed in a frame header");
    return false;
  }
  c.HeaderRead();
  const uint64_t size = GetLe(std::string_view(header, sizeof header), kHeaderSize);
  // Refused on its header: nothing of an oversized frame is read or allocated.
  if (size > server_.Options().MaxBlockSize) {
    c.Refuse(Format("Frame too large (%s bytes, at most %s)", std::to_string(size),
                    std::to_string(server_.Options().MaxBlockSize)));
    return false;
  }
  body.assign(size, '\0');
  if (!c.Read(body.data(), body.size())) {
    if (c.PeerClosed()) c.Refuse("Connection closed in a frame");
    return false;
  }
  c.FrameRead();
  return true;
}

void SealedServer::Serve(ServerConnection& c) {
  std::string body;
  if (!ReadFrame(c, body)) return;
  if (body.size() != kMagic.size() + SealedStream::kNonceSize ||
      body.compare(0, kMagic.size(), kMagic) != 0)
    return c.Refuse("Not a sealed channel's greeting");
  const std::string client_nonce = body.substr(kMagic.size());
  std::string server_nonce;
  try {
    server_nonce = RandomBytes(SealedStream::kNonceSize);
  } catch (const Exception& e) {
    return c.Refuse(e.Message());
  }
  const auto confirm = Hmac(key_, "quvix sealed confirm", client_nonce, server_nonce);
  std::string hello = Hello(server_nonce);
  hello.append(reinterpret_cast<const char*>(confirm.data()), confirm.size());
  if (!c.Write(Frame(hello))) return;
  c.FrameDone();
  SealedStream stream(key_, SealedStream::Role::kServer, client_nonce, server_nonce);

  while (ReadFrame(c, body)) {
    std::string plain;
    try {
      plain = stream.Open(body);
    } catch (const Exception& e) {
      return c.Refuse(e.Message());
    }
    std::string answer;
    try {
      answer = EncodeAnswer(true, handler_(DecodeCall(plain)));
    } catch (const EInterpreterError& e) {
      return c.Refuse(e.Message());
    } catch (const EDecodeBudget& e) {
      return c.Refuse(e.Message());
    } catch (const Exception& e) {
      answer = EncodeAnswer(false, e.Message());
    } catch (const std::exception& e) {
      answer = EncodeAnswer(false, e.what());
    }
    if (!c.Write(Frame(stream.Seal(answer)))) return;
    c.FrameDone();
  }
}

}  // namespace kit::remote
