#include "data/uQvDB.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

TEST(SplitText, Pieces) {
  struct Case {
    std::string text;
    std::string separator;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"a;b;c", ";", {"a", "b", "c"}},
      {"a;b\nc", ";", {"a", "b"}},  // the rest after the line feed is dropped
      {"", ";", {}},
      {"a;;b", ";", {"a", "", "b"}},
      {"a;", ";", {"a"}},
      {"12~3", "~", {"12", "3"}},
      {"ab::cd", "::", {"ab", "cd"}},
      {"a;b", "", {"a;b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    kit::StringList list{"kept"};
    SplitText(list, c.text, c.separator);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(list.Lines(), expected);
  }
}

TEST(FormatMessageArgs, FormatsWithUpToTwelvePieces) {
  struct Case {
    std::string message;
    std::string arguments;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"No se encontró %s en %s", "CLIENTE~X", "No se encontró CLIENTE en X"},
      {"No se encontró %s en %s", "CLIENTE", "No se encontró %s en %s"},  // too few
      {"100%% de %s", "", "100%% de %s"},  // no pieces: the pattern fails on %s
      {"100%%", "", "100%"},
      {"%d", "7", "%d"},  // a text is no number
      {"%s-%s-%s-%s-%s-%s-%s-%s-%s-%s-%s-%s", "1~2~3~4~5~6~7~8~9~10~11~12",
       "1-2-3-4-5-6-7-8-9-10-11-12"},
      {"%s", "1~2~3~4~5~6~7~8~9~10~11~12~13", "%s"},  // thirteen pieces
      {"[%s]", "a\nb", "[a]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + " / " + c.arguments);
    std::string message = c.message;
    FormatMessageArgs(message, c.arguments);
    EXPECT_EQ(message, c.result);
  }
}

kit::Variant Dec(const char* text) {
  return kit::Variant::FromDecimal(kit::Decimal::Parse(text));
}

TEST(VariantsEqual, Rules) {
  struct Case {
    const char* name;
    kit::Variant a;
    kit::Variant b;
    bool equal;
  };
  kit::Variant target(5);
  const std::vector<Case> cases = {
      {"Empty Empty", kit::Variant(), kit::Variant(), true},
      {"Empty 0", kit::Variant(), kit::Variant(0), false},
      {"0 Empty", kit::Variant(0), kit::Variant(), false},
      {"Null Null", kit::Variant::Null(), kit::Variant::Null(), true},
      {"Null ''", kit::Variant::Null(), kit::Variant(""), false},
      {"'' Null", kit::Variant(""), kit::Variant::Null(), false},
      {"bytes equal", kit::Variant::FromBytes("ab"), kit::Variant::FromBytes("ab"), true},
      {"bytes differ", kit::Variant::FromBytes("ab"), kit::Variant::FromBytes("ac"), false},
      {"bytes longer", kit::Variant::FromBytes("ab"), kit::Variant::FromBytes("abc"), false},
      {"bytes empty", kit::Variant::FromBytes(""), kit::Variant::FromBytes(""), true},
      {"bytes and text", kit::Variant::FromBytes("ab"), kit::Variant("ab"), false},
      {"decimal 1.50 1.5", Dec("1.50"), Dec("1.5"), true},
      {"decimal 1.5 1.51", Dec("1.5"), Dec("1.51"), false},
      {"decimal and double", Dec("2.5"), kit::Variant(2.5), true},
      {"int and text", kit::Variant(5), kit::Variant("5"), true},
      {"by reference", kit::Variant::ByRef(&target), kit::Variant(5), true},
  };
  for (const Case& c : cases) EXPECT_EQ(VariantsEqual(c.a, c.b), c.equal) << c.name;
}

TEST(DecimalToBcd, KeepsOtherValuesAndReadsDecimals) {
  EXPECT_EQ(DecimalToBcd(kit::Variant("1,5")).ToString(), "1,5");  // only decimals change
  EXPECT_TRUE(DecimalToBcd(kit::Variant::Null()).IsNull());
  const kit::Variant d = DecimalToBcd(Dec("-0012.500"));
  EXPECT_EQ(d.VarType(), kit::varDecimal);
  EXPECT_EQ(d.ToString(), "-12.5");
}

TEST(StrToBcd, DigitsAndErrors) {
  struct Case {
    std::string text;
    std::string result;  // or the error message
    bool overflow = false;
  };
  const std::string seventy(70, '7');
  const std::vector<Case> cases = {
      {"1.50", "1.5"},
      {"-0.050", "-0.05"},
      {"+007", "7"},
      {".5", "0.5"},
      {"-0.000", "0"},
      {"12" + std::string(62, '0') + ".99", "12" + std::string(62, '0')},  // 64 digits: no room
      {"1." + seventy, "1." + std::string(63, '7')},
      {"1" + std::string(64, '0'), "BCD overflow", true},
      {std::string(10, '0') + std::string(64, '9'), std::string(64, '9')},
      {"1,5", "1,5 is not a valid BCD value"},
      {"", " is not a valid BCD value"},
      {"-", "- is not a valid BCD value"},
      {"1e5", "1e5 is not a valid BCD value"},
      {"1.2.3", "1.2.3 is not a valid BCD value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      EXPECT_EQ(StrToBcd(c.text).ToString(), c.result);
    } catch (const EBcdOverflowException& e) {
      EXPECT_TRUE(c.overflow);
      EXPECT_EQ(e.Message(), c.result);
    } catch (const EBcdException& e) {
      EXPECT_FALSE(c.overflow);
      EXPECT_EQ(e.Message(), c.result);
    }
  }
}

}  // namespace
}  // namespace qv
