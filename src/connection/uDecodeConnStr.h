// The connection string the session server hands out, turned back into text: hexadecimal to
// bytes, then a block-wise RSA-style operation with the client's half of the key pair, undoing
// the filler bits and the start marker on the way. A key that is not the server's gives noise,
// which DecryptConnectionString tells from a connection string and refuses.
#pragma once

#include <gmpxx.h>

#include <string>
#include <string_view>

namespace qv {

// Where the deployment keeps the client's half of the key: the exponent text and the modulus
// text whose first digit d says the modulus starts at d + 2. Any length of modulus decodes.
inline constexpr const char* kClientKeyKey = "\\SOFTWARE\\Quvix\\Platform";
inline constexpr const char* kClientKeyExponent = "SessionKeyExponent";
inline constexpr const char* kClientKeyModulus = "SessionKeyModulus";

// Two digits per byte, upper case.
std::string HexEncode(std::string_view bytes);
// A trailing odd character is ignored; a pair that is not hexadecimal gives the byte 0.
std::string HexDecode(std::string_view text);

// Zeros put in front of a text of '0' and '1' until its length is a multiple of `unit`.
void PadToMultiple(std::string& bits, size_t unit);
// A text of '0' and '1' as bytes, eight bits each with the first the highest; zeros in front
// make whole bytes. What the session server sends and what the client reads are packed alike.
std::string PackBits(std::string bits);

// The bytes after the start marker. `framed`, when given, says whether the bits were framed as
// the session server frames them: every block within k - 1 bits, only zeros before the marker
// and whole bytes after it.
std::string RsaDecryptBlocks(std::string_view input, const mpz_class& e, const mpz_class& n,
                             bool* framed = nullptr);

// The modulus proper of a modulus text: from character d + 2 (1-based) on.
std::string ModulusOfText(const std::string& modulus_text);
// Reads the key texts from the registry stand-in; raises when the deployment lacks them, and
// when what comes out is not a connection string (the key is not the server's).
std::string DecryptConnectionString(std::string_view input);

}  // namespace qv
