// qvdiag query: read-only unless --write, and a written statement is in the diagnostic log.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/ado/AdoTestSupport.h"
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

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string appdata = demo_.dir().path();
    std::filesystem::create_directories(appdata + "/Quvix");
    std::ofstream(appdata + "/Quvix/Log.Ini") << "[GLOBAL]\nArchivo_Texto_Nivel=39\n";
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
