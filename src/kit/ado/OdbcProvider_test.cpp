// The ODBC provider through unixODBC against the SQLite ODBC driver, loaded by its path so no
// odbcinst.ini entry is needed.
#include <gtest/gtest.h>

#include "kit/ado/AdoTestSupport.h"
#include "kit/ado/Connection.h"
#include "kit/ado/OdbcProvider.h"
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

// Over ODBC the rows to compare are the recordset's, packed: each reads as the recordset does,
// and rows whose values differ differ in their bytes.
TEST_F(OdbcTest, PackedRowsAreTheRecordsets) {
  Connection db(ConnectionString());
  db.Open();
  const std::string sql = "select ID, NOMBRE, SUELDO, INGRESO, ACTIVO from EMPLEADO where ID > ?";
  const RecordsetPtr recordset = db.Execute(sql, {Variant(0)});
  const PackedRowsPtr packed = db.ExecuteRows(sql, {Variant(0)});
  ASSERT_TRUE(packed);
  ASSERT_EQ(packed->Count(), 2u);
  EXPECT_EQ(packed->Names()[1], "NOMBRE");
  for (size_t r = 0; r < packed->Count(); ++r) {
    for (int c = 0; c < recordset->FieldCount(); ++c) {
      const Variant& expected = recordset->Rows()[r].Values[c];
      EXPECT_EQ(packed->Value(r, c).VarType(), expected.VarType()) << r << ", " << c;
      EXPECT_EQ(packed->Text(r, c), VarToStr(expected)) << r << ", " << c;
    }
  }
  db.Execute("UPDATE EMPLEADO SET SUELDO = 14500.7 WHERE ID = 1");
  const PackedRowsPtr after = db.ExecuteRows(sql, {Variant(0)});
  EXPECT_NE(after->Bytes(0), packed->Bytes(0));
  EXPECT_EQ(after->Bytes(1), packed->Bytes(1));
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

// A commit in the text would make the read-only session's changes stay: it is refused before
// the driver sees any of it.
TEST_F(OdbcTest, AReadOnlyConnectionRefusesToEndItsTransaction) {
  {
    Connection reader(ConnectionString());
    reader.SetMode(adModeRead);
    reader.Open();
    reader.Execute("delete from EMPLEADO");
    for (const char* sql :
         {"commit", " COMMIT;", "end transaction", "delete from EMPLEADO; commit"}) {
      try {
        reader.Execute(sql);
        ADD_FAILURE() << "ran: " << sql;
      } catch (const EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), DB_SEC_E_PERMISSIONDENIED) << sql << ": " << e.Message();
        EXPECT_NE(e.Message().find("solo lectura"), std::string::npos) << e.Message();
      }
    }
    reader.Execute("select 'commit' as \"rollback\" -- commit");  // only words of SQL count
  }
  Connection db(ConnectionString());
  db.Open();
  EXPECT_EQ(Count(db), 2);
}

struct ControlCase {
  const char* sql;
  const char* refused;  // empty: allowed
};

const ControlCase kControlCases[] = {
    {"COMMIT", "COMMIT"},
    {"delete from T;commit", "commit"},
    {"delete from T\n\tCoMmIt TRAN", "CoMmIt"},
    {"ROLLBACK TRANSACTION", "ROLLBACK"},
    {"begin tran; delete from T", "begin tran"},
    {"BEGIN /* x */ TRANSACTION", "BEGIN TRANSACTION"},
    {"BEGIN DISTRIBUTED TRANSACTION", "BEGIN DISTRIBUTED"},
    {"SAVE TRAN s1", "SAVE TRAN"},
    {"SAVEPOINT s1", "SAVEPOINT"},
    {"START TRANSACTION READ WRITE", "START TRANSACTION"},
    {"SET TRANSACTION READ WRITE", "READ WRITE"},
    {"end", "end"},
    {"delete from T; END;", "END"},
    {"abort", "abort"},
    {"SET IMPLICIT_TRANSACTIONS OFF; delete from T", "IMPLICIT_TRANSACTIONS"},
    {"set autocommit = 1", "autocommit"},
    {"EXEC ('COM' + 'MIT')", "EXEC ("},
    {"execute(@sql)", "execute ("},
    {"exec sys.sp_executesql N'COMMIT'", "sp_executesql"},
    {"exec [sp_executesql] N'COMMIT'", "[sp_executesql]"},
    // A line comment with a quote in it does not hide the next line.
    {"select 1 -- it's\ncommit\n-- '", "commit"},
    {"select 1 /* ' */ commit", "commit"},
    // Words inside strings, quoted names and comments are not SQL.
    {"select 'COMMIT', N'rollback' from T", ""},
    {"select [commit], \"rollback\" from T", ""},
    {"select 1 -- commit", ""},
    {"select 1 /* begin tran */", ""},
    {"select * from T where ESTADO = 'END'", ""},
    {"SET TRANSACTION ISOLATION LEVEL READ COMMITTED", ""},
    {"IF 1 = 1 BEGIN SELECT 1 END", ""},
    {"select CASE WHEN A > 0 THEN 1 END from T", ""},
    {"exec CorreccionConceptosSegunGanancias 57, 101, 102, 103, 104", ""},
    {"select @@TRANCOUNT, COMMITTED, SAVED from T", ""},
};

TEST(OdbcReadOnly, TransactionControlIsFoundByTheWordsOfSql) {
  for (const auto& c : kControlCases) EXPECT_EQ(TransactionControl(c.sql), c.refused) << c.sql;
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

// What SQL Server sends through the FreeTDS driver for each kind of failure, and the exception
// SQL Server's OLE DB provider raised for it.
struct ServerFailure {
  const char* what;
  OdbcDiagRecord record;
  uint32_t code;
  const char* message;
};

const ServerFailure kServerFailures[] = {
    {"duplicate key in a unique index",
     {"23000", 2601,
      "[FreeTDS][SQL Server]Cannot insert duplicate key row in object 'dbo.CONCEPTO' with unique "
      "index 'IX_CONCEPTO_CODIGO'. The duplicate key value is (101)."},
     0x80040E2F,
     "Cannot insert duplicate key row in object 'dbo.CONCEPTO' with unique index "
     "'IX_CONCEPTO_CODIGO'. The duplicate key value is (101)."},
    {"primary key",
     {"23000", 2627,
      "[FreeTDS][SQL Server]Violation of PRIMARY KEY constraint 'PK_AUDITORIA'. Cannot insert "
      "duplicate key in object 'dbo.AUDITORIA_INTERNA_PROCESO'. The duplicate key value is (7)."},
     0x80040E2F,
     "Violation of PRIMARY KEY constraint 'PK_AUDITORIA'. Cannot insert duplicate key in object "
     "'dbo.AUDITORIA_INTERNA_PROCESO'. The duplicate key value is (7)."},
    {"NULL into NOT NULL",
     {"23000", 515,
      "[FreeTDS][SQL Server]Cannot insert the value NULL into column 'NOMBRE', table "
      "'Empresa.dbo.CONCEPTO'; column does not allow nulls. INSERT fails."},
     0x80040E2F,
     "Cannot insert the value NULL into column 'NOMBRE', table 'Empresa.dbo.CONCEPTO'; column does "
     "not allow nulls. INSERT fails."},
    {"foreign key, under another driver's SQLSTATE",
     {"HY000", 547,
      "[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]The INSERT statement conflicted with "
      "the FOREIGN KEY constraint \"FK_LINEA_DATO_FIJO\"."},
     0x80040E2F,
     "The INSERT statement conflicted with the FOREIGN KEY constraint \"FK_LINEA_DATO_FIJO\"."},
    {"syntax",
     {"42000", 102, "[FreeTDS][SQL Server]Incorrect syntax near 'FORM'."},
     0x80040E14,
     "Incorrect syntax near 'FORM'."},
    {"invalid object",
     {"42S02", 208, "[FreeTDS][SQL Server]Invalid object name 'NO_EXISTE'."},
     0x80040E14,
     "Invalid object name 'NO_EXISTE'."},
    {"invalid column, ODBC 2 state",
     {"S0022", 0, "[FreeTDS][SQL Server]Invalid column name 'SUELDO_X'."},
     0x80040E14,
     "Invalid column name 'SUELDO_X'."},
    {"out-of-range datetime",
     {"22007", 242,
      "[FreeTDS][SQL Server]The conversion of a varchar data type to a datetime data type resulted "
      "in an out-of-range value."},
     0x80040E07,
     "The conversion of a varchar data type to a datetime data type resulted in an out-of-range "
     "value."},
    {"numeric out of range",
     {"22003", 0, "[FreeTDS][SQL Server]Arithmetic overflow error converting numeric to int."},
     0x80040E07,
     "Arithmetic overflow error converting numeric to int."},
    {"log-in",
     {"28000", 18456, "[FreeTDS][SQL Server]Login failed for user 'sa'."},
     0x80004005,
     "Login failed for user 'sa'."},
    {"network",
     {"08S01", 20009,
      "[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable or does not exist"},
     0x80004005,
     "Unable to connect: Adaptive Server is unavailable or does not exist"},
    {"deadlock",
     {"40001", 1205,
      "[FreeTDS][SQL Server]Transaction (Process ID 53) was deadlocked on lock resources with "
      "another process and has been chosen as the deadlock victim. Rerun the transaction."},
     0x80004005,
     "Transaction (Process ID 53) was deadlocked on lock resources with another process and has "
     "been chosen as the deadlock victim. Rerun the transaction."},
};

EOleException RaisedFor(const std::vector<OdbcDiagRecord>& records, bool sql_server) {
  try {
    RaiseOdbcError(records, "SQLOLEDB.1", sql_server);
  } catch (const EOleException& e) {
    return e;
  }
  ADD_FAILURE() << "nothing raised";
  return EOleException("", 0, "");
}

TEST(OdbcSqlServerErrors, RaisedAsSqlServersOleDbProviderDid) {
  for (const auto& f : kServerFailures) {
    SCOPED_TRACE(f.what);
    const EOleException e = RaisedFor({f.record}, true);
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), f.code);
    EXPECT_EQ(e.Source(), "Microsoft OLE DB Provider for SQL Server");
    EXPECT_EQ(e.Message(), f.message);
  }
}

// A procedure's PRINT arrives before the failure and "The statement has been terminated." after
// it: the exception is the failure's.
TEST(OdbcSqlServerErrors, TheFailureIsTheFirstErrorRecord) {
  const EOleException e =
      RaisedFor({{"01000", 0, "[FreeTDS][SQL Server]Procesando liquidación 12"},
                 kServerFailures[0].record,
                 {"01000", 3621, "[FreeTDS][SQL Server]The statement has been terminated."}},
                true);
  EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80040E2Fu);
  EXPECT_EQ(e.Message(), kServerFailures[0].message);
}

// Another database behind ODBC keeps the provider's name and the driver's whole diagnostics.
TEST(OdbcSqlServerErrors, AnotherServerIsNotClaimed) {
  const EOleException e = RaisedFor({kServerFailures[0].record, {"01000", 0, "[x]segunda"}}, false);
  EXPECT_EQ(e.Source(), "SQLOLEDB.1");
  EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80040E2Fu);
  EXPECT_EQ(e.Message(), std::string(kServerFailures[0].record.Message) + "\n[x]segunda");
  EXPECT_EQ(RaisedFor({}, true).Message(), "Error de ODBC sin diagnóstico.");
}

}  // namespace
}  // namespace kit::ado
