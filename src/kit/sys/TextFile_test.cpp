#include "kit/sys/TextFile.h"

#include <gtest/gtest.h>

#include "kit/sys/Exceptions.h"
#include "kit/sys/TestSupport.h"

namespace kit {
namespace {

TEST(TextFileTest, Utf8Validation) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"año €", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC3", false},              // cut short
      {"a\xF1o", false},            // Windows-1252 ñ
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\x80", false},
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(IsValidUtf8(bytes), valid) << bytes;
}

TEST(TextFileTest, Cp1252Decoding) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\xF1o", "año"},
      {"\xC9\xE1\xD1", "ÉáÑ"},
      {"\x80 \x85 \x99 \x9F", "€ … ™ Ÿ"},
      {"\x81\x8D", "\xC2\x81\xC2\x8D"},  // undefined bytes keep their code point
      {"\xFF", "ÿ"},
      {"abc", "abc"},
  };
  for (const auto& [cp1252, utf8] : cases) EXPECT_EQ(Cp1252ToUtf8(cp1252), utf8);
  EXPECT_EQ(DecodeText("\xEF\xBB\xBF"
                       "año"),
            "año");
  EXPECT_EQ(DecodeText("año"), "año");
  EXPECT_EQ(DecodeText("a\xF1o"), "año");
  // One foreign byte makes the whole text Windows-1252.
  EXPECT_EQ(DecodeText("ñ\xF1"), "Ã±ñ");
}

TEST(TextFileTest, LinesEndWithCrLf) {
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd\r\n"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("\n\n"), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(SplitLines(""), std::vector<std::string>{});
  EXPECT_EQ(JoinLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
  EXPECT_EQ(JoinLines({}), "");
}

}  // namespace
}  // namespace kit
