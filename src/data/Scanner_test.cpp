#include "data/Scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/UTScannerSQL.h"

namespace qv {
namespace {

using K = TTokenKind;

struct Tok {
  K kind;
  std::string text;
  bool operator==(const Tok&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << TokenKindName(t.kind) << " \"" << t.text << "\"";
}

std::vector<Tok> Kinds(TScanner& s) {
  s.Scan();
  std::vector<Tok> out;
  for (int i = 0; i < s.TokenCount(); ++i) out.push_back({s.Tokens(i)->Kind, s.Tokens(i)->Text});
  return out;
}

std::vector<Tok> ScanSql(const std::string& text) {
  TScannerSQL s(text);
  return Kinds(s);
}

TEST(ScannerSQL, ExampleGivesTheListedTokensAndPositions) {
  TScannerSQL s("Select a.Nombre, 'O''Hara' FROM T1 WHERE x>=0x1F");
  s.Scan();
  struct Expected {
    K kind;
    const char* text;
    int position;
  };
  const Expected expected[] = {
      {K::tkKeyword, "SELECT", 1}, {K::tkSymbol, " ", 7},           {K::tkIdentifier, "a", 8},
      {K::tkSymbol, ".", 9},       {K::tkIdentifier, "Nombre", 10}, {K::tkSymbol, ",", 16},
      {K::tkSymbol, " ", 17},      {K::tkString, "O''Hara", 18},    {K::tkSymbol, " ", 27},
      {K::tkKeyword, "FROM", 28},  {K::tkSymbol, " ", 32},          {K::tkIdentifier, "T1", 33},
      {K::tkSymbol, " ", 35},      {K::tkKeyword, "WHERE", 36},     {K::tkSymbol, " ", 41},
      {K::tkIdentifier, "x", 42},  {K::tkSymbol, ">", 43},          {K::tkSymbol, "=", 44},
      {K::tkHexNumber, "1F", 45},  {K::tkEndOfText, "", 49},
  };
  ASSERT_EQ(s.TokenCount(), static_cast<int>(std::size(expected)));
  for (int i = 0; i < s.TokenCount(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.Tokens(i)->Kind, expected[i].kind);
    EXPECT_EQ(s.Tokens(i)->Text, expected[i].text);
    EXPECT_EQ(s.Tokens(i)->Position, expected[i].position);
    EXPECT_EQ(s.Tokens(i)->Line, 1);
  }
}

TEST(ScannerSQL, EdgeCases) {
  struct Case {
    std::string text;
    std::vector<Tok> tokens;  // without the final end-of-text token
  };
  const Case cases[] = {
      {"", {}},
      {"'It''s'", {{K::tkString, "It''s"}}},
      {"\"abc\"", {{K::tkString, "abc"}}},
      {"\"it's\"", {{K::tkString, "it's"}}},
      {"'abc", {{K::tkUnknown, "abc"}}},
      {"\"abc", {{K::tkUnknown, "abc"}}},
      {"''", {{K::tkString, ""}}},
      {"0x ", {{K::tkHexNumber, ""}, {K::tkSymbol, " "}}},
      {"0xFG", {{K::tkUnknown, "FG"}}},
      {"0X1fz", {{K::tkUnknown, "1fz"}}},
      {"0x1F+", {{K::tkHexNumber, "1F"}, {K::tkSymbol, "+"}}},
      {"$1A", {{K::tkHexNumber, "1A"}}},
      {"$ ", {{K::tkSymbol, "$"}, {K::tkSymbol, " "}}},
      {"$", {{K::tkSymbol, "$"}}},
      {"$G", {{K::tkSymbol, "$"}, {K::tkIdentifier, "G"}}},
      {"007", {{K::tkInteger, "007"}}},
      {"0 ", {{K::tkInteger, "0"}, {K::tkSymbol, " "}}},
      {"0.5", {{K::tkReal, "0.5"}}},
      {"1.", {{K::tkReal, "1."}}},
      {"12.50x", {{K::tkReal, "12.50"}, {K::tkIdentifier, "x"}}},
      {".5", {{K::tkSymbol, "."}, {K::tkInteger, "5"}}},
      {"1e5", {{K::tkInteger, "1"}, {K::tkIdentifier, "e5"}}},
      {"-1", {{K::tkSymbol, "-"}, {K::tkInteger, "1"}}},
      {"_abc", {{K::tkUnknown, "_"}, {K::tkIdentifier, "abc"}}},
      {"a_b9", {{K::tkIdentifier, "a_b9"}}},
      {"A\xC3\x91O",
       {{K::tkIdentifier, "A"},
        {K::tkUnknown, "\xC3"},
        {K::tkUnknown, "\x91"},
        {K::tkIdentifier, "O"}}},
      {"select", {{K::tkKeyword, "SELECT"}}},
      {"SELECT", {{K::tkKeyword, "SELECT"}}},
      {"SeLeCt", {{K::tkKeyword, "SELECT"}}},
      {"Selection", {{K::tkIdentifier, "Selection"}}},
      {"#tmp", {{K::tkSymbol, "#"}, {K::tkIdentifier, "tmp"}}},
      {"@p", {{K::tkSymbol, "@"}, {K::tkIdentifier, "p"}}},
      {"<=", {{K::tkSymbol, "<"}, {K::tkSymbol, "="}}},
      {"a\tb\r\n",
       {{K::tkIdentifier, "a"},
        {K::tkSymbol, "\t"},
        {K::tkIdentifier, "b"},
        {K::tkSymbol, "\r"},
        {K::tkSymbol, "\n"}}},
      {"a&b|c",
       {{K::tkIdentifier, "a"},
        {K::tkUnknown, "&"},
        {K::tkIdentifier, "b"},
        {K::tkUnknown, "|"},
        {K::tkIdentifier, "c"}}},
      {std::string("x\0y", 3),
       {{K::tkIdentifier, "x"}, {K::tkUnknown, std::string(1, '\0')}, {K::tkIdentifier, "y"}}},
      {std::string("'a\0b'", 5),
       {{K::tkUnknown, "a"},
        {K::tkUnknown, std::string(1, '\0')},
        {K::tkIdentifier, "b"},
        {K::tkUnknown, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto expected = c.tokens;
    expected.push_back({K::tkEndOfText, ""});
    EXPECT_EQ(ScanSql(c.text), expected);
  }
}

TEST(ScannerSQL, EndOfTextComesLastAndOutOfRangeIndexesGiveNull) {
  TScannerSQL s("a b");
  s.Scan();
  ASSERT_EQ(s.TokenCount(), 4);
  EXPECT_EQ(s.Tokens(3)->Kind, K::tkEndOfText);
  EXPECT_EQ(s.Tokens(3)->Position, 4);
  EXPECT_EQ(s.Tokens(-1), nullptr);
  EXPECT_EQ(s.Tokens(s.TokenCount()), nullptr);
  s.Scan();  // a second scan starts over
  EXPECT_EQ(s.TokenCount(), 4);
  EXPECT_EQ(s.Tokens(2)->Text, "b");
}

// The views a caller walks instead of the tokens say what the tokens say.
void ExpectViewsMatchTokens(TScanner& s) {
  s.Scan();
  const std::span<const TTokenView> views = s.ScanViews();
  ASSERT_EQ(static_cast<int>(views.size()), s.TokenCount());
  for (int i = 0; i < s.TokenCount(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(views[i].Kind, s.Tokens(i)->Kind);
    EXPECT_EQ(s.TextOf(views[i]), s.Tokens(i)->Text);
    EXPECT_EQ(views[i].Position, s.Tokens(i)->Position);
  }
}

TEST(ScannerSQL, ViewsMatchTheTokens) {
  for (const char* text :
       {"", "Select a.Nombre, 'O''Hara' FROM T1 WHERE x>=0x1F",
        "shape {sElEcT \"it's\" $1A $ 0xFG 0X1fz 'abc", "A\xC3\x91O _x 1.5 007 Tops"}) {
    SCOPED_TRACE(text);
    TScannerSQL s(text);
    ExpectViewsMatchTokens(s);
  }
}

TEST(ScannerSQL, PresetHas27DelimitersAnd61DistinctKeywords) {
  EXPECT_EQ(TScannerSQL::SqlDelimiters().size(), 27u);
  EXPECT_EQ(TScannerSQL::SqlKeywords().Count(), 62);
  TScannerSQL s("");
  EXPECT_EQ(s.Keywords().Count(), 61);
  EXPECT_TRUE(s.Keywords().Sorted());
  for (const char* word : {"compute", "Top", "CALC", "sdev", "relate", "shape"})
    EXPECT_TRUE(s.IsKeyword(word)) << word;
  for (const char* word : {"Percent", "Values", "Tops", ""})
    EXPECT_FALSE(s.IsKeyword(word)) << word;
}

// A scanner with blanks outside the delimiters and a comment start.
struct PlainScanner : ::testing::Test {
  TMyStringList keywords{"begin", "end"};
};

TEST_F(PlainScanner, SkipsBlanksAndReadsComments) {
  TScanner s("begin x -- note here  \r\nend - y --tail", ";+", keywords);
  s.CommentStart = "--";
  EXPECT_EQ(Kinds(s), (std::vector<Tok>{{K::tkKeyword, "BEGIN"},
                                        {K::tkIdentifier, "x"},
                                        {K::tkComment, "note here"},
                                        {K::tkKeyword, "END"},
                                        {K::tkSymbol, "-"},
                                        {K::tkIdentifier, "y"},
                                        {K::tkComment, "tail"},
                                        {K::tkEndOfText, ""}}));
  EXPECT_EQ(s.Tokens(1)->Position, 7);
}

TEST_F(PlainScanner, SettingsChangeWhatWordsBecome) {
  TScanner s("Begin x $ $", "", keywords);
  s.CaseSensitive = true;
  s.AllowIdentifiers = false;
  int seen = 0;
  s.OnToken = [&seen](TScanner&, TToken& token) {
    ++seen;
    if (token.Text == "x") token.Text = "y";
  };
  EXPECT_EQ(Kinds(s), (std::vector<Tok>{{K::tkUnknown, "Begin"},
                                        {K::tkUnknown, "y"},
                                        {K::tkUnknown, "$ "},
                                        {K::tkUnknown, "$"},
                                        {K::tkEndOfText, ""}}));
  EXPECT_EQ(seen, 5);
}

TEST_F(PlainScanner, ViewsMatchTheTokensUnderEverySetting) {
  for (bool case_sensitive : {false, true}) {
    for (bool identifiers : {false, true}) {
      SCOPED_TRACE(testing::Message() << case_sensitive << identifiers);
      TScanner s("begin BEGIN Begin x -- note here  \r\nend - y $ $G --tail", ";+", keywords);
      s.CommentStart = "--";
      s.CaseSensitive = case_sensitive;
      s.AllowIdentifiers = identifiers;
      ExpectViewsMatchTokens(s);
    }
  }
}

TEST(MyStringList, AssignTakesOverASortedListAndSortsAnyOther) {
  TMyStringList sorted;
  sorted.SetSorted(true);
  TMyStringList unsorted{"b", "A", "c", "a"};
  sorted.Assign(unsorted);
  EXPECT_EQ(sorted.Items(), (std::vector<std::string>{"A", "b", "c"}));

  TMyStringList source;
  source.SetSorted(true);
  for (const char* s : {"z", "m", "a"}) source.Add(s);
  TMyStringList target;
  target.SetSorted(true);
  target.Assign(source);
  EXPECT_EQ(target.Items(), (std::vector<std::string>{"a", "m", "z"}));
  EXPECT_FALSE(target.SortSuppressed);
  EXPECT_EQ(target.Add("b"), 1);
  EXPECT_EQ(target.Add("B"), -1);
}

}  // namespace
}  // namespace qv
