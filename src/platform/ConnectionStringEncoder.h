// The session server's side of the connection-string encoding, the exact inverse of the
// client's decoding: start marker, blocks of k - 1 plain bits raised with the server's half of
// the key into blocks of k bits, filler bits at every 7th position, hexadecimal.
#pragma once

#include <gmpxx.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kit/sys/Exceptions.h"

namespace qv {

// Below this a modulus is within reach of a determined attacker; smaller keys serve tests only.
inline constexpr size_t kMinimumKeyBits = 2048;
// What sirto-keygen makes unless told otherwise.
inline constexpr size_t kDefaultKeyBits = 3072;

// The server's key file holds a modulus of fewer than kMinimumKeyBits bits.
KIT_DECLARE_EXCEPTION(EWeakServerKey, kit::Exception)

// The cipher blocks of the texts encoded so far (see ServerKey::Memo).
class CipherMemo;

struct ServerKey {
  mpz_class Exponent;
  mpz_class Modulus;
  // The modulus's factors, when the key file has them: four times faster by the Chinese
  // remainder theorem.
  mpz_class P, Q;
  mpz_class DP, DQ, QInv;  // Exponent mod P - 1, mod Q - 1, and Q^-1 mod P
  // A text's blocks are the same on every call (only the filler bits change), and raising them
  // with a key of today's size costs milliseconds: LoadServerKey shares one memo among the
  // key's copies, so each company's connection string is raised once.
  std::shared_ptr<CipherMemo> Memo;
};

// The modulus's bit length.
size_t KeyBits(const ServerKey& key);

// The server's half from its key file: [Key] Exponent=, Modulus= and optionally P=, Q= (decimal).
// Raises when absent or invalid, and EWeakServerKey for a modulus under kMinimumKeyBits unless
// `allow_weak` (tests only).
ServerKey LoadServerKey(const std::string& path, bool allow_weak = false);

// Where the filler bits come from (randomness is injected).
using FillerBits = std::function<bool()>;
FillerBits RandomFillerBits();

// The cipher bytes of `plain`.
std::string RsaEncryptBlocks(std::string_view plain, const ServerKey& key,
                             const FillerBits& filler);
// HexEncode of RsaEncryptBlocks.
std::string EncodeConnectionString(std::string_view plain, const ServerKey& key,
                                   const FillerBits& filler);

}  // namespace qv
