// What the providers tell of a field from the database's own catalogue: attributes and the
// BASETABLENAME, BASECOLUMNNAME, ISAUTOINCREMENT and KEYCOLUMN properties.
#include <gtest/gtest.h>

#include "kit/ado/AdoTestSupport.h"
#include "kit/ado/Connection.h"
#include "kit/ado/Query.h"

namespace kit::ado {
namespace {

const char* const kSchema =
    "CREATE TABLE PERSONA (ID INTEGER PRIMARY KEY, CODIGO VARCHAR(10) NOT NULL, "
    "NOTA VARCHAR(20));"
    "CREATE TABLE PAR (A INTEGER NOT NULL, B INTEGER NOT NULL, PRIMARY KEY (A, B));"
    "INSERT INTO PERSONA VALUES (1, 'X', NULL); INSERT INTO PAR VALUES (1, 2);";

const char* const kSql =
    "select P.ID, P.CODIGO, P.NOTA AS COMENTARIO, 1 + 1 AS CALCULO, Q.A, Q.B from PERSONA P, "
    "PAR Q";

struct Expected {
  const char* field;
  FieldAttributeEnum set;    // attributes that must be there
  FieldAttributeEnum unset;  // attributes that must not
  const char* table;         // BASETABLENAME, "" for Null
  const char* column;        // BASECOLUMNNAME; nullptr: not checked
  bool autoinc;
  bool key;  // KEYCOLUMN (and adFldKeyColumn)
};

void Check(Query& q, const Expected& e, bool keys_known) {
  SCOPED_TRACE(e.field);
  Field f = q.FieldByName(e.field);
  EXPECT_EQ(f.Attributes() & e.set, e.set);
  EXPECT_EQ(f.Attributes() & e.unset, 0);
  const Variant table = f.Properties("BASETABLENAME");
  EXPECT_EQ(table.IsNull() ? "" : table.ToString(), e.table);
  const Variant column = f.Properties("BASECOLUMNNAME");
  if (e.column) {
    EXPECT_EQ(column.IsNull() ? "" : column.ToString(), e.column);
  }
  EXPECT_EQ(f.Properties("ISAUTOINCREMENT").ToBool(), e.autoinc);
  if (keys_known) {
    EXPECT_EQ(f.Properties("KEYCOLUMN").ToBool(), e.key);
    EXPECT_EQ((f.Attributes() & adFldKeyColumn) != 0, e.key);
  }
}

TEST(ProviderFieldsTest, SqliteReadsTheCatalogue) {
  kit::test::TempDir dir;
  const std::string path = dir.File("fields.db");
  test::CreateDatabase(path, kSchema);
  Connection db("Provider=SQLite;Data Source=" + path);
  Query q(&db);
  q.SetSQL(kSql);
  q.Open();
  const Expected cases[] = {
      {"ID", 0, adFldUpdatable | adFldUnknownUpdatable, "PERSONA", "ID", true, true},
      {"CODIGO", adFldUpdatable, adFldIsNullable | adFldMayBeNull, "PERSONA", "CODIGO", false,
       false},
      {"COMENTARIO", adFldUpdatable | adFldIsNullable | adFldMayBeNull, 0, "PERSONA", "NOTA", false,
       false},
      {"CALCULO", adFldUnknownUpdatable | adFldIsNullable, adFldUpdatable, "", "", false, false},
      {"A", adFldUpdatable, adFldIsNullable, "PAR", "A", false, true},
      {"B", adFldUpdatable, adFldIsNullable, "PAR", "B", false, true},
  };
  for (const Expected& e : cases) Check(q, e, true);
}

TEST(ProviderFieldsTest, OdbcReadsTheDescriptors) {
  if (std::string(QV_SQLITE_ODBC_DRIVER).empty())
    GTEST_SKIP() << "the SQLite ODBC driver (libsqliteodbc) is not installed";
  kit::test::TempDir dir;
  const std::string path = dir.File("fields.db");
  test::CreateDatabase(path, kSchema);
  Connection db(std::string("Provider=MSDASQL;DRIVER=") + QV_SQLITE_ODBC_DRIVER +
                ";Database=" + path);
  Query q(&db);
  q.SetSQL(kSql);
  q.Open();
  // This driver reports every column nullable and writable, and an alias as the base column's
  // name.
  const Expected cases[] = {
      {"CODIGO", adFldUpdatable, adFldUnknownUpdatable, "PERSONA", "CODIGO", false, false},
      {"COMENTARIO", adFldUpdatable | adFldIsNullable | adFldMayBeNull, adFldUnknownUpdatable,
       "PERSONA", nullptr, false, false},
      {"A", adFldUpdatable, adFldUnknownUpdatable, "PAR", "A", false, false},
      // No base table, but the driver calls it writable.
      {"CALCULO", adFldUpdatable, adFldUnknownUpdatable, "", nullptr, false, false},
  };
  for (const Expected& e : cases) Check(q, e, false);
  // The driver numbers an INTEGER PRIMARY KEY itself: not written.
  Field id = q.FieldByName("ID");
  EXPECT_EQ(id.Properties("ISAUTOINCREMENT").ToBool(), (id.Attributes() & adFldUpdatable) == 0);
}

}  // namespace
}  // namespace kit::ado
