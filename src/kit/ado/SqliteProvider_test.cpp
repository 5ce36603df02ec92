#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "kit/ado/AdoTestSupport.h"
#include "kit/ado/Command.h"
#include "kit/ado/Connection.h"
#include "kit/ado/Query.h"
#include "kit/os/Clock.h"
#include "kit/os/Env.h"
#include "kit/os/testing/FakeEnv.h"

namespace kit::ado {
namespace {

// The wizard's texts, byte for byte.
const char* const kConceptosSql = "select * from concepto order by nro_concepto";
const std::string kDatoFijoSql =
    "select DATO_FIJO.*, TIPO_LIQUIDACION.DESC_TIPO_LIQUIDACION from DATO_FIJO \r\n"
    "join TIPO_LIQUIDACION on DATO_FIJO.TIPO_LIQUIDACION = TIPO_LIQUIDACION.TIPO_LIQUIDACION\r\n"
    "where dato_fijo.PER_LIQUIDACION = '20121201'\r\n"
    "order by per_liquidacion desc";
const char* const kPreviousRunSql =
    "select * from AUDITORIA_INTERNA_PROCESO where NOMBRE_PROCESO = 'CorreccionLiquidacion'";
const char* const kProcedureSql = "exec CorreccionConceptosSegunGanancias 57, 101, 102, 103, 104";
const char* const kAuditSql =
    " INSERT AUDITORIA_INTERNA_PROCESO (NOMBRE_PROCESO, FECHA_PROCESO, TERMINAL, USUARIO, "
    "DETALLE_PROCESO)  VALUES ('CorreccionLiquidacion', GetDate(), 'PC01{RDP-Tcp#5}', 'O''Neil', "
    "'exec CorreccionConceptosSegunGanancias 57, 101, 102, 103, 104' )";

int64_t Count(Connection& c, const std::string& sql) {
  auto rs = c.Execute(sql);
  return rs->Fields(0).AsLargeInt();
}

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const kit::Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no error";
}

class SqliteTest : public ::testing::Test {
 protected:
  test::DemoDatabase demo_;
  Connection db_{demo_.ConnectionString()};
};

TEST_F(SqliteTest, ConceptLookupHasEveryBoundColumn) {
  Query q(&db_);
  q.SetSQL(kConceptosSql);
  q.Open();  // opens the connection too
  EXPECT_TRUE(db_.Connected());
  EXPECT_GE(q.RecordCount(), 40);
  struct Expected {
    const char* name;
    DataTypeEnum type;
    int32_t size;
  };
  const Expected columns[] = {
      {"ID_CONCEPTO", adInteger, 4},
      {"ID_FORMULA", adInteger, 4},
      {"ID_CONCEPTO_INE", adInteger, 4},
      {"TIPO_CONCEPTO", adSmallInt, 2},
      {"NRO_CONCEPTO", adInteger, 4},
      {"DESC_CONCEPTO", adVarChar, 40},
      {"IMP_CONCEPTO", adNumeric, 19},
      {"PORC_CONCEPTO", adNumeric, 19},
      {"APLICABLE_A_TODOS", adChar, 1},
      {"AFECTA_PAGO", adChar, 1},
      {"AFECTA_SIJP", adChar, 1},
      {"AFECTA_SIJP_DTO788", adChar, 1},
      {"AFECTA_RI", adChar, 1},
      {"AFECTA_RI1", adChar, 1},
      {"AFECTA_RI7", adChar, 1},
      {"AFECTA_GANANCIAS", adChar, 1},
      {"AFECTA_MEJOR_SUELDO", adChar, 1},
      {"AFECTA_HABITUAL_SUELDO", adChar, 1},
      {"AJUSTE", adChar, 1},
      {"AFECTA_RI8", adChar, 1},
      {"ANTICIPO_HABER", adChar, 1},
      {"CLASIFICACION_SIJP", adChar, 2},
      {"TIPO_SIJP", adChar, 2},
      {"TIPO_GANANCIAS", adVarChar, 15},
      {"OBSERVACIONES", adVarChar, 1000},
      {"FILLER", adVarChar, 1000},
  };
  for (const auto& c : columns) {
    SCOPED_TRACE(c.name);
    const Field f = q.FieldByName(c.name);
    EXPECT_EQ(f.Type(), c.type);
    EXPECT_EQ(f.DefinedSize(), c.size);
  }
  EXPECT_EQ(q.FieldByName("IMP_CONCEPTO").Precision(), 19);
  EXPECT_EQ(q.FieldByName("ID_CONCEPTO").Properties("BaseTableName").ToString(), "CONCEPTO");
  EXPECT_TRUE(q.FieldByName("ID_CONCEPTO").Properties("ISAUTOINCREMENT").ToBool());
  EXPECT_FALSE(q.FieldByName("NRO_CONCEPTO").Properties("ISAUTOINCREMENT").ToBool());
  // Ordered by number, with the four concepts of the correction among them.
  int last = -1;
  std::vector<int> ids;
  for (q.First(); !q.Eof(); q.Next()) {
    EXPECT_GT(q.FieldByName("NRO_CONCEPTO").AsInteger(), last);
    last = q.FieldByName("NRO_CONCEPTO").AsInteger();
    ids.push_back(q.FieldByName("ID_CONCEPTO").AsInteger());
  }
  for (int id : {101, 102, 103, 104}) EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end());
  EXPECT_EQ(q.FieldByName("DESC_CONCEPTO").Type(), adVarChar);
}

TEST_F(SqliteTest, DatoFijoLookupOffersOnlyDecember2012) {
  Query q(&db_);
  q.SetSQL(kDatoFijoSql);
  q.Open();
  ASSERT_GE(q.RecordCount(), 3);
  for (q.First(); !q.Eof(); q.Next()) {
    const Field period = q.FieldByName("PER_LIQUIDACION");
    EXPECT_EQ(period.Type(), adDBTimeStamp);
    ASSERT_EQ(period.Value().VarType(), varDate);
    EXPECT_EQ(period.AsDateTime(), EncodeDate(2012, 12, 1));
    EXPECT_FALSE(q.FieldByName("DESC_TIPO_LIQUIDACION").AsString().empty());
    EXPECT_FALSE(q.FieldByName("DESC_PAGO").IsNull());
  }
  for (const char* name :
       {"ID_DATO_FIJO", "TIPO_LIQUIDACION", "FECHA_LIQUIDACION", "DESFE_LIQUIDACION",
        "HASFE_LIQUIDACION", "FECHA_PAGO", "FECHA_ULTIMO_DEPOSITO", "PER_ULTIMO_DEPOSITO",
        "ID_BANCO", "ESTADO_DATO_FIJO", "AFECTA_SIJP", "HABILITA_PAGO", "PER_GANANCIAS",
        "ID_MODELO_ASIENTO_SU", "FECHA_CONTABLE", "OBSERVACIONES", "TIPO_PAGO_PREVIRED", "FILLER"})
    EXPECT_GE(q.Recordset()->FieldIndex(name), 0) << name;
  EXPECT_EQ(q.FieldByName("TIPO_LIQUIDACION").Type(), adSmallInt);
  EXPECT_EQ(q.FieldByName("DESC_TIPO_LIQUIDACION").DefinedSize(), 40);
  EXPECT_GT(Count(db_, "select count(*) from DATO_FIJO where PER_LIQUIDACION <> '20121201'"), 0);
}

TEST_F(SqliteTest, CorrectionRunAndAuditRowAsTheWizardSendsThem) {
  Command validation(&db_);
  validation.SetCommandText(kPreviousRunSql);
  EXPECT_EQ(validation.Execute()->RecordCount(), 0);

  db_.Open();
  ASSERT_EQ(db_.BeginTrans(), 1);
  Command proceso(&db_);
  proceso.SetCommandText(kProcedureSql);
  proceso.Execute();
  // The audit row goes through a connection of its own, as the audit writer does.
  {
    Connection audit(demo_.ConnectionString());
    audit.Open();
    Command insert(&audit);
    insert.SetParamCheck(false);
    insert.SetCommandText(kAuditSql);
    int64_t affected = 0;
    insert.Execute(&affected);
    EXPECT_EQ(affected, 1);
  }
  db_.CommitTrans();

  auto previous = validation.Execute();
  ASSERT_EQ(previous->RecordCount(), 1);
  EXPECT_EQ(previous->FieldByName("USUARIO").AsString(), "O'Neil");
  EXPECT_EQ(previous->FieldByName("TERMINAL").AsString(), "PC01{RDP-Tcp#5}");
  EXPECT_EQ(previous->FieldByName("DETALLE_PROCESO").AsString(), kProcedureSql);
  EXPECT_EQ(previous->FieldByName("FECHA_PROCESO").Value().VarType(), varDate);
  EXPECT_NEAR(previous->FieldByName("FECHA_PROCESO").AsDateTime(), Now(), 1.0);
  // Every withheld amount of run 57 is given back, and benefit and compensation cancel out.
  EXPECT_EQ(Count(db_,
                  "select count(*) from LIQUIDACION_DETALLE where ID_DATO_FIJO = 57 and "
                  "ID_CONCEPTO = 103"),
            Count(db_,
                  "select count(*) from LIQUIDACION_DETALLE where ID_DATO_FIJO = 57 and "
                  "ID_CONCEPTO = 104"));
  EXPECT_EQ(Count(db_,
                  "select round(sum(IMPORTE) * 100) from LIQUIDACION_DETALLE where "
                  "ID_DATO_FIJO = 57 and ID_CONCEPTO in (103, 104, 101, 102)"),
            0);
  EXPECT_GT(Count(db_, "select count(*) from LIQUIDACION_DETALLE where ID_CONCEPTO = 101"), 0);
}

// Also through another path to the same file.
TEST_F(SqliteTest, SecondConnectionJoinsTheOpenTransaction) {
  db_.Open();
  const std::string link = demo_.dir().File("link.db");
  ASSERT_EQ(::symlink(demo_.path().c_str(), link.c_str()), 0);
  Connection second("Provider=SQLite;Data Source=" + link);
  second.Open();
  const int64_t before = Count(second, "select count(*) from AUDITORIA_INTERNA_PROCESO");
  db_.BeginTrans();
  second.Execute(kAuditSql);
  EXPECT_EQ(Count(db_, "select count(*) from AUDITORIA_INTERNA_PROCESO"), before + 1);
  db_.RollbackTrans();
  EXPECT_EQ(Count(second, "select count(*) from AUDITORIA_INTERNA_PROCESO"), before);
  EXPECT_FALSE(db_.InTransaction());
}

// A read-only connection has a handle of its own: it refuses every write as a permission error,
// does not join a writer's transaction, and leaves later writers a handle that writes.
TEST_F(SqliteTest, AReadOnlyConnectionWritesNothingAndKeepsItsHandleApart) {
  const std::string audit_rows = "select count(*) from AUDITORIA_INTERNA_PROCESO";
  db_.Open();
  const int64_t before = Count(db_, audit_rows);
  db_.BeginTrans();
  db_.Execute(kAuditSql);

  Connection reader(demo_.ConnectionString());
  reader.SetMode(adModeRead);
  reader.Open();
  EXPECT_EQ(Count(reader, audit_rows), before);  // the writer's row is not committed
  db_.RollbackTrans();
  for (const std::string& sql :
       {std::string(kAuditSql), std::string(kProcedureSql), std::string("delete from CONCEPTO")}) {
    try {
      reader.Execute(sql);
      ADD_FAILURE() << "written: " << sql;
    } catch (const EOleException& e) {
      EXPECT_EQ(e.ErrorCode(), DB_SEC_E_PERMISSIONDENIED) << sql << ": " << e.Message();
    }
  }
  reader.BeginTrans();
  EXPECT_EQ(Count(reader, audit_rows), before);
  reader.CommitTrans();

  Connection writer(demo_.ConnectionString());
  writer.Open();
  writer.Execute(kAuditSql);  // while the reader is open
  writer.Close();
  reader.Close();
  writer.Open();
  writer.Execute(kAuditSql);  // and with the reader's handle idle
  EXPECT_EQ(Count(db_, audit_rows), before + 2);
  EXPECT_EQ(Count(db_, "select count(*) from CONCEPTO"), 44);
}

// Whatever would write, attach a file, change a setting or reach beyond the database is refused
// on a read-only connection, and the file stays byte for byte as it was.
TEST_F(SqliteTest, AReadOnlyConnectionRefusesWhatWouldWriteOrReachBeyondTheFile) {
  const std::string copy = demo_.dir().File("copy.db");
  const std::string attached = demo_.dir().File("attached.db");
  const std::string statements[] = {
      "PRAGMA query_only=0; DELETE FROM AUDITORIA_INTERNA_PROCESO",
      "PRAGMA writable_schema = ON",
      "pragma journal_mode = wal",
      "PRAGMA journal_mode",
      "PRAGMA main.user_version = 7",
      "PRAGMA optimize",
      "VACUUM INTO '" + copy + "'",
      "VACUUM",
      "ATTACH '" + attached + "' AS otra",
      "ATTACH ':memory:' AS otra",
      "DETACH main",
      "REINDEX",
      "ANALYZE",
      "CREATE TEMP TABLE T (A)",
      "BEGIN",
      "SAVEPOINT s",
      "COMMIT",
      "select 1; delete from CONCEPTO",
      "select load_extension('libnada')",
  };
  const std::string before = kit::test::TempDir::Read(demo_.path());
  Connection reader(demo_.ConnectionString());
  reader.SetMode(adModeRead);
  reader.Open();
  for (const std::string& sql : statements) {
    try {
      reader.Execute(sql);
      ADD_FAILURE() << "ran: " << sql;
    } catch (const EOleException& e) {
      EXPECT_EQ(e.ErrorCode(), DB_SEC_E_PERMISSIONDENIED) << sql << ": " << e.Message();
      EXPECT_NE(e.Message().find("readonly database"), std::string::npos) << e.Message();
    }
  }
  reader.Close();
  EXPECT_EQ(kit::test::TempDir::Read(demo_.path()), before);
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_FALSE(std::filesystem::exists(attached));
}

// What only reads still runs: pragmas that report or describe, their table-valued functions,
// batches and transactions, and the columns are described as on a writable connection.
TEST_F(SqliteTest, AReadOnlyConnectionStillReadsAndDescribes) {
  Connection reader(demo_.ConnectionString());
  reader.SetMode(adModeRead);
  reader.Open();
  for (const char* sql :
       {"select count(*) from pragma_table_info('CONCEPTO')", "PRAGMA table_info(CONCEPTO)",
        "PRAGMA integrity_check", "PRAGMA user_version", "PRAGMA foreign_key_check",
        "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 3) "
        "SELECT count(*) FROM r",
        "select 1; select count(*) from CONCEPTO"}) {
    try {
      EXPECT_NE(reader.Execute(sql), nullptr) << sql;
    } catch (const EOleException& e) {
      ADD_FAILURE() << sql << ": " << e.Message();
    }
  }
  reader.BeginTrans();
  EXPECT_EQ(Count(reader, "select count(*) from CONCEPTO"), 44);
  reader.RollbackTrans();
  db_.Open();
  const auto written = db_.Execute("select ID_CONCEPTO, NRO_CONCEPTO from CONCEPTO");
  const auto read = reader.Execute("select ID_CONCEPTO, NRO_CONCEPTO from CONCEPTO");
  for (int i = 0; i < 2; ++i) {
    const FieldDef& w = written->FieldDefs()[i];
    const FieldDef& r = read->FieldDefs()[i];
    EXPECT_EQ(r.Attributes, w.Attributes) << w.Name;
    ASSERT_NE(r.FindProperty(kIsAutoIncrement), nullptr);
    EXPECT_EQ(r.FindProperty(kIsAutoIncrement)->ToBool(),
              w.FindProperty(kIsAutoIncrement)->ToBool())
        << w.Name;
  }
  EXPECT_TRUE(read->FieldDefs()[0].FindProperty(kIsAutoIncrement)->ToBool());
}

TEST_F(SqliteTest, RaisingProcedureRollsBackAndKeepsItsMessage) {
  db_.Open();
  db_.Execute(
      "INSERT PROCEDIMIENTO_ALMACENADO (NOMBRE, PARAMETROS, CUERPO) VALUES ('Falla', '@Id', "
      "'UPDATE CONCEPTO SET DESC_CONCEPTO = ''cambiado'' WHERE ID_CONCEPTO = @Id; "
      "SELECT RAISERROR(''Concepto '' || @Id || '' bloqueado: no se modifica.'');')");
  const std::string before =
      db_.Execute("select DESC_CONCEPTO from CONCEPTO where ID_CONCEPTO = 101")
          ->Fields(0)
          .AsString();
  db_.BeginTrans();
  try {
    db_.Execute("exec Falla 101");
    FAIL() << "the procedure must raise";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Message(), "Concepto 101 bloqueado: no se modifica.");
    EXPECT_EQ(e.Source(), "SQLite");
  }
  db_.RollbackTrans();
  EXPECT_EQ(db_.Execute("select DESC_CONCEPTO from CONCEPTO where ID_CONCEPTO = 101")
                ->Fields(0)
                .AsString(),
            before);
}

TEST_F(SqliteTest, CorrectionRefusesUnknownRunsAndConcepts) {
  db_.Open();
  const int64_t lines = Count(db_, "select count(*) from LIQUIDACION_DETALLE");
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"exec CorreccionConceptosSegunGanancias 999, 101, 102, 103, 104",
       "No existe el dato fijo 999."},
      {"exec CorreccionConceptosSegunGanancias 54, 101, 102, 103, 104",
       "El dato fijo 54 no pertenece al período diciembre 2012."},
      {"exec CorreccionConceptosSegunGanancias 57, 101, 102, 103, 777",
       "No existe el concepto 777 (devolución de ganancias)."},
      {"exec CorreccionConceptosSegunGanancias 57, 101, 101, 103, 104",
       "Los cuatro conceptos deben ser distintos."},
      {"exec CorreccionConceptosSegunGanancias 57, 101",
       "El procedimiento o la función "
       "'CorreccionConceptosSegunGanancias' espera el parámetro '@IdConceptoCompensacion', que no "
       "se ha proporcionado."},
      {"exec NoExiste 1", "No se encontró el procedimiento almacenado 'NoExiste'."},
      {"exec CorreccionConceptosSegunGanancias 57, (select 1)",
       "Sintaxis incorrecta en la llamada "
       "a un procedimiento: los argumentos deben ser valores literales."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    db_.BeginTrans();
    EXPECT_EQ(ErrorOf([&] { db_.Execute(c.sql); }), std::string("EOleException: ") + c.message);
    db_.RollbackTrans();
  }
  EXPECT_EQ(Count(db_, "select count(*) from LIQUIDACION_DETALLE"), lines);
}

TEST_F(SqliteTest, FailuresAreClearAndWriteNothing) {
  const std::string text_file = demo_.dir().Write("notes.db", "esto no es una base de datos\n");
  const struct {
    const char* what;
    std::string connection;
    std::string sql;
    const char* expected;  // part of the message
  } cases[] = {
      {"wrong file", "Provider=SQLite;Data Source=" + text_file, "select 1",
       "file is not a database"},
      {"missing file", "Provider=SQLite;Data Source=" + demo_.dir().File("nada.db"), "select 1",
       "unable to open database file"},
      {"missing table", demo_.ConnectionString(), "select * from NO_EXISTE",
       "no such table: NO_EXISTE"},
      {"syntax error", demo_.ConnectionString(), "selec * from CONCEPTO", "syntax error"},
      {"no provider", "Data Source=" + demo_.path(), "select 1", "Provider"},
      {"unknown provider", "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb", "select 1",
       "Microsoft.Jet.OLEDB.4.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Connection conn(c.connection);
    const std::string error = ErrorOf([&] {
      conn.Open();
      conn.Execute(c.sql);
    });
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
  Connection closed(demo_.ConnectionString());
  EXPECT_NE(ErrorOf([&] { closed.Execute("select 1"); }).find("cerrado"), std::string::npos);
  EXPECT_NE(ErrorOf([&] { closed.BeginTrans(); }).find("cerrado"), std::string::npos);
}

TEST_F(SqliteTest, LockedDatabaseFailsWithoutWriting) {
  db_.SetCommandTimeout(0);
  db_.Open();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(demo_.path().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_NE(ErrorOf([&] { db_.Execute(kAuditSql); }).find("database is locked"), std::string::npos);
  EXPECT_NE(ErrorOf([&] { db_.BeginTrans(); }).find("database is locked"), std::string::npos);
  EXPECT_FALSE(db_.InTransaction());
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(Count(db_, "select count(*) from AUDITORIA_INTERNA_PROCESO where USUARIO = 'O''Neil'"),
            0);
}

// Whether the thread `tid` of this process is asleep (as in the wait for a busy file).
bool Asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  return end != std::string::npos && text.compare(end, 3, ") S") == 0;
}

// A writer's transaction takes the write lock when it begins, waiting for another writer up to
// the time-out rather than failing at once, also as the connection's first call.
TEST_F(SqliteTest, ATransactionWaitsForAnotherWriterAndThenHoldsTheLock) {
  db_.Open();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(demo_.path().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const pid_t tid = ::gettid();
  std::thread releaser([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Asleep(tid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  });
  EXPECT_EQ(ErrorOf([&] { db_.BeginTrans(); }), "no error");
  releaser.join();
  EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_BUSY);
  if (db_.InTransaction()) db_.RollbackTrans();
  EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
}

// Cancelled past its time-out, a batch undoes its earlier part; the transaction around it stays
// open and the connection runs the next statement.
TEST_F(SqliteTest, AStatementPastItsTimeoutIsCancelledAndTheConnectionGoesOn) {
  db_.Open();
  db_.BeginTrans();
  const int64_t before = Count(db_, "select count(*) from AUDITORIA_INTERNA_PROCESO");
  Command endless(&db_);
  endless.SetCommandTimeout(1);
  endless.SetCommandText(std::string(kAuditSql) +
                         "; WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r) "
                         "SELECT count(*) FROM r");
  try {
    endless.Execute();
    FAIL();
  } catch (const EOleException& e) {
    EXPECT_EQ(e.ErrorCode(), DB_E_ABORTLIMITREACHED);
    EXPECT_EQ(e.Message(), "La instrucción superó su tiempo de espera (1 s) y fue cancelada.");
  }
  EXPECT_EQ(Count(db_, "select count(*) from AUDITORIA_INTERNA_PROCESO"), before);
  db_.Execute(kAuditSql);
  db_.CommitTrans();
  EXPECT_EQ(Count(db_, "select count(*) from AUDITORIA_INTERNA_PROCESO"), before + 1);
}

TEST_F(SqliteTest, FailingBatchLeavesNothingHalfWritten) {
  db_.Open();
  const int64_t before = Count(db_, "select count(*) from AUDITORIA_INTERNA_PROCESO");
  EXPECT_NE(ErrorOf([&] {
              db_.Execute(std::string(kAuditSql) + "; select * from NO_EXISTE");
            }).find("no such table"),
            std::string::npos);
  EXPECT_EQ(Count(db_, "select count(*) from AUDITORIA_INTERNA_PROCESO"), before);
}

TEST_F(SqliteTest, ValuesKeepTheirTypesAndNulls) {
  db_.Open();
  db_.Execute(
      "CREATE TABLE T (I INT, S SMALLINT, B BIT, BI BIGINT, F FLOAT, M MONEY, N DECIMAL(10,2), "
      "D DATETIME, V NVARCHAR(20), X)");
  const TDateTime when = EncodeDateTime(2012, 12, 27, 18, 30, 5, 250);
  db_.Execute("INSERT T VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {Variant(7), Variant(3), Variant(true), Variant(int64_t{1} << 40), Variant(2.5),
               Variant::FromCurrency(Currency{123456}), Variant("1234.50"), Variant::FromDate(when),
               Variant("Año ñandú"), Variant::Null()});
  db_.Execute("INSERT T (I) VALUES (NULL)");
  auto rs = db_.Execute("select * from T");
  ASSERT_EQ(rs->RecordCount(), 2);
  const struct {
    const char* name;
    DataTypeEnum type;
    TVarType var;
  } cases[] = {
      {"I", adInteger, varInteger}, {"S", adSmallInt, varSmallint}, {"B", adBoolean, varBoolean},
      {"BI", adBigInt, varInt64},   {"F", adDouble, varDouble},     {"M", adCurrency, varCurrency},
      {"N", adNumeric, varDecimal}, {"D", adDBTimeStamp, varDate},  {"V", adVarWChar, varOleStr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rs->FieldByName(c.name).Type(), c.type);
    EXPECT_EQ(rs->FieldByName(c.name).Value().VarType(), c.var);
  }
  EXPECT_EQ(rs->FieldByName("M").Value().ToCurrency().value, 123456);
  EXPECT_EQ(rs->FieldByName("N").AsString(), "1234.5");
  EXPECT_EQ(rs->FieldByName("D").AsDateTime(), when);
  EXPECT_EQ(rs->FieldByName("V").AsString(), "Año ñandú");
  EXPECT_TRUE(rs->FieldByName("X").IsNull());
  EXPECT_EQ(Count(db_, "select count(*) from T where D = '20121227 18:30:05.250'"), 1);
  rs->MoveNext();
  for (const auto& c : cases) EXPECT_TRUE(rs->FieldByName(c.name).IsNull()) << c.name;
}

// Every whole-number variant reaches SQLite as an integer, never as its text.
TEST_F(SqliteTest, WholeNumberParametersBindAsIntegers) {
  db_.Open();
  const Variant values[] = {Variant::FromSmallint(-3), Variant(7),
                            Variant::FromShortInt(-8), Variant::FromByte(200),
                            Variant::FromWord(60000),  Variant::FromLongWord(4000000000u),
                            Variant(int64_t{1} << 40), Variant::FromUInt64(uint64_t{1} << 41)};
  for (const Variant& v : values) {
    SCOPED_TRACE(v.VarType());
    auto rs = db_.Execute("select typeof(?1), ?1", {v});
    EXPECT_EQ(rs->Fields(0).AsString(), "integer");
    EXPECT_EQ(rs->Fields(1).AsLargeInt(), v.ToInt64());
  }
}

TEST_F(SqliteTest, GetDateGivesTheUnseparatedForm) {
  db_.Open();
  const std::string now = db_.Execute("select GetDate()")->Fields(0).AsString();
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{8} \d\d:\d\d:\d\d\.\d{3})"))) << now;
}

TEST_F(SqliteTest, NestedTransactionsUndoOnlyTheirOwnPart) {
  db_.Open();
  const int64_t before = Count(db_, "select count(*) from AUDITORIA_INTERNA_PROCESO");
  EXPECT_EQ(db_.BeginTrans(), 1);
  db_.Execute(kAuditSql);
  EXPECT_EQ(db_.BeginTrans(), 2);
  db_.Execute(kAuditSql);
  db_.RollbackTrans();
  db_.CommitTrans();
  EXPECT_EQ(Count(db_, "select count(*) from AUDITORIA_INTERNA_PROCESO"), before + 1);
  EXPECT_NE(ErrorOf([&] { db_.CommitTrans(); }).find("transacción"), std::string::npos);
}

TEST_F(SqliteTest, ClosingRollsBackWhatTheConnectionHeld) {
  db_.Open();
  const int64_t before = Count(db_, "select count(*) from AUDITORIA_INTERNA_PROCESO");
  db_.BeginTrans();
  db_.Execute(kAuditSql);
  db_.Close();
  db_.Open();
  EXPECT_EQ(Count(db_, "select count(*) from AUDITORIA_INTERNA_PROCESO"), before);
}

// A closed connection's handle is kept for the next one, but only while its file is the one it
// left: a file replaced, rewritten or missing is opened anew (or fails as it would).
TEST_F(SqliteTest, AReopenedConnectionSeesTheFileAsItIsNow) {
  const std::string other = demo_.dir().File("other.db");
  const std::string count_sql = "select count(*) from CONCEPTO";
  db_.Open();
  const int64_t concepts = Count(db_, count_sql);
  ASSERT_GT(concepts, 1);
  db_.Close();

  test::CreateDatabase(other,
                       "CREATE TABLE CONCEPTO (ID INTEGER); INSERT INTO CONCEPTO VALUES (1);");
  ASSERT_EQ(std::rename(other.c_str(), demo_.path().c_str()), 0);  // replaced: another file
  db_.Open();
  EXPECT_EQ(Count(db_, count_sql), 1);
  db_.Close();

  // Rewritten in place: the same file, other bytes.
  test::CreateDatabase(other,
                       "CREATE TABLE CONCEPTO (ID INTEGER); INSERT INTO CONCEPTO VALUES "
                       "(1), (2), (3);");
  {
    std::ifstream in(other, std::ios::binary);
    std::ofstream out(demo_.path(), std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
  }
  db_.Open();
  EXPECT_EQ(Count(db_, count_sql), 3);
  db_.Close();

  std::remove(demo_.path().c_str());
  EXPECT_NE(ErrorOf([&] { db_.Open(); }).find("unable to open database file"), std::string::npos);
}

// The same text run again after another connection changed the table reads the new table.
TEST_F(SqliteTest, ARepeatedQueryFollowsSchemaChanges) {
  const std::string sql = "select * from TIPO_LIQUIDACION";
  db_.Open();
  const int fields = db_.Execute(sql)->FieldCount();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(demo_.path().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "ALTER TABLE TIPO_LIQUIDACION ADD COLUMN NOTA VARCHAR(10)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  auto rs = db_.Execute(sql);
  ASSERT_EQ(rs->FieldCount(), fields + 1);
  EXPECT_EQ(rs->Fields(fields).Name(), "NOTA");
}

// A handle left idle is used again for 60 seconds, and at most 8 idle files stay open. A temporary
// table lives as long as its handle does, so it tells a kept handle from a reopened one.
class SqlitePoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Far past the release of any handle earlier tests left idle, so none of them counts here.
    // Ten years a call: far past the machine's uptime, and far from the clock's end however often
    // a test calls it.
    env_->Advance(std::chrono::hours(24 * 365 * 10));
  }

  std::string Make(const std::string& name) {
    const std::string path = dir_.File(name);
    test::CreateDatabase(path, "CREATE TABLE T (ID INTEGER);");
    return "Provider=SQLite;Data Source=" + path;
  }
  // Opens the file, marks its handle and lets it go idle.
  static void Mark(const std::string& cs) {
    Connection c(cs);
    c.Open();
    c.Execute("CREATE TEMP TABLE MARK (X INTEGER)");
  }
  static bool Marked(const std::string& cs) {
    Connection c(cs);
    c.Open();
    return Count(c, "select count(*) from sqlite_temp_master where name = 'MARK'") == 1;
  }

  std::shared_ptr<os::FakeEnv> env_ = std::make_shared<os::FakeEnv>();
  os::ScopedEnv scoped_{env_};
  kit::test::TempDir dir_;
};

TEST_F(SqlitePoolTest, AnIdleHandleLivesSixtySeconds) {
  const struct {
    int seconds;
    bool kept;
  } cases[] = {{0, true}, {59, true}, {60, false}, {3600, false}};
  for (const auto& c : cases) {
    const std::string cs = Make("idle" + std::to_string(c.seconds) + ".db");
    Mark(cs);
    env_->Advance(std::chrono::seconds(c.seconds));
    EXPECT_EQ(Marked(cs), c.kept) << c.seconds << " s";
  }
}

TEST_F(SqlitePoolTest, AtMostEightIdleFilesStayOpen) {
  for (const int others : {7, 8}) {
    SetUp();  // the handles of the previous round expire
    const std::string first = Make("first" + std::to_string(others) + ".db");
    Mark(first);
    for (int i = 0; i < others; ++i) Mark(Make(std::to_string(others) + "-" + std::to_string(i)));
    // With eight idle files besides the one opened, one too many: the others are closed.
    const std::string last = Make("last" + std::to_string(others) + ".db");
    Mark(last);
    EXPECT_EQ(Marked(first), others < 8) << others << " others";
  }
}

}  // namespace
}  // namespace kit::ado
