/*
 * Checks the SQL translation and the stored date-time text through the public functions, mostly
 * with tables of inputs and expected results. INSERT rewriting and exec parsing are both reached
 * through TranslateSql. The table loops add the input to the failure message, so a broken row can
 * be found by its text.
 */
#include "kit/ado/SqlDialect.h"

#include <gtest/gtest.h>

namespace kit::ado {
namespace {

// Inputs with INSERT inside strings, comments or quoted names must come back unchanged. The lone
// INSERT makes the search for a target name run to the end of the tokens.
TEST(SqlDialectTest, InsertGainsIntoOnlyWhereItIsAStatement) {
  const std::pair<const char*, const char*> cases[] = {
      {" INSERT T (A) VALUES (1)", " INSERT INTO T (A) VALUES (1)"},
      {"insert [Mi Tabla] values (1)", "insert INTO [Mi Tabla] values (1)"},
      {"INSERT INTO T VALUES (1)", "INSERT INTO T VALUES (1)"},
      {"INSERT OR REPLACE INTO T VALUES (1)", "INSERT OR REPLACE INTO T VALUES (1)"},
      {"INSERT /* c */ T VALUES ('INSERT X')", "INSERT INTO /* c */ T VALUES ('INSERT X')"},
      {"select 'INSERT T (A)' -- INSERT T\n", "select 'INSERT T (A)' -- INSERT T\n"},
      {"select [INSERT] from \"INSERT T\"", "select [INSERT] from \"INSERT T\""},
      {"INSERT", "INSERT"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TranslateSql(in).sql, out) << in;
}

TEST(SqlDialectTest, ExecBecomesACallWithBoundArguments) {
  auto t = TranslateSql("exec CorreccionConceptosSegunGanancias 57, 101, 102, 103, 104");
  ASSERT_TRUE(t.call);
  EXPECT_EQ(t.call->name, "CorreccionConceptosSegunGanancias");
  ASSERT_EQ(t.call->args.size(), 5u);
  EXPECT_EQ(t.call->args[0].ToInt32(), 57);
  EXPECT_EQ(t.call->args[4].ToInt32(), 104);

  // Packs a leading comment, a bracketed schema, a doubled quote, a sign, an N prefix and a final
  // semicolon into one call. The semicolon inside the string must stay data.
  t = TranslateSql("  -- nota\n EXECUTE [dbo].[Proc] 'it''s; DROP TABLE X', -1.5, NULL, N'ñ';");
  ASSERT_TRUE(t.call);
  EXPECT_EQ(t.call->name, "Proc");
  ASSERT_EQ(t.call->args.size(), 4u);
  EXPECT_EQ(t.call->args[0].ToString(), "it's; DROP TABLE X");
  EXPECT_EQ(t.call->args[1].ToDouble(), -1.5);
  EXPECT_TRUE(t.call->args[2].IsNull());
  EXPECT_EQ(t.call->args[3].ToString(), "ñ");

  t = TranslateSql("exec Solo");
  ASSERT_TRUE(t.call);
  EXPECT_TRUE(t.call->args.empty());
}

TEST(SqlDialectTest, ExecRefusesWhatIsNotALiteral) {
  // Each input breaks one rule of the call grammar, such as a second statement, a variable, a
  // missing comma or an unclosed string.
  for (const char* sql : {"exec P 1; delete from T", "exec P @x = 1", "exec P (select 1)",
                          "exec P 1 2", "exec P 'open", "exec", "exec P 1,"}) {
    EXPECT_THROW(TranslateSql(sql), EOleException) << sql;
  }
}

TEST(SqlDialectTest, StoredDateTimes) {
  const struct {
    const char* text;
    bool ok;
    TDateTime value;
  } cases[] = {
      {"20121201", true, EncodeDate(2012, 12, 1)},
      {"20121227 18:30", true, EncodeDateTime(2012, 12, 27, 18, 30, 0, 0)},
      {"20121227 18:30:05.250", true, EncodeDateTime(2012, 12, 27, 18, 30, 5, 250)},
      {"2012-12-27T18:30:05", true, EncodeDateTime(2012, 12, 27, 18, 30, 5, 0)},
      {"20121232", false, 0},
      {"2012120", false, 0},
      {"20121227 25:00", false, 0},
      {"20121227x", false, 0},
  };
  for (const auto& c : cases) {
    TDateTime v = 0;
    EXPECT_EQ(TryParseStoredDateTime(c.text, v), c.ok) << c.text;
    // A refused text leaves `v` untouched, so there is no value to compare.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  EXPECT_EQ(FormatStoredDateTime(EncodeDate(2012, 12, 1)), "20121201");
  EXPECT_EQ(FormatStoredDateTime(EncodeDateTime(2012, 12, 27, 18, 30, 5, 250)),
            "20121227 18:30:05.250");
}

}  // namespace
}  // namespace kit::ado
