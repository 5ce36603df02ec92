// The ODBC provider through unixODBC against the SQLite ODBC driver, loaded by its path so no
// odbcinst.ini entry is needed.
#include <gtest/gtest.h>

#include "kit/ado/AdoTestSupport.h"
#include "kit/ado/Connection.h"
#include "kit/ado/Query.h"

namespace kit::ado {
namespace {

class OdbcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(QV_SQLITE_ODBC_DRIVER).empty())
      GTEST_SKIP() << "the SQLite ODBC driver (libsqliteodbc) is not installed";
    test::CreateDatabase(
        path_,
        "CREATE TABLE EMPLEADO (ID INTEGER PRIMARY KEY, NOMBRE VARCHAR(60) NOT NULL, "
        "SUELDO DOUBLE, INGRESO TIMESTAMP, ACTIVO BIT);"
        "INSERT INTO EMPLEADO VALUES (1, 'Fernández, María', 14500.5, "
        "'2005-03-01 08:30:00', 1);"
        "INSERT INTO EMPLEADO VALUES (2, 'Gómez, Juan', NULL, NULL, 0);");
  }

  std::string ConnectionString() const {
    return std::string("Provider=MSDASQL;DRIVER=") + QV_SQLITE_ODBC_DRIVER + ";Database=" + path_;
  }

  int64_t Count(Connection& c) {
    return c.Execute("select count(*) from EMPLEADO")->Fields(0).AsLargeInt();
  }

  kit::test::TempDir dir_;
  std::string path_ = dir_.File("odbc.db");
};

TEST_F(OdbcTest, QueryGivesTypesAndNulls) {
  Connection db(ConnectionString());
  Query q(&db);
  q.SetSQL("select ID, NOMBRE, SUELDO, INGRESO, ACTIVO from EMPLEADO order by ID");
  q.Open();
  EXPECT_EQ(db.ProviderName(), "MSDASQL");
  ASSERT_EQ(q.RecordCount(), 2);
  EXPECT_EQ(q.FieldByName("ID").Type(), adInteger);
  EXPECT_EQ(q.FieldByName("SUELDO").Type(), adDouble);
  EXPECT_EQ(q.FieldByName("INGRESO").Type(), adDBTimeStamp);
  EXPECT_EQ(q.FieldByName("ID").AsInteger(), 1);
  EXPECT_EQ(q.FieldByName("NOMBRE").AsString(), "Fernández, María");
  EXPECT_EQ(q.FieldByName("SUELDO").AsFloat(), 14500.5);
  EXPECT_EQ(q.FieldByName("INGRESO").Value().VarType(), varDate);
  EXPECT_EQ(q.FieldByName("INGRESO").AsDateTime(), EncodeDateTime(2005, 3, 1, 8, 30, 0, 0));
  q.Next();
  EXPECT_TRUE(q.FieldByName("SUELDO").IsNull());
  EXPECT_TRUE(q.FieldByName("INGRESO").IsNull());
  EXPECT_EQ(q.FieldByName("NOMBRE").AsString(), "Gómez, Juan");
}

// The descriptors carry no key: KEYCOLUMN comes from the primary key the catalogue gives.
TEST_F(OdbcTest, KeyColumnsComeFromTheCatalogue) {
  Connection db(ConnectionString());
  db.Open();
  db.Execute(
      "CREATE TABLE PAR (A INTEGER NOT NULL, B INTEGER NOT NULL, C INTEGER, "
      "PRIMARY KEY (A, B))");
  db.Execute("CREATE TABLE SUELTA (X INTEGER)");
  db.Execute("INSERT INTO PAR VALUES (1, 2, 3)");
  db.Execute("INSERT INTO SUELTA VALUES (4)");
  Query q(&db);
  q.SetSQL(
      "select E.ID, E.NOMBRE, P.A, P.B, P.C, S.X, 1 + 1 AS CALCULO from EMPLEADO E, PAR P, "
      "SUELTA S");
  q.Open();
  const struct {
    const char* field;
    bool key;
  } cases[] = {{"ID", true}, {"NOMBRE", false}, {"A", true},       {"B", true},
               {"C", false}, {"X", false},      {"CALCULO", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    Field f = q.FieldByName(c.field);
    EXPECT_EQ(f.Properties("KEYCOLUMN").ToBool(), c.key);
    EXPECT_EQ((f.Attributes() & adFldKeyColumn) != 0, c.key);
  }
  EXPECT_EQ(q.FieldByName("C").AsInteger(), 3);
}

TEST_F(OdbcTest, TransactionsCommitAndRollBack) {
  Connection db(ConnectionString());
  db.Open();
  db.BeginTrans();
  int64_t affected = 0;
  db.Execute("insert into EMPLEADO (ID, NOMBRE) values (?, ?)", {Variant(3), Variant("López")},
             &affected);
  EXPECT_EQ(affected, 1);
  EXPECT_EQ(Count(db), 3);
  db.RollbackTrans();
  EXPECT_EQ(Count(db), 2);
  db.BeginTrans();
  db.Execute("insert into EMPLEADO (ID, NOMBRE) values (4, 'Pérez')");
  db.CommitTrans();
  db.Close();
  db.Open();
  EXPECT_EQ(Count(db), 3);
}

// Whatever the driver makes of the read-only hint, nothing a read-only connection runs stays,
// not even what it commits.
TEST_F(OdbcTest, AReadOnlyConnectionsChangesAreRolledBack) {
  {
    Connection reader(ConnectionString());
    reader.SetMode(adModeRead);
    reader.Open();
    for (const char* sql : {"insert into EMPLEADO (ID, NOMBRE) values (3, 'López')",
                            "update EMPLEADO set NOMBRE = 'X'"}) {
      try {
        reader.Execute(sql);
      } catch (const EOleException& e) {
        ADD_FAILURE() << "the driver refused the write itself: " << e.Message();
      }
    }
    EXPECT_EQ(Count(reader), 3);  // it sees its own changes while it runs
    reader.BeginTrans();
    reader.Execute("delete from EMPLEADO");
    reader.CommitTrans();
    EXPECT_EQ(Count(reader), 2);
  }
  Connection db(ConnectionString());
  db.Open();
  EXPECT_EQ(Count(db), 2);
  EXPECT_EQ(db.Execute("select NOMBRE from EMPLEADO where ID = 2")->Fields(0).AsString(),
            "Gómez, Juan");
}

TEST_F(OdbcTest, ErrorsCarryTheDriversMessage) {
  Connection db(ConnectionString());
  db.Open();
  try {
    db.Execute("select * from NO_EXISTE");
    FAIL();
  } catch (const EOleException& e) {
    EXPECT_NE(e.Message().find("no such table"), std::string::npos) << e.Message();
    EXPECT_EQ(e.Source(), "MSDASQL");
  }
  Connection wrong("Provider=MSDASQL;DRIVER=/no/existe/libnada.so;PWD=Secreto1");
  try {
    wrong.Open();
    FAIL();
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Message().find("Secreto1"), std::string::npos) << e.Message();
    EXPECT_FALSE(e.Message().empty());
  }
}

}  // namespace
}  // namespace kit::ado
