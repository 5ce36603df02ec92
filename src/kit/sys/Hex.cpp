#include "kit/sys/Hex.h"

namespace kit {

namespace {

// The pairs of `text` as bytes into `bytes`, a trailing odd digit left out; false at the first
// pair that is not hexadecimal, unless `lenient` reads it as 0.
bool DecodePairs(std::string_view text, bool lenient, std::string& bytes) {
  bytes.assign(text.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      if (!lenient) return false;
      continue;
    }
    bytes[i] = static_cast<char>(high << 4 | low);
  }
  return true;
}

}  // namespace

std::string HexEncode(std::string_view bytes, HexCase letters) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    text += HexDigit(b >> 4, letters);
    text += HexDigit(b, letters);
  }
  return text;
}

std::optional<std::string> HexDecode(std::string_view text) {
  std::string bytes;
  if (text.size() % 2 != 0 || !DecodePairs(text, false, bytes)) return std::nullopt;
  return bytes;
}

std::string HexDecodeLenient(std::string_view text) {
  std::string bytes;
  DecodePairs(text, true, bytes);
  return bytes;
}

std::string HexNumber(uint64_t value) {
  char digits[16];
  char* first = digits + sizeof digits;
  do {
    *--first = HexDigit(static_cast<unsigned>(value));
    value >>= 4;
  } while (value != 0);
  return std::string(first, digits + sizeof digits);
}

}  // namespace kit
