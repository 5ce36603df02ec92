// The session server's side of the connection-string encoding, the exact inverse of the
// client's decoding: start marker, blocks of k - 1 plain bits raised with the server's half of
// the key into blocks of k bits, filler bits at every 7th position, hexadecimal.
#pragma once

#include <gmpxx.h>

#include <functional>
#include <string>
#include <string_view>

namespace qv {

struct ServerKey {
  mpz_class Exponent;
  mpz_class Modulus;
  // The modulus's factors, when the key file has them: four times faster by the Chinese
  // remainder theorem.
  mpz_class P, Q;
  mpz_class DP, DQ, QInv;  // Exponent mod P - 1, mod Q - 1, and Q^-1 mod P
};

// The server's half from its key file: [Key] Exponent=, Modulus= and optionally P=, Q= (decimal).
// Raises when absent.
ServerKey LoadServerKey(const std::string& path);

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
