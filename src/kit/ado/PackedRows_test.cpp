// Packed rows against the recordset of the same query: every value reads alike, and equal
// bytes mean equal values.
#include <gtest/gtest.h>

#include "kit/ado/AdoTestSupport.h"
#include "kit/ado/Connection.h"

namespace kit::ado {
namespace {

// One column per kind of cell the embedded provider reads (the declared types give SQLite's
// affinity too: UNIQUEIDENTIFIER is read as text but keeps numbers as numbers), and one row per
// kind of stored value, each put into every column.
constexpr const char* kColumns[] = {
    "I INT",   "S SMALLINT",    "Y TINYINT", "B BIGINT",           "F BIT",
    "R REAL",  "D FLOAT",       "M MONEY",   "N DECIMAL(19, 4)",   "T DATETIME",
    "DT DATE", "V VARCHAR(20)", "X TEXT",    "G UNIQUEIDENTIFIER", "BL BLOB",
    "U"};
constexpr const char* kValues[] = {"5",
                                   "2.5",
                                   "0.5",
                                   "-0.75",
                                   "5000000000",
                                   "70000",
                                   "300",
                                   "-1",
                                   "20121201",
                                   "'20121201'",
                                   "'2012-12-01 10:30:00'",
                                   "'abc'",
                                   "'1.50'",
                                   "x'00ff'",
                                   "x''",
                                   "''",
                                   "NULL",
                                   "'a' || char(0) || 'b'",
                                   "x'31003200'",
                                   "1e10",
                                   "'5' || char(0) || 'x'",
                                   "30.0"};

// In either encoding of a database's texts.
class PackedRowsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::string create = std::string("PRAGMA encoding = '") + GetParam() + "';";
    create += "CREATE TABLE T (K INTEGER PRIMARY KEY";
    for (const char* column : kColumns) create += std::string(", ") + column;
    create += ");";
    for (const char* value : kValues) {
      create += "INSERT INTO T VALUES (NULL";
      for (size_t i = 0; i < std::size(kColumns); ++i) create += std::string(", ") + value;
      create += ");";
    }
    test::CreateDatabase(path_, create);
    db_.Open("Provider=SQLite;Data Source=" + path_);
  }

  kit::test::TempDir dir_;
  std::string path_ = dir_.File("packed.db");
  Connection db_;
};

TEST_P(PackedRowsTest, EveryValueReadsAsTheRecordsetReadsIt) {
  const std::string sql = "select * from T where K > ? order by K";
  const RecordsetPtr recordset = db_.Execute(sql, {Variant(0)});
  const PackedRowsPtr packed = db_.ExecuteRows(sql, {Variant(0)});
  ASSERT_TRUE(packed);
  const std::vector<Row>& rows = recordset->Rows();
  ASSERT_EQ(packed->Count(), rows.size());
  ASSERT_EQ(packed->Names().size(), static_cast<size_t>(recordset->FieldCount()));
  for (size_t r = 0; r < rows.size(); ++r) {
    for (int c = 0; c < recordset->FieldCount(); ++c) {
      SCOPED_TRACE(std::string(kValues[r]) + " in " + packed->Names()[c]);
      const Variant& expected = rows[r].Values[c];
      const Variant value = packed->Value(r, c);
      EXPECT_EQ(value.VarType(), expected.VarType());
      if (expected.VarType() == (varArray | varByte)) {  // bytes have no text
        EXPECT_EQ(value.ToBytes(), expected.ToBytes());
        EXPECT_THROW(packed->Text(r, c), Exception);
        continue;
      }
      EXPECT_EQ(VarToStr(value), VarToStr(expected));
      EXPECT_EQ(packed->Text(r, c), VarToStr(expected));
    }
  }
}

TEST_P(PackedRowsTest, EqualBytesAreEqualValuesAndAStatementWithoutRowsGivesNone) {
  const std::string sql = "select * from T order by K";
  const PackedRowsPtr before = db_.ExecuteRows(sql, {});
  // The same values written again, and one value changed, its text staying the same.
  db_.Execute("UPDATE T SET I = I, V = V WHERE K = 1");
  EXPECT_EQ(db_.ExecuteRows("UPDATE T SET U = '5' WHERE K = 1", {}), nullptr);
  const PackedRowsPtr after = db_.ExecuteRows(sql, {});
  ASSERT_EQ(after->Count(), before->Count());
  EXPECT_NE(after->Bytes(0), before->Bytes(0));
  const int u = static_cast<int>(std::size(kColumns));
  EXPECT_EQ(after->Text(0, u), before->Text(0, u));
  for (size_t r = 1; r < before->Count(); ++r) EXPECT_EQ(after->Bytes(r), before->Bytes(r)) << r;
  // Several statements run as Execute runs them, their first rows packed.
  const PackedRowsPtr batch = db_.ExecuteRows("select 7 as A; select 8 as B", {});
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->Count(), 1u);
  EXPECT_EQ(batch->Names(), std::vector<std::string>{"A"});
  EXPECT_EQ(batch->Text(0, 0), "7");
}

INSTANTIATE_TEST_SUITE_P(Encodings, PackedRowsTest, ::testing::Values("UTF-8", "UTF-16le"));

}  // namespace
}  // namespace kit::ado
