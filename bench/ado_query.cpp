// Reading 10,000 concept rows through a Query against reading them with the bare SQLite API.
// The Query pays for the dialect step, field descriptions and Variants; the goal is at most 1.5
// times the bare reading.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "Ratio.h"
#include "kit/ado/Connection.h"
#include "kit/ado/Query.h"

namespace {

const char* const kSql = "select * from concepto order by nro_concepto";
constexpr int kRows = 10000;

class Database {
 public:
  Database() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ado-bench-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data()) ? pattern : ".";
    path_ = dir_ + "/company.db";
    std::ifstream in(QV_DEMO_SQL, std::ios::binary);
    std::stringstream sql;
    sql << in.rdbuf();
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    const std::string rows =
        "PRAGMA foreign_keys = OFF; DELETE FROM LIQUIDACION_DETALLE; DELETE FROM CONCEPTO;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kRows) +
        ") INSERT INTO CONCEPTO (ID_CONCEPTO, ID_FORMULA, TIPO_CONCEPTO, NRO_CONCEPTO, "
        "DESC_CONCEPTO, IMP_CONCEPTO, PORC_CONCEPTO, CLASIFICACION_SIJP, TIPO_GANANCIAS, "
        "OBSERVACIONES) SELECT i, i % 50, i % 4 + 1, 100000 + i, 'Concepto de prueba ' || i, "
        "i * 10.25, (i % 100) / 4.0, '01', 'GRAVADO', CASE WHEN i % 3 = 0 THEN NULL ELSE "
        "'Observación ' || i END FROM n;";
    sqlite3_exec(db, (sql.str() + rows).c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ~Database() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

Database& Demo() {
  static Database db;
  return db;
}

// A hand-written reader: step, and take every column in its own type. `keep` holds the rows in
// memory as the Query's static cursor does (the fair comparison); without it the values are only
// touched (the lower bound).
using Cell = std::variant<std::monostate, int64_t, double, std::string>;

void ReadBare(benchmark::State& state, bool keep) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(Demo().path().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, kSql, -1, &s, nullptr);
    const int n = sqlite3_column_count(s);
    std::vector<std::vector<Cell>> kept;
    std::vector<Cell> row(n);
    rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      ++rows;
      for (int i = 0; i < n; ++i) {
        switch (sqlite3_column_type(s, i)) {
          case SQLITE_INTEGER:
            row[i] = static_cast<int64_t>(sqlite3_column_int64(s, i));
            break;
          case SQLITE_FLOAT:
            row[i] = sqlite3_column_double(s, i);
            break;
          case SQLITE_TEXT:
            row[i] = std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                                 sqlite3_column_bytes(s, i));
            break;
          default:
            row[i] = std::monostate();
            break;
        }
      }
      if (keep) kept.push_back(row);
      benchmark::DoNotOptimize(row.data());
    }
    sqlite3_finalize(s);
    benchmark::DoNotOptimize(kept.data());
  }
  sqlite3_close(db);
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_BareSqlite(benchmark::State& state) {
  ReadBare(state, true);
}
void BM_BareSqliteTouchOnly(benchmark::State& state) {
  ReadBare(state, false);
}

void BM_Query(benchmark::State& state) {
  kit::ado::Connection db("Provider=SQLite;Data Source=" + Demo().path());
  db.Open();
  int64_t rows = 0;
  for (auto _ : state) {
    kit::ado::Query q(&db);
    q.SetSQL(kSql);
    q.Open();
    const int n = q.FieldCount();
    int64_t sum = 0;
    rows = 0;
    for (q.First(); !q.Eof(); q.Next()) {
      ++rows;
      for (int i = 0; i < n; ++i) sum += q.Fields(i).Value().IsNull() ? 0 : 1;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK(BM_BareSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSqliteTouchOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Query)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qvbench::RatioReporter reporter(true);
  qvbench::RunBenchmarks(argc, argv, reporter);
  const double touch = reporter.Time("BM_BareSqliteTouchOnly");
  const double query = reporter.Time("BM_Query");
  if (touch > 0 && query > 0)
    std::printf("ado_query: Query / bare SQLite touching the values only = %.2f\n", query / touch);
  return qvbench::GoalsStatus({qvbench::PrintRatio(reporter, "BM_Query", "BM_BareSqlite", 1.5)});
}
