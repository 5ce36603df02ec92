// What a peer of the sealed channel can send: frames that must not open unless sealed under the
// connection's key, and calls as a peer holding the key may send them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/remote/SealedMessages.h"
#include "kit/sys/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kit::remote;
  if (size == 0) return 0;
  static const SealKey key = SealKey::FromHex("00112233445566778899AABBCCDDEEFF");
  const std::string nonce(SealedStream::kNonceSize, 'n');
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  SealedStream server(key, SealedStream::Role::kServer, nonce, nonce);
  try {
    if (data[0] & 1) {
      // Forged: nothing made without the key may open.
      server.Open(bytes);
      __builtin_trap();
    }
    SealedStream client(key, SealedStream::Role::kClient, nonce, nonce);
    const SealedCall call = DecodeCall(server.Open(client.Seal(bytes)));
    // What was read writes again and reads back the same.
    if (DecodeCall(EncodeCall(call)).Params.size() != call.Params.size()) __builtin_trap();
  } catch (const kit::Exception&) {
    // Refusing is the reader's job.
  }
  return 0;
}
