// The embedded provider's parts, shared by its files: the handle pool and statement cache
// (SqliteHandlePool.cpp), column description and cells (SqliteColumns.cpp), stored procedures
// (SqliteProcedures.cpp) and the session (SqliteProvider.cpp).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/ado/Session.h"
#include "kit/ado/SqlDialect.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/sys/SysUtils.h"

namespace kit::ado::sqlite {

inline constexpr const char* kSource = "SQLite";

int32_t HResultOf(int code);
[[noreturn]] void Raise(sqlite3* db, int code);

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// Times are read on the environment's monotonic clock (kit::os::Env), so tests can move it.
using Ticks = std::chrono::nanoseconds;
inline Ticks MonotonicNow() {
  return kit::os::CurrentEnv().Monotonic();
}
constexpr Ticks kIdleLife = std::chrono::seconds(60);
constexpr size_t kMaxIdleHandles = 8;
constexpr size_t kKeptStatements = 16;

enum class Cell {
  Int32,
  Int64,
  Int16,
  Byte,
  Bool,
  Single,
  Double,
  Currency,
  Numeric,
  Text,
  Date,
  Blob,
  Auto
};

// The columns of a statement as a recordset describes them, before any value is read.
struct Description {
  std::vector<FieldDef> defs;
  std::vector<Cell> cells;
  int reprepared = -1;  // the statement's count of re-preparations when it was described
};

// A single statement kept prepared, with its columns described once.
struct KeptStmt {
  std::string sql;
  Stmt stmt;
  std::shared_ptr<Description> columns;
};

// One open file, shared by every connection of the process to it.
struct SharedDb {
  sqlite3* db = nullptr;
  std::string path;
  bool read_only = false;
  std::recursive_mutex mutex;  // the handle is opened without SQLite's own locking
  int depth = 0;               // open transaction levels, over all connections
  // When the last connection let go, and the file as it was then (under `mutex`).
  Ticks released{0};
  kit::FileStamp released_stamp;
  // Single statements kept prepared, by their text; the most recently used first.
  std::list<KeptStmt> statements;

  // The kept statement for `sql` (taken out of the list while in use), or an empty one.
  KeptStmt TakeStatement(const std::string& sql) {
    for (auto it = statements.begin(); it != statements.end(); ++it) {
      if (it->sql != sql) continue;
      KeptStmt kept = std::move(*it);
      statements.erase(it);
      return kept;
    }
    return KeptStmt{sql, nullptr, nullptr};
  }
  // Keeps the statement, reset and unbound, for the next run of its text.
  void KeepStatement(KeptStmt kept) {
    if (!kept.stmt || sqlite3_reset(kept.stmt.get()) != SQLITE_OK) return;
    sqlite3_clear_bindings(kept.stmt.get());
    statements.push_front(std::move(kept));
    if (statements.size() > kKeptStatements) statements.pop_back();
  }
  ~SharedDb() {
    statements.clear();
    sqlite3_close_v2(db);
  }
};
// The handle of every connection of the process to the file `data_source` (read-only apart).
std::shared_ptr<SharedDb> AcquireShared(const std::string& data_source, bool read_only);

// The rows of `s`, stepped once already (`first_step`). `kept` is the description of an earlier
// run of the statement, used while SQLite has not prepared the statement again since.
RecordsetPtr ReadRows(sqlite3* db, sqlite3_stmt* s, int first_step, Description* kept);
// The same rows packed (PackedRows.h), each value as the recordset's would be made.
PackedRowsPtr PackRows(sqlite3* db, sqlite3_stmt* s, int first_step, Description* kept);
void Bind(sqlite3* db, sqlite3_stmt* s, int index, const Variant& value);

// While one lives, the statements the provider runs itself on this thread (its transactions and
// savepoints) pass a read-only handle's authorizer, which refuses them in a connection's text.
class OwnStatement {
 public:
  OwnStatement() { ++depth_; }
  ~OwnStatement() { --depth_; }
  OwnStatement(const OwnStatement&) = delete;
  OwnStatement& operator=(const OwnStatement&) = delete;
  static bool Running() { return depth_ > 0; }

 private:
  inline static thread_local int depth_ = 0;
};

// Whether a read-only handle's authorizer refused something on this thread since the last call.
bool TakeAuthorizerRefusal();

// Statement helpers of a session. Exec runs the provider's own statements; Prepare those it is
// given, which a read-only handle refuses when they would write.
void Exec(sqlite3* db, const std::string& sql);
Stmt Prepare(sqlite3* db, const char*& tail, const char* end);
bool OnlyBlanks(const char* p, const char* end);
// The first step of a statement: SQLITE_ROW or SQLITE_DONE, else raises.
int FirstStep(sqlite3* db, sqlite3_stmt* s);
// Runs one statement; its rows, if it yields any, go to `rows`.
int64_t Step(sqlite3* db, sqlite3_stmt* s, RecordsetPtr& rows, Description* columns = nullptr);

// Statements run under it are undone together unless it is released.
class Savepoint {
 public:
  explicit Savepoint(sqlite3* db) : db_(db) { Exec(db_, "SAVEPOINT qv_batch"); }
  ~Savepoint() {
    if (released_) return;
    const OwnStatement own;
    char* error = nullptr;
    sqlite3_exec(db_, "ROLLBACK TO qv_batch; RELEASE qv_batch", nullptr, nullptr, &error);
    sqlite3_free(error);
  }
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  void Release() {
    Exec(db_, "RELEASE qv_batch");
    released_ = true;
  }

 private:
  sqlite3* db_;
  bool released_ = false;
};

// `exec NAME args`: the procedure stored in the database, run under a savepoint.
ExecResult CallProcedure(sqlite3* db, const ProcedureCall& call);

}  // namespace kit::ado::sqlite
