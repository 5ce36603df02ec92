/*
 * Checks the hexadecimal conversions against literal values and by round trips over all 256 byte
 * values, so a sign error on bytes from 0x80 up would show.
 */
#include "kit/sys/Hex.h"

#include <gtest/gtest.h>

namespace kit {
namespace {

TEST(Hex, EncodesTwoDigitsPerByteHighFirst) {
  // The length is given because the first byte is NUL, which would otherwise end the text at once.
  const std::string bytes("\x00\x01\x7f\x80\xab\xff", 6);
  EXPECT_EQ(HexEncode(bytes), "00017F80ABFF");
  EXPECT_EQ(HexEncode(bytes, HexCase::Lower), "00017f80abff");
  EXPECT_EQ(HexEncode(""), "");
}

TEST(Hex, DecodesEitherCaseBackToTheBytes) {
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  EXPECT_EQ(HexDecode(HexEncode(every)), every);
  EXPECT_EQ(HexDecode(HexEncode(every, HexCase::Lower)), every);
  EXPECT_EQ(HexDecode("aB0f"), std::string("\xab\x0f", 2));
}

TEST(Hex, RefusesOddLengthsAndOtherCharacters) {
  // "0G" and "g0" put the bad character in either half of a pair, and "0x00" shows that no prefix
  // is accepted.
  for (const char* text : {"0", "ABC", "0G", "g0", " 0", "0x00", "-1"})
    EXPECT_FALSE(HexDecode(text).has_value()) << text;
}

TEST(Hex, NumbersWithoutLeadingZeros) {
  EXPECT_EQ(HexNumber(0), "0");
  EXPECT_EQ(HexNumber(0xABC), "ABC");
  EXPECT_EQ(HexNumber(0x10), "10");
  EXPECT_EQ(HexNumber(UINT64_MAX), "FFFFFFFFFFFFFFFF");
}

TEST(Hex, DigitValuesOfEveryCharacter) {
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const bool digit =
        (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    EXPECT_EQ(HexValue(ch) >= 0, digit) << c;
  }
  for (unsigned n = 0; n < 16; ++n) {
    EXPECT_EQ(HexValue(HexDigit(n)), static_cast<int>(n));
    EXPECT_EQ(HexValue(HexDigit(n, HexCase::Lower)), static_cast<int>(n));
  }
}

}  // namespace
}  // namespace kit
