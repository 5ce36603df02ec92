// qvdiag query: read-only unless --write, and a written statement is in the diagnostic log.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "kit/ado/AdoTestSupport.h"
#include "kit/sys/Hex.h"
#include "platform/ServerProcessTestSupport.h"

namespace {

const char kProcedure[] = "exec CorreccionConceptosSegunGanancias 57, 101, 102, 103, 104";

// Every settlement line and audit row, as text.
std::string Snapshot(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string text;
  for (const char* sql : {"select * from LIQUIDACION_DETALLE order by 1",
                          "select * from AUDITORIA_INTERNA_PROCESO order by 1"}) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const unsigned char* v = sqlite3_column_text(s, i);
        text += v ? reinterpret_cast<const char*>(v) : "NULL";
        text += '|';
      }
      text += '\n';
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return text;
}

// SHA-256 of the file's bytes, in hexadecimal.
std::string Checksum(const std::string& path) {
  const std::string bytes = kit::test::TempDir::Read(path);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return kit::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size),
                        kit::HexCase::Lower);
}

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteLogIni("Archivo_Texto_Nivel=39\n"); }

  void WriteLogIni(const std::string& global) {
    const std::string appdata = demo_.dir().path();
    std::filesystem::create_directories(appdata + "/Quvix");
    std::ofstream(appdata + "/Quvix/Log.Ini") << "[GLOBAL]\n" << global;
    std::ofstream(appdata + "/registry.ini")
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User "
           "Shell Folders]\nCommon AppData="
        << appdata << "\n";
    env_ = {"QUVIX_REGISTRY=" + appdata + "/registry.ini"};
    log_ = appdata + "/Quvix/Logs/qvdiag.log";
  }

  qv::testing::ProgramResult Query(std::vector<std::string> words) {
    words.insert(words.begin(), {QV_QVDIAG, "query"});
    return qv::testing::RunProgram(words, env_);
  }
  std::string Log() const { return kit::test::TempDir::Read(log_); }

  kit::ado::test::DemoDatabase demo_;
  std::vector<std::string> env_;
  std::string log_;
};

TEST_F(QueryTest, WithoutWriteNothingChangesAndWithWriteItIsLogged) {
  const std::string before = Snapshot(demo_.path());
  auto read_only = Query({demo_.ConnectionString(), kProcedure});
  EXPECT_EQ(read_only.status, 1);
  EXPECT_NE(read_only.err.find("readonly database"), std::string::npos) << read_only.err;
  EXPECT_NE(read_only.err.find("give --write"), std::string::npos) << read_only.err;
  EXPECT_EQ(Snapshot(demo_.path()), before);

  auto reading = Query({demo_.ConnectionString(), "select count(*) as N from CONCEPTO"});
  EXPECT_EQ(reading.status, 0) << reading.err;
  EXPECT_NE(reading.out.find("(1 fila)"), std::string::npos) << reading.out;
  EXPECT_EQ(Log().find("query --write"), std::string::npos);

  auto written = Query({"--write", demo_.ConnectionString(), kProcedure});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_NE(Snapshot(demo_.path()), before);
  const std::string log = Log();
  EXPECT_NE(log.find(std::string("qvdiag query --write: ") + kProcedure + " ("), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Data Source"), std::string::npos);

  // A password in a written statement is masked in the log.
  auto masked = Query({"--write", demo_.ConnectionString(),
                       "update CONCEPTO set NRO_CONCEPTO = NRO_CONCEPTO where 0 /* PASSWORD = "
                       "'s3cr3t' */"});
  EXPECT_EQ(masked.status, 0) << masked.err;
  EXPECT_NE(Log().find("PASSWORD = '****' */ (0 filas afectadas)"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("s3cr3t"), std::string::npos);
}

// Without --write nothing changes the file, whatever the statement and however it is spelt:
// settings, attached files, copies, transactions and every writing statement are refused.
TEST_F(QueryTest, WithoutWriteNoStatementChangesTheDatabase) {
  const std::string copy = demo_.dir().File("x");
  const std::string attached = demo_.dir().File("otra.db");
  const std::string statements[] = {
      "PRAGMA query_only=0; DELETE FROM AUDITORIA_INTERNA_PROCESO",
      "VACUUM INTO '" + copy + "'",
      "ATTACH '" + attached + "' AS otra",
      "attach ':memory:' as m; create table m.T (A)",
      "/* reading */ pragma\tQUERY_ONLY = false; delete from AUDITORIA_INTERNA_PROCESO",
      "PRAGMA main.query_only(0); DELETE FROM AUDITORIA_INTERNA_PROCESO",
      "-- select\nDELETE FROM AUDITORIA_INTERNA_PROCESO",
      "select 1 /* ; */; UpDaTe CONCEPTO set NRO_CONCEPTO = 0",
      "select ';'; delete from CONCEPTO",
      "INSERT AUDITORIA_INTERNA_PROCESO (NOMBRE_PROCESO) VALUES ('-- nada')",
      "replace into CONCEPTO (ID_CONCEPTO) values (1)",
      "with x as (select 1) delete from CONCEPTO",
      "\r\n  DROP   TABLE CONCEPTO",
      "create table X (A)",
      "CREATE TEMP VIEW V AS SELECT 1",
      "alter table CONCEPTO add column X",
      "create index I on CONCEPTO (NRO_CONCEPTO)",
      "create trigger T after delete on CONCEPTO begin select 1; end",
      "REINDEX",
      "analyze",
      "VACUUM",
      "begin immediate",
      "SAVEPOINT s",
      "release s",
      "commit",
      "END",
      "pragma writable_schema = 1",
      "PRAGMA journal_mode = DELETE",
      "PRAGMA user_version = 9",
      "PRAGMA optimize",
      "select load_extension('/tmp/nada')",
      "detach main",
      kProcedure,
  };
  const std::string before = Checksum(demo_.path());
  for (const std::string& sql : statements) {
    auto run = Query({demo_.ConnectionString(), sql});
    EXPECT_EQ(run.status, 1) << sql;
    EXPECT_NE(run.err.find("readonly database"), std::string::npos) << sql << ": " << run.err;
    EXPECT_NE(run.err.find("give --write"), std::string::npos) << sql << ": " << run.err;
  }
  EXPECT_EQ(Checksum(demo_.path()), before);
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_FALSE(std::filesystem::exists(attached));
  EXPECT_FALSE(std::filesystem::exists(demo_.path() + "-journal"));
}

// The audit line of a write is kept at the default level: who ran it, where, and the statement,
// before it runs; never the password.
TEST_F(QueryTest, AWriteIsAuditedAtTheDefaultLevel) {
  WriteLogIni("Archivo_Texto_Nivel=1\n");
  const passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(account, nullptr);
  const std::string sql = "delete from AUDITORIA_INTERNA_PROCESO";
  auto written = Query({"--write", demo_.ConnectionString() + ";Password=s3cr3t", sql});
  EXPECT_EQ(written.status, 0) << written.err;
  const std::string log = Log();
  const std::string audit = " | T_AUDI | qvdiag query --write: usuario " +
                            std::string(account->pw_name) + " (uid " + std::to_string(::geteuid()) +
                            "), servidor (local), base de datos " + demo_.path() + ": " + sql +
                            "\r\n";
  EXPECT_NE(log.find(audit), std::string::npos) << log;
  EXPECT_NE(log.find(" | T_AUDI | qvdiag query --write: " + sql + " ("), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
  EXPECT_EQ(log.find("Password"), std::string::npos) << log;
}

// The audit line names the server and the database of any provider's string, and nothing else
// of it; the line is written before the connection is tried.
TEST_F(QueryTest, TheAuditLineNamesServerAndDatabaseOnly) {
  WriteLogIni("Archivo_Texto_Nivel=1\n");
  const struct {
    const char* connection_string;
    const char* names;
  } cases[] = {
      {"Provider=SQLOLEDB.1;Data Source=127.0.0.1,1;Initial Catalog=Empresa;User ID=sa;"
       "Password=s3cr3t",
       "servidor 127.0.0.1,1, base de datos Empresa: "},
      {"Provider=MSDASQL;Extended Properties=\"DRIVER=/no/existe.so;SERVER=sql01;DATABASE=Sueldos;"
       "UID=sa;PWD=s3cr3t\"",
       "servidor sql01, base de datos Sueldos: "},
      {"Provider=MSDASQL;Data Source=Nomina;PWD=s3cr3t", "servidor Nomina, base de datos -: "},
  };
  for (const auto& c : cases) {
    auto run = Query({"--write", "--timeout", "2", c.connection_string, "delete from X"});
    EXPECT_EQ(run.status, 1) << c.connection_string;
    EXPECT_NE(Log().find(std::string(c.names) + "delete from X"), std::string::npos) << Log();
  }
  EXPECT_EQ(Log().find("s3cr3t"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("sa;"), std::string::npos) << Log();
}

// A write whose audit line cannot be written does not run.
TEST_F(QueryTest, AWriteThatCannotBeAuditedDoesNotRun) {
  const std::string not_a_folder = demo_.dir().Write("archivo", "");
  WriteLogIni("Archivo_Texto_Nivel=1\nArchivo_Texto_Directorio=" + not_a_folder + "/\n");
  const std::string before = Checksum(demo_.path());
  auto refused = Query({"--write", demo_.ConnectionString(), "delete from CONCEPTO"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("audit line could not be written"), std::string::npos) << refused.err;
  EXPECT_EQ(Checksum(demo_.path()), before);
}

// A runaway statement is cancelled at the time-out given, and the run fails saying so.
TEST_F(QueryTest, AStatementPastItsTimeoutIsCancelled) {
  auto endless = Query({"--timeout", "1", demo_.ConnectionString(),
                        "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r) "
                        "SELECT count(*) FROM r"});
  EXPECT_EQ(endless.status, 1);
  EXPECT_EQ(endless.out, "");
  EXPECT_NE(endless.err.find("superó su tiempo de espera (1 s)"), std::string::npos) << endless.err;
}

TEST_F(QueryTest, BlobsPrintAsHexadecimal) {
  auto blobs =
      Query({demo_.ConnectionString(), "select x'0A1BFF' as B, x'' as E, zeroblob(40) as Z"});
  EXPECT_EQ(blobs.status, 0) << blobs.err;
  // Whole up to 32 bytes; a longer one shows its first 32 and its size.
  const std::string row = "0x0A1BFF | 0x | 0x" + std::string(64, '0') + "... (40 bytes)\n";
  EXPECT_NE(blobs.out.find(row), std::string::npos) << blobs.out;
}

}  // namespace
