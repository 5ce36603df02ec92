// Bytes as hexadecimal text and back: two digits per byte, the high digit first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

enum class HexCase { Upper, Lower };

// The digit of the low four bits.
inline char HexDigit(unsigned nibble, HexCase letters = HexCase::Upper) {
  return (letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef")[nibble & 15];
}

// The value of a hexadecimal digit of either case; -1 for any other character.
inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string HexEncode(std::string_view bytes, HexCase letters = HexCase::Upper);

// Digits of either case; nothing when the length is odd or a character is not a digit.
std::optional<std::string> HexDecode(std::string_view text);
// For readers that never refuse: a trailing odd digit is left out and a pair that is not
// hexadecimal is the byte 0.
std::string HexDecodeLenient(std::string_view text);

// The digits of a number in capitals, without leading zeros ("0" for zero).
std::string HexNumber(uint64_t value);

}  // namespace kit
