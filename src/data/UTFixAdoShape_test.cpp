/*
 * Exercises FixShape from the outside, comparing the complete text it returns, so even the blanks
 * that an insertion adds are pinned. Most tests list named input and output pairs that run through
 * one helper, with a fresh rewriter for each command. The size limit is tested only by whether the
 * result is empty. The last test builds random SQL-like text together with the text expected back,
 * so it needs no second implementation of the scanner to compare with.
 */
#include "data/UTFixAdoShape.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

// A new object for each call keeps one case from depending on what an earlier one left behind.
std::string Fix(const std::string& text) {
  return TFixAdoShape().FixShape(text);
}

// The texts are std::string rather than C strings because a case may hold a NUL byte, which would
// cut a C string short.
struct Case {
  const char* name;
  std::string text;
  std::string expected;
};

// EXPECT_EQ lets the remaining cases run after a mismatch, and the trace tells which entry of the
// table it came from.
void ExpectCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Fix(c.text), c.expected) << c.text;
  }
}

// An insertion puts a blank on each side of the filter, in front of the token that ended the
// child. That gives ") }" in the first case and, after the blank already before ORDER, the two
// blanks in "= 0  AND" in the second. A WHERE seen at depth 0 of the child switches the filter
// from "WHERE" to "AND". RELATE c.Id loses "c" and "." in the command, while the inner SELECT
// keeps c.Id.
TEST(FixShape, WorkedExamples) {
  ExpectCases({
      {"one child",
       "SHAPE {SELECT Id, Nombre FROM Clientes} APPEND ({SELECT * FROM Pedidos} RELATE Id TO "
       "IdCliente)",
       "SHAPE {SELECT Id, Nombre FROM Clientes} APPEND ({SELECT * FROM Pedidos WHERE EXISTS "
       "(Select TRICK.Id FROM (SELECT TOP 100 PERCENT Id FROM Clientes)TRICK WHERE "
       "TRICK.Id=Pedidos.IdCliente) } RELATE Id TO IdCliente)"},
      {"parent TOP and ORDER BY, child WHERE and ORDER BY, qualified parent column",
       "SHAPE {SELECT TOP 10 c.Id FROM Clientes c ORDER BY c.Nombre} APPEND ({SELECT * FROM "
       "Pedidos WHERE Anulado = 0 ORDER BY Fecha} RELATE c.Id TO IdCliente)",
       "SHAPE {SELECT TOP 10 c.Id FROM Clientes c ORDER BY c.Nombre} APPEND ({SELECT * FROM "
       "Pedidos WHERE Anulado = 0  AND EXISTS (Select TRICK.Id FROM (SELECT TOP 10 c.Id FROM "
       "Clientes c ORDER BY c.Nombre)TRICK WHERE TRICK.Id=Pedidos.IdCliente) ORDER BY Fecha} "
       "RELATE Id TO IdCliente)"},
  });
}

// In the nested case B gets tag 0 and C gets tag 1. The filter for B is also added to B's stored
// FROM part, so the filter for C carries it along, markers of tag 0 included. The inner RELATE
// closes tag 1 first and the outer one then fills tag 0, which is why markers can only be replaced
// after the walk. Siblings after a comma reuse the parent entry still on top of the stack.
TEST(FixShape, RelationsAndChildren) {
  ExpectCases({
      {"two column pairs",
       "SHAPE {SELECT * FROM A} APPEND ({SELECT * FROM B} RELATE a TO b, a2 TO b2)",
       "SHAPE {SELECT * FROM A} APPEND ({SELECT * FROM B WHERE EXISTS (Select TRICK.a,TRICK.a2 "
       "FROM (SELECT TOP 100 PERCENT a,a2 FROM A)TRICK WHERE TRICK.a=B.b AND TRICK.a2=B.b2) } "
       "RELATE a TO b, a2 TO b2)"},
      {"two children share the parent entry",
       "SHAPE {SELECT * FROM A} APPEND ({SELECT * FROM B} RELATE a TO b), ({SELECT * FROM C} "
       "RELATE a TO c)",
       "SHAPE {SELECT * FROM A} APPEND ({SELECT * FROM B WHERE EXISTS (Select TRICK.a FROM "
       "(SELECT TOP 100 PERCENT a FROM A)TRICK WHERE TRICK.a=B.b) } RELATE a TO b), ({SELECT * "
       "FROM C WHERE EXISTS (Select TRICK.a FROM (SELECT TOP 100 PERCENT a FROM A)TRICK WHERE "
       "TRICK.a=C.c) } RELATE a TO c)"},
      {"nested shape restricts the grandchild through its parent",
       "SHAPE {SELECT * FROM A} APPEND ((SHAPE {SELECT * FROM B} APPEND ({SELECT * FROM C} "
       "RELATE b TO c)) RELATE a TO b2)",
       "SHAPE {SELECT * FROM A} APPEND ((SHAPE {SELECT * FROM B WHERE EXISTS (Select TRICK.a "
       "FROM (SELECT TOP 100 PERCENT a FROM A)TRICK WHERE TRICK.a=B.b2) } APPEND ({SELECT * FROM "
       "C WHERE EXISTS (Select TRICK.b FROM (SELECT TOP 100 PERCENT b FROM B WHERE EXISTS "
       "(Select TRICK.a FROM (SELECT TOP 100 PERCENT a FROM A)TRICK WHERE TRICK.a=B.b2))TRICK "
       "WHERE TRICK.b=C.c) } RELATE b TO c)) RELATE a TO b2)"},
      {"parent TOP n PERCENT keeps only the count",
       "SHAPE {SELECT TOP 10 PERCENT Id FROM A} APPEND ({SELECT * FROM B} RELATE Id TO IdA)",
       "SHAPE {SELECT TOP 10 PERCENT Id FROM A} APPEND ({SELECT * FROM B WHERE EXISTS (Select "
       "TRICK.Id FROM (SELECT TOP 10 Id FROM A)TRICK WHERE TRICK.Id=B.IdA) } RELATE Id TO IdA)"},
      {"child GROUP BY at depth 0 takes the filter, the one in parentheses does not",
       "SHAPE {SELECT * FROM A} APPEND ({SELECT x FROM B WHERE y IN (SELECT y FROM D GROUP BY "
       "y) GROUP BY x} RELATE a TO x)",
       "SHAPE {SELECT * FROM A} APPEND ({SELECT x FROM B WHERE y IN (SELECT y FROM D GROUP BY "
       "y)  AND EXISTS (Select TRICK.a FROM (SELECT TOP 100 PERCENT a FROM A)TRICK WHERE "
       "TRICK.a=B.x) GROUP BY x} RELATE a TO x)"},
      {"nested shape with COMPUTE",
       "SHAPE {SELECT * FROM A} APPEND ((SHAPE {SELECT * FROM B} COMPUTE x BY y) RELATE a TO b)",
       "SHAPE {SELECT * FROM A} APPEND ((SHAPE {SELECT * FROM B WHERE EXISTS (Select TRICK.a FROM "
       "(SELECT TOP 100 PERCENT a FROM A)TRICK WHERE TRICK.a=B.b) } COMPUTE x BY y) RELATE a TO "
       "b)"},
  });
}

// The relation's qualifier comes from the first identifier found after FROM, skipping a
// parenthesised query as a whole, so "(SELECT * FROM T) AS X" gives X. A child column that is
// already qualified keeps its own qualifier in the relation, but loses it in the RELATE clause, so
// P.IdA ends there as IdA.
TEST(FixShape, AliasCases) {
  const std::string head = "SHAPE {SELECT * FROM A} APPEND ({SELECT * FROM ";
  // Covers everything from the inserted blank up to the child column after TO, so the cases differ
  // only in the relation.
  auto filter = [](const std::string& relation) {
    return " WHERE EXISTS (Select TRICK.Id FROM (SELECT TOP 100 PERCENT Id FROM A)TRICK WHERE "
           "TRICK.Id=" +
           relation + ") } RELATE Id TO ";
  };
  ExpectCases({
      {"table", head + "Pedidos} RELATE Id TO IdA)",
       head + "Pedidos" + filter("Pedidos.IdA") + "IdA)"},
      {"table and alias", head + "Pedidos P} RELATE Id TO IdA)",
       head + "Pedidos P" + filter("Pedidos.IdA") + "IdA)"},
      {"derived table AS X", head + "(SELECT * FROM T) AS X} RELATE Id TO IdA)",
       head + "(SELECT * FROM T) AS X" + filter("X.IdA") + "IdA)"},
      {"derived table X", head + "(SELECT * FROM T) X} RELATE Id TO IdA)",
       head + "(SELECT * FROM T) X" + filter("X.IdA") + "IdA)"},
      {"schema-qualified table", head + "dbo.Pedidos} RELATE Id TO IdA)",
       head + "dbo.Pedidos" + filter("dbo.IdA") + "IdA)"},
      {"qualified child column", head + "Pedidos P} RELATE Id TO P.IdA)",
       head + "Pedidos P" + filter("P.IdA") + "IdA)"},
  });
}

// In the second case the parent column is recorded as "<<%0R%>>", while its last token, ">",
// becomes the name after TRICK. Replacing the P marker therefore brings in an R marker. The single
// pass leaves "<<%" behind, so the tag-by-tag passes run from the original text, and the later R
// pass turns the column into "TRICK.>=B.b".
TEST(FixShape, MarkersAreReplacedWhereverTheyStand) {
  ExpectCases({
      {"a marker written in the command",
       "SHAPE {SELECT '<<%0P%>>' FROM A} APPEND ({SELECT * FROM B} RELATE a TO b)",
       "SHAPE {SELECT 'a' FROM A} APPEND ({SELECT * FROM B WHERE EXISTS (Select TRICK.a FROM "
       "(SELECT TOP 100 PERCENT a FROM A)TRICK WHERE TRICK.a=B.b) } RELATE a TO b)"},
      {"a column that is itself a marker is replaced again by a later marker",
       "SHAPE {SELECT * FROM A} APPEND ({SELECT * FROM B} RELATE <<%0R%>> TO b)",
       "SHAPE {SELECT * FROM A} APPEND ({SELECT * FROM B WHERE EXISTS (Select TRICK.> FROM "
       "(SELECT TOP 100 PERCENT TRICK.>=B.b FROM A)TRICK WHERE TRICK.>=B.b) } RELATE > TO b)"},
  });
}

// Every child filter copies the parent's FROM part: a huge parent with many children would
// need more memory than any real command; the rewrite gives up instead.
TEST(FixShape, RewriteThatWouldOutgrowTheMemoryFails) {
  // Siblings, not nested shapes, so each child is charged for one copy of the parent's FROM part,
  // a little over `parent_bytes`.
  auto command = [](size_t parent_bytes, int children) {
    std::string text =
        "SHAPE {SELECT * FROM A WHERE x IN (" + std::string(parent_bytes, '1') + ")} APPEND ";
    // The comma is what sends the walk from a finished relation to the next child.
    for (int i = 0; i < children; ++i)
      text += std::string(i ? ", " : "") + "({SELECT * FROM B} RELATE a TO b)";
    return text;
  };
  // About 100,000 bytes times 20 is 2 MB, well below the limit of 64 MiB (67,108,864 bytes). Only
  // non-emptiness is checked, as the expected text would be just as large.
  EXPECT_NE(Fix(command(100'000, 20)), "");
  // 100,000 times 700 is 70,000,000 bytes, past the limit, so the walk fails before it reaches the
  // last child.
  EXPECT_EQ(Fix(command(100'000, 700)), "");
}

// These walks raise a failure, mostly by reading past the last token, and that discards whatever
// was recorded. The TOP case fails because 2147483648 is one more than an int32_t holds, and the
// COMPUTE case because RELATE finds no tag to fill.
TEST(FixShape, FailuresGiveTheEmptyText) {
  ExpectCases({
      {"no APPEND nor COMPUTE", "SHAPE {SELECT * FROM A}", ""},
      {"child without RELATE", "SHAPE {SELECT * FROM A} APPEND ({SELECT * FROM B})", ""},
      {"RELATE without open tag", "SHAPE {SELECT * FROM A} COMPUTE x RELATE a TO b", ""},
      {"TOP beyond 32 bits",
       "SHAPE {SELECT TOP 2147483648 Id FROM A} APPEND ({SELECT * FROM B} RELATE Id TO IdA)", ""},
      {"parentheses after FROM never close",
       "SHAPE {SELECT * FROM A} APPEND ({SELECT * FROM ((B} RELATE a TO b)", ""},
      {"child column at the end of the text",
       "SHAPE {SELECT * FROM A} APPEND ({SELECT * FROM B} RELATE a TO b", ""},
  });
}

// A step that returns kEnd stops the walk without failing, so the changes recorded so far are
// still applied. "TOP x" stops before any child is reached and only the keywords change. "RELATE a
// b" stops after TRICK.a is noted but before "=" is added, which leaves "WHERE TRICK.a" as the
// whole relation.
TEST(FixShape, WalksThatEndEarlyKeepWhatTheyRecorded) {
  ExpectCases({
      {"largest TOP",
       "SHAPE {SELECT TOP 2147483647 Id FROM A} APPEND ({SELECT * FROM B} "
       "RELATE Id TO IdA)",
       "SHAPE {SELECT TOP 2147483647 Id FROM A} APPEND ({SELECT * FROM B WHERE EXISTS (Select "
       "TRICK.Id FROM (SELECT TOP 2147483647 Id FROM A)TRICK WHERE TRICK.Id=B.IdA) } RELATE Id "
       "TO IdA)"},
      {"TOP without a count",
       "shape {select top x Id from A} append ({select * from B} relate "
       "Id to IdA)",
       "SHAPE {SELECT TOP x Id FROM A} APPEND ({SELECT * FROM B} RELATE Id TO IdA)"},
      {"RELATE without TO", "SHAPE {SELECT * FROM A} APPEND ({SELECT * FROM B} RELATE a b)",
       "SHAPE {SELECT * FROM A} APPEND ({SELECT * FROM B WHERE EXISTS (Select TRICK.a FROM "
       "(SELECT TOP 100 PERCENT a FROM A)TRICK WHERE TRICK.a) } RELATE a b)"},
  });
}

// The first token other than a blank is not SHAPE, so the walk stops at once and only the
// rebuilding from tokens shows.
TEST(FixShape, OtherCommandsComeBackRebuiltFromTheirTokens) {
  ExpectCases({
      {"keywords", "select a from b", "SELECT a FROM b"},
      {"empty", "", ""},
      {"double-quoted string", "select \"abc\"", "SELECT 'abc'"},
      {"dollar hex", "x = $1F", "x = 0x1F"},
      {"doubled quote", "'O''Hara'", "'O''Hara'"},
      {"bytes above 127", "SELECT A\xC3\x91O FROM T", "SELECT A\xC3\x91O FROM T"},
      {"blanks", " \tinsert\r\ninto t values (1.5, 0x0A)",
       " \tINSERT\r\nINTO t values (1.5, 0x0A)"},
      // Where the tokens alone would lose or break something, the text keeps it.
      {"unterminated string", "SELECT 'abc", "SELECT 'abc"},
      {"unterminated double-quoted string", "SELECT \"abc", "SELECT \"abc"},
      {"malformed hex", "WHERE x = 0xFG", "WHERE x = 0xFG"},
      {"single quote inside a double-quoted string", "SELECT \"it's\"", "SELECT 'it''s'"},
      {"single quotes around and inside a double-quoted string", "SELECT \"'a''b'\"",
       "SELECT '''a''''b'''"},
      {"hex written 0X", "x = 0X1f", "x = 0x1f"},
      {"keywords in mixed case between others in capitals", "SELECT a From b WHERE c",
       "SELECT a FROM b WHERE c"},
      {"NUL inside a string", std::string("'a\0b'", 5), std::string("'a\0b'", 5)},
  });
}

// A SQL-like text and the rebuild its tokens must give, built side by side from fragments that a
// separator always keeps apart.
struct Generated {
  std::string text;
  std::string rebuild;
};

// Each fragment is appended to both strings in step: as written to `text`, and as it should come
// back to `rebuild`.
Generated Generate(std::mt19937& rng) {
  static const std::vector<std::string> keywords = {
      "Select", "From",   "Where", "Order", "By",   "Group", "Insert", "Into",   "Update",
      "Set",    "Delete", "And",   "Or",    "Not",  "In",    "Exists", "Append", "Relate",
      "To",     "As",     "Top",   "Count", "Join", "On",    "Shape",  "Compute"};
  // SelectX starts like a keyword but must come back unchanged, as must the word with bytes above
  // 127.
  static const std::vector<std::string> words = {"a",       "Id",      "Nombre", "t1",        "x_y",
                                                 "Pedidos", "SelectX", "Fecha2", "A\xC3\x91O"};
  static const std::string separators = " /:!%#()*+,.-;<=>@[]^{}\t\n\r";
  static const std::vector<std::string> odd = {"_", "&", "|", "?", "~", "\xC3\xA9", "`"};
  // Gives 0 to n - 1; `n` must be at least 1, since 0 - 1 would wrap around.
  auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  auto random_case = [&](std::string s) {
    for (char& c : s)
      if (pick(2))
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      else
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // Single quotes come only as doubled pairs, so they cannot close the string early. Double-quoted
  // strings ask for none, because each quote would be doubled again and the rebuild would differ
  // from the content.
  auto content = [&](bool allow_quote) {
    std::string s;
    for (size_t n = pick(6); n > 0; --n) {
      size_t k = pick(allow_quote ? 5 : 4);
      s += k == 0 ? "x" : k == 1 ? " " : k == 2 ? "\xC3\xB1" : k == 3 ? "," : "''";
    }
    return s;
  };
  Generated g;
  bool blanks_only = true;
  bool after_number = false;
  size_t count = 1 + pick(30);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) {
      std::string sep(1, separators[pick(separators.size())]);
      if (after_number && sep == ".") sep = " ";  // "1." + "0X" would read as a real
      g.text += sep;
      g.rebuild += sep;
    }
    size_t kind = pick(8);
    // Set after the separator was chosen, so the check above sees the kind of the previous
    // fragment.
    after_number = kind == 2;
    // Looks at the text before this fragment but after its separator: blanks in front of SHAPE are
    // skipped by the walk, while a separator such as ":" already rules out a shaping command.
    if (g.text.find_first_not_of(" \t\r\n") != std::string::npos) blanks_only = false;
    switch (kind) {
      case 0: {
        std::string k = keywords[pick(keywords.size())];
        if (blanks_only && k == "Shape") k = "Select";  // not a data-shaping command
        g.text += random_case(k);
        for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        g.rebuild += k;
        break;
      }
      case 1: {
        const std::string& w = words[pick(words.size())];
        g.text += w;
        g.rebuild += w;
        break;
      }
      case 2: {
        std::string n = std::to_string(pick(100000));
        if (pick(2)) n += "." + std::to_string(pick(100));
        g.text += n;
        g.rebuild += n;
        break;
      }
      case 3: {
        std::string digits =
            random_case(std::vector<std::string>{"1F", "0", "abc", "FF00", ""}[pick(5)]);
        // All three prefixes come back as "0x" with the digits in their own case, so "$fF" gives
        // "0xfF". An empty digit run is not written with "$".
        g.text += (pick(2) || digits.empty() ? (pick(2) ? "0x" : "0X") : "$") + digits;
        g.rebuild += "0x" + digits;
        break;
      }
      case 4: {
        std::string s = content(true);
        g.text += "'" + s + "'";
        g.rebuild += "'" + s + "'";
        break;
      }
      case 5: {
        std::string s = content(false);
        g.text += "\"" + s + "\"";
        g.rebuild += "'" + s + "'";
        break;
      }
      case 6: {
        const std::string& o = odd[pick(odd.size())];
        g.text += o;
        g.rebuild += o;
        break;
      }
      default: {
        std::string blanks(1 + pick(3), ' ');
        g.text += blanks;
        g.rebuild += blanks;
      }
    }
  }
  return g;
}

TEST(FixShape, AnyOtherCommandComesBackAsItsTokenRebuild) {
  // The fixed seed repeats the same commands on each run with a given standard library, so a
  // failure can be reproduced.
  std::mt19937 rng(20121231);
  for (int i = 0; i < 3000; ++i) {
    Generated g = Generate(rng);
    ASSERT_EQ(Fix(g.text), g.rebuild) << "text: " << g.text;
  }
}

}  // namespace
}  // namespace qv
