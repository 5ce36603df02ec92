#include "kit/sys/SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "kit/sys/Exceptions.h"
#include "kit/sys/TestSupport.h"

namespace kit {
namespace {

struct FormatCase {
  std::string expected;
  std::function<std::string()> run;
};

TEST(FormatTest, FollowsTheRunTimeLibrary) {
  const int dummy = 0;
  const FormatCase cases[] = {
      {"abc", [] { return Format("%s", "abc"); }},
      {"x=42.", [] { return Format("x=%d.", 42); }},
      {"-5|-005|  -5", [] { return Format("%d|%.3d|%4d", -5, -5, -5); }},
      {"42   |   42", [] { return Format("%-5d|%5d", 42, 42); }},
      {"FF|00FF|FFFFFFFF", [] { return Format("%x|%.4x|%x", 255, 255, -1); }},
      {"FFFFFFFFFFFFFFFF", [] { return Format("%x", int64_t{-1}); }},
      {"4294967295|7", [] { return Format("%u|%u", -1, 7u); }},
      {"18446744073709551615", [] { return Format("%d", UINT64_MAX); }},
      {"File:           /x/app", [] { return Format("%-15s %s", "File:", "/x/app"); }},
      {"100%", [] { return Format("%d%%", 100); }},
      {"b a b", [] { return Format("%1:s %0:s %s", "a", "b"); }},
      {"   42|ab  |ab", [] { return Format("%*d|%-*s|%.*s", 5, 42, 4, "ab", 2, "abcd"); }},
      {"  ab", [] { return Format("%4.2s", "abcd"); }},
      {"X|7", [] { return Format("%S|%D", 'X', 7); }},
      {"ñ  |", [] { return Format("%-4s|", "ñ"); }},  // widths count bytes
      {"1.50|0.13|0.00|1|3",
       [] { return Format("%f|%.2f|%f|%.0f|%.0f", 1.5, 0.125, -0.001, 0.5, 2.5); }},
      {"-2.68", [] { return Format("%.2f", -2.675000001); }},
      {"1,234,567.89|1,000|-12.30",
       [] { return Format("%n|%.0n|%n", 1234567.891, 1000.0, -12.3); }},
      {"1.23450000000000E+003|-1.20E-004", [] { return Format("%e|%.3e", 1234.5, -0.00012); }},
      {"0.5|1234.5|0|0.00001", [] { return Format("%g|%g|%g|%g", 0.5, 1234.5, 0.0, 0.00001); }},
      {"$1,234.50|-$2.00", [] { return Format("%m|%m", 1234.5, -2.0); }},
      {"INF|NAN",
       [] { return Format("%f|%g", std::numeric_limits<double>::infinity(), std::nan("")); }},
      {"no arguments", [] { return Format("no arguments"); }},
      {"std::string", [] { return Format("%s", std::string("std::string")); }},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected);
  EXPECT_EQ(Format("%p", static_cast<const void*>(&dummy)).size(), sizeof(void*) * 2);
}

TEST(FormatTest, RaisesConvertErrorForMissingOrUnfitArguments) {
  const std::function<std::string()> cases[] = {
      [] { return Format("%d", "abc"); }, [] { return Format("%s", 5); },
      [] { return Format("%d %d", 1); },  [] { return Format("%f", 1); },
      [] { return Format("%d", 1.5); },   [] { return Format("tail %"); },
      [] { return Format("%q", 1); },     [] { return Format("%3:s", "a"); },
      [] { return Format("%p", 5); },     [] { return Format("%*d", "x", 5); },
      [] { return Format("%x", 'c'); },   [] { return Format("%s"); },
  };
  for (const auto& run : cases) EXPECT_THROW(run(), EConvertError);
  try {
    Format("Falta %s y %d", "uno");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Format 'Falta %s y %d' invalid or incompatible with argument");
    EXPECT_STREQ(e.ClassName(), "EConvertError");
  }
}

TEST(IntegerTextTest, StrToIntFollowsVal) {
  const std::pair<std::string, int> valid[] = {
      {"42", 42},
      {"  42", 42},
      {"-42", -42},
      {"+7", 7},
      {"$FF", 255},
      {"0x1f", 31},
      {"x10", 16},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"007", 7},
  };
  for (const auto& [text, value] : valid) EXPECT_EQ(StrToInt(text), value) << text;
  for (std::string text : {"", " ", "42 ", "4a", "2147483648", "$100000000", "0x", "--1", "\t1"}) {
    int out = 99;
    EXPECT_FALSE(TryStrToInt(text, out)) << text;
    EXPECT_EQ(out, 99);
    EXPECT_EQ(StrToIntDef(text, -3), -3);
  }
  try {
    StrToInt("4a");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'4a' is not a valid integer value");
  }
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  EXPECT_EQ(IntToStr(-123456789012), "-123456789012");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  EXPECT_EQ(IntToHex(0x2C0A04E4, 8), "2C0A04E4");
  EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFFFFFFFFFF");
}

TEST(TextTest, TrimAndCase) {
  EXPECT_EQ(Trim("\t a b \r\n"), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a \x01"), "  a");
  EXPECT_EQ(Trim(" \t "), "");
  EXPECT_EQ(UpperCase("año é"), "AñO é");
  EXPECT_EQ(LowerCase("AÑO"), "aÑo");
  EXPECT_EQ(AnsiUpperCase("año élan ÿ ß ÷"), "AÑO ÉLAN Ÿ ß ÷");
  EXPECT_EQ(AnsiLowerCase("AÑO ÉLAN Ÿ × €"), "año élan ÿ × €");
  EXPECT_TRUE(SameText("GLOBAL", "global"));
  EXPECT_FALSE(SameText("GLOBAL", "globa"));
  EXPECT_LT(CompareText("a", "B"), 0);
  EXPECT_GT(CompareText("abc", "AB"), 0);
  EXPECT_TRUE(AnsiSameText("Ñandú", "ñANDÚ"));
}

// Names of every length up to three words: spellings SameText finds equal hash alike, and a
// name changed in any one byte (a letter, a digit or a sign) hashes differently.
TEST(TextTest, SameTextHashFollowsSameText) {
  const std::string base = "QVX-branch_07.Norte+Sur-2026";
  for (size_t n = 0; n <= 24; ++n) {
    const std::string name = base.substr(0, n);
    EXPECT_EQ(SameTextHash(name), SameTextHash(UpperCase(name))) << name;
    EXPECT_EQ(SameTextHash(name), SameTextHash(LowerCase(name))) << name;
    for (size_t i = 0; i < n; ++i) {
      std::string other = name;
      other[i] = other[i] == '~' ? '!' : static_cast<char>(other[i] + 1);
      EXPECT_FALSE(SameText(name, other));
      EXPECT_NE(SameTextHash(name), SameTextHash(other)) << name << " / " << other;
    }
  }
  EXPECT_NE(SameTextHash("AB"), SameTextHash(std::string("AB\0", 3)));
  EXPECT_TRUE(SameTextKeyEqual()("Qvx-0001", "qVX-0001"));
  EXPECT_FALSE(SameTextKeyEqual()("Qvx-0001", "Qvx-0002"));
}

TEST(TextTest, StringReplaceAndQuotes) {
  struct Case {
    ReplaceFlags flags;
    std::string expected;
  } cases[] = {
      {{}, "aXb-cx"},
      {{.all = true}, "aXb-c-"},
      {{.ignore_case = true}, "a-bxcx"},
      {{.all = true, .ignore_case = true}, "a-b-c-"},
  };
  for (const auto& c : cases) EXPECT_EQ(StringReplace("aXbxcx", "x", "-", c.flags), c.expected);
  EXPECT_EQ(StringReplace("abc", "", "-", {.all = true}), "abc");
  EXPECT_EQ(StringReplace("ÑandÚ", "ñ", "n", {.all = true, .ignore_case = true}), "nandÚ");
  EXPECT_EQ(QuotedStr("it's"), "'it''s'");
  EXPECT_EQ(AnsiDequotedStr("'it''s' tail", '\''), "it's");
  EXPECT_EQ(AnsiDequotedStr("\" \"", '"'), " ");
  EXPECT_EQ(AnsiDequotedStr("plain", '"'), "plain");
  EXPECT_EQ(AnsiDequotedStr("\"open", '"'), "\"open");
}

TEST(PathTest, NameParts) {
  struct Case {
    std::string path, name, file_path, dir, ext, changed;
  } cases[] = {
      {"/a/b/c.txt", "c.txt", "/a/b/", "/a/b", ".txt", "/a/b/c.log"},
      {"/a.b/c", "c", "/a.b/", "/a.b", "", "/a.b/c.log"},
      {"/x", "x", "/", "/", "", "/x.log"},
      {"c.tar.gz", "c.tar.gz", "", "", ".gz", "c.tar.log"},
      {"dir/", "", "dir/", "dir", "", "dir/.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFilePath(c.path), c.file_path) << c.path;
    EXPECT_EQ(ExtractFileDir(c.path), c.dir) << c.path;
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
    EXPECT_EQ(ChangeFileExt(c.path, ".log"), c.changed) << c.path;
  }
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/"), "/a");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a"), "/a");
}

TEST(PathTest, SystemErrorText) {
  EXPECT_FALSE(SysErrorMessage(ENOENT).empty());
}

}  // namespace
}  // namespace kit
