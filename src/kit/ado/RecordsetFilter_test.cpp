#include "kit/ado/RecordsetFilter.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/sys/DateUtils.h"
#include "kit/sys/Exceptions.h"

namespace kit::ado {
namespace {

// ID, NAME, AMOUNT (currency), WHEN (date), ACTIVE, NOTE (nullable), [FULL NAME].
Recordset People() {
  Recordset rs;
  rs.Fields().Append("ID", adInteger);
  rs.Fields().Append("NAME", adVarWChar, 30);
  rs.Fields().Append("AMOUNT", adCurrency);
  rs.Fields().Append("WHEN", adDBTimeStamp);
  rs.Fields().Append("ACTIVE", adBoolean);
  rs.Fields().Append("NOTE", adVarWChar, 30, adFldIsNullable);
  rs.Fields().Append("FULL NAME", adVarWChar, 30);
  rs.Fields().Append("RATE", adDouble);
  rs.Open();
  struct {
    int id;
    const char* name;
    const char* amount;
    int day;
    bool active;
    const char* note;
    double rate;
  } rows[] = {
      {1, "Smith", "10.50", 1, true, nullptr, 0.5},
      {2, "Smithers", "200", 15, false, "o'neil", 1.25},
      {3, "Jones", "-3.25", 31, true, "", 1e3},
      {4, "jonas", "10.5", 31, false, "x*y", -2},
  };
  for (const auto& r : rows) {
    rs.AppendRow({Variant(r.id), Variant(r.name),
                  Variant::FromCurrency(Currency::FromDouble(std::stod(r.amount))),
                  Variant::FromDate(EncodeDateTime(2012, 12, r.day, r.id, 0, 0, 0)),
                  Variant(r.active), r.note ? Variant(r.note) : Variant::Null(),
                  Variant(std::string(r.name) + " " + std::to_string(r.id)), Variant(r.rate)});
  }
  return rs;
}

TEST(RecordsetFilterTest, CriteriaSelectRows) {
  struct {
    const char* criteria;
    const char* ids;  // the rows shown, or "error" for ADO's 3001
  } cases[] = {
      {"ID = 2", "2"},
      {"id=2", "2"},
      {"ID <> 2", "1 3 4"},
      {"ID < 3", "1 2"},
      {"ID > 3", "4"},
      {"ID <= 2", "1 2"},
      {"ID >= 2", "2 3 4"},
      {"ID = '2'", "2"},        // a quoted number against a number field
      {"NAME = 'smith'", "1"},  // texts compare without regard to case
      {"NAME > 'K'", "1 2"},
      {"NAME LIKE 'Smith*'", "1 2"},
      {"NAME LIKE 'smith%'", "1 2"},
      {"NAME LIKE '*on*'", "3 4"},
      {"NAME LIKE 'Jones'", "3"},
      {"NOTE LIKE 'x*'", "4"},
      {"NOTE = 'o''neil'", "2"},
      {"NOTE = ''", "3"},
      {"NOTE = Null", "1"},
      {"NOTE <> NULL", "2 3 4"},
      {"AMOUNT = 10.5", "1 4"},
      {"AMOUNT = $200", "2"},
      {"AMOUNT < 0", "3"},
      {"RATE >= 1.25", "2 3"},
      {"RATE = 1E3", "3"},
      {"RATE < -1", "4"},
      {"WHEN = #2012-12-31 03:00:00#", "3"},
      {"WHEN >= #12/31/2012#", "3 4"},
      {"WHEN < #2012-12-15#", "1"},
      {"ACTIVE = True", "1 3"},
      {"ACTIVE = 0", "2 4"},
      {"[FULL NAME] = 'Jones 3'", "3"},
      {"ID > 1 AND ID < 4", "2 3"},
      {"ID = 1 OR ID = 4", "1 4"},
      {"ID = 1 AND NAME = 'x' OR ID = 4", "4"},  // (ID = 1 AND NAME = 'x') OR ID = 4
      {"ID = 4 OR ID = 1 AND NAME = 'x'", "4"},
      {"(ID = 1 AND ACTIVE = True) OR (ID = 2 AND ACTIVE = True)", "1"},
      {"(ID = 1 OR ID = 2)", "1 2"},
      {"(ID > 1) AND (ID < 3)", "2"},
      {"((ID = 3))", "3"},
      {"  ID   =   3  ", "3"},
      // Malformed, or what ADO refuses.
      {"ID", "error"},
      {"ID =", "error"},
      {"= 2", "error"},
      {"ID == 2", "error"},
      {"ID = 'x'", "error"},
      {"NOPE = 1", "error"},
      {"NAME = 'open", "error"},
      {"WHEN = #2012-13-01#", "error"},
      {"WHEN = #2012-12-01", "error"},
      {"ID > Null", "error"},
      {"NAME LIKE 'a*b'", "error"},
      {"NAME LIKE '*a'", "error"},
      {"NAME LIKE 5", "error"},
      {"(ID = 1 OR ID = 2) AND NAME = 'Smith'", "error"},
      {"NAME = 'Smith' AND (ID = 1 OR ID = 2)", "error"},
      {"(ID = 1", "error"},
      {"ID = 1)", "error"},
      {"ID = 1 AND", "error"},
      {"ID = 1 OR OR ID = 2", "error"},
      {"[FULL NAME = 'x'", "error"},
      {"ID = 1 ; ID = 2", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.criteria);
    Recordset rs = People();
    std::string ids;
    if (std::string(c.ids) == "error") {
      try {
        rs.SetFilter(Variant(c.criteria));
        ADD_FAILURE() << "accepted";
      } catch (const EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), adErrInvalidArgument);
        EXPECT_STREQ(e.what(),
                     "Arguments are of the wrong type, are out of acceptable range, or are in "
                     "conflict with one another.");
      }
      continue;
    }
    rs.SetFilter(Variant(c.criteria));
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext())
      ids += (ids.empty() ? "" : " ") + std::to_string(rs.Fields(0).AsInteger());
    EXPECT_EQ(ids, c.ids);
  }
}

TEST(RecordsetFilterTest, DeepNestingIsRefused) {
  Recordset rs = People();
  const std::string deep = std::string(200, '(') + "ID = 1" + std::string(200, ')');
  EXPECT_THROW(rs.SetFilter(Variant(deep)), EOleException);
  const std::string fine = std::string(20, '(') + "ID = 1" + std::string(20, ')');
  rs.SetFilter(Variant(fine));
  EXPECT_EQ(rs.RecordCount(), 1);
}

}  // namespace
}  // namespace kit::ado
