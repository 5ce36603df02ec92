// The embedded provider: SQLite through its C API, with the dialect step of SqlDialect.h.
//
// SQLite allows one writer per file, while the system keeps a second connection to the same
// database open inside the first one's transaction (the audit row). So every connection of the
// process to one file shares one handle, and with it the transaction: a write on the second
// connection joins the first one's transaction. The handle is reference counted and a mutex
// keeps one statement at a time on it.
//
// Stored procedures live in the table PROCEDIMIENTO_ALMACENADO (NOMBRE, PARAMETROS, CUERPO):
// PARAMETROS lists the parameter names ("@a, @b"), CUERPO holds the statements, which name the
// parameters as @a. A call binds its arguments to those names and runs the statements under a
// savepoint inside the caller's transaction, so a failing procedure leaves nothing behind.
//
// Like the pooling of the platform's database drivers, a handle outlives its last connection
// for a while (kIdleLife): opening a file and reading its schema costs more than most queries.
// An idle handle is used again only when its file is still the one, unchanged, that it let go
// of; anything else about the file closes it and opens the file anew. Each handle also keeps
// its most recent single statements prepared.
//
// A read-only connection gets a handle of its own, shared only with other read-only connections:
// it neither joins a writer's transaction nor leaves a writer a handle that refuses to write.
// That handle opens the file read-only, and an authorizer and a check of every statement it
// prepares refuse whatever would write, attach a file or change a setting (SqliteHandlePool.cpp).
#include <climits>

#include "kit/ado/SqliteProvider.h"
#include "kit/os/FileStamp.h"
#include "kit/sys/Exceptions.h"

namespace kit::ado {
namespace sqlite {

int32_t HResultOf(int code) {
  switch (code & 0xFF) {
    case SQLITE_ERROR:
      return DB_E_ERRORSINCOMMAND;
    case SQLITE_CONSTRAINT:
      return DB_E_INTEGRITYVIOLATION;
    case SQLITE_INTERRUPT:
      return DB_E_CANCELED;
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return DB_SEC_E_PERMISSIONDENIED;
    default:
      return E_FAIL;
  }
}

[[noreturn]] void Raise(sqlite3* db, int code) {
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  // Only a read-only handle has an authorizer: what it refused is told as a refused write.
  if (TakeAuthorizerRefusal()) {
    RaiseProviderError(std::string(sqlite3_errstr(SQLITE_READONLY)) + " (" + message + ")",
                       DB_SEC_E_PERMISSIONDENIED, kSource);
  }
  RaiseProviderError(message, HResultOf(code), kSource);
}

void Exec(sqlite3* db, const std::string& sql) {
  const OwnStatement own;
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  if (rc == SQLITE_OK) return;
  std::string message = error ? error : sqlite3_errstr(rc);
  sqlite3_free(error);
  RaiseProviderError(message, HResultOf(rc), kSource);
}

Stmt Prepare(sqlite3* db, const char*& tail, const char* end) {
  sqlite3_stmt* raw = nullptr;
  TakeAuthorizerRefusal();
  const int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &raw, &tail);
  Stmt s(raw);
  if (rc != SQLITE_OK) Raise(db, rc);
  // The authorizer is not asked about everything that writes (VACUUM, REINDEX): SQLite's own
  // verdict on the statement is.
  if (s && sqlite3_db_readonly(db, "main") == 1 && !sqlite3_stmt_readonly(s.get()))
    RaiseProviderError(sqlite3_errstr(SQLITE_READONLY), DB_SEC_E_PERMISSIONDENIED, kSource);
  return s;
}

bool OnlyBlanks(const char* p, const char* end) {
  for (const auto& t : TokenizeSql(std::string_view(p, end - p)))
    if (t.kind != SqlToken::Space && t.kind != SqlToken::Comment && t.text != ";") return false;
  return true;
}

int FirstStep(sqlite3* db, sqlite3_stmt* s) {
  TakeAuthorizerRefusal();
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) Raise(db, rc);
  return rc;
}

int64_t Step(sqlite3* db, sqlite3_stmt* s, RecordsetPtr& rows, Description* columns) {
  const int rc = FirstStep(db, s);
  if (sqlite3_column_count(s) > 0) {
    auto read = ReadRows(db, s, rc, columns);
    if (!rows) rows = std::move(read);
    return 0;
  }
  return sqlite3_changes(db);
}

}  // namespace sqlite

namespace {

using namespace sqlite;

// --- the session --------------------------------------------------------------------------

// Cancels the execution running on `db` once `seconds` (more than 0) have passed: SQLite asks
// the handler every kProgressSteps steps of its machine. It cancels once only, so the rollback
// that undoes a half-run batch or procedure still runs.
class StatementTimer {
 public:
  static constexpr int kProgressSteps = 1000;

  StatementTimer(sqlite3* db, int seconds) : db_(db) {
    if (seconds <= 0) return;
    deadline_ = MonotonicNow() + std::chrono::seconds(seconds);
    sqlite3_progress_handler(db_, kProgressSteps, &StatementTimer::Check, this);
    armed_ = true;
  }
  ~StatementTimer() {
    if (armed_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  }
  StatementTimer(const StatementTimer&) = delete;
  StatementTimer& operator=(const StatementTimer&) = delete;

  bool Fired() const { return fired_; }

 private:
  static int Check(void* self) {
    auto* timer = static_cast<StatementTimer*>(self);
    if (timer->fired_ || MonotonicNow() < timer->deadline_) return 0;
    timer->fired_ = true;
    return 1;
  }

  sqlite3* db_;
  Ticks deadline_{0};
  bool armed_ = false;
  bool fired_ = false;
};

class SqliteSession : public Session {
 private:
  // The kept statement of a text while in use; it goes back to the handle afterwards.
  class KeptStatement {
   public:
    KeptStatement(SharedDb& shared, const std::string& sql)
        : shared_(shared), kept_(shared.TakeStatement(sql)) {}
    ~KeptStatement() { shared_.KeepStatement(std::move(kept_)); }
    sqlite3_stmt* get() const { return kept_.stmt.get(); }
    void Set(Stmt s) { kept_.stmt = std::move(s); }
    Description* Columns() {
      if (!kept_.columns) kept_.columns = std::make_shared<Description>();
      return kept_.columns.get();
    }

   private:
    SharedDb& shared_;
    KeptStmt kept_;
  };

 public:
  explicit SqliteSession(std::shared_ptr<SharedDb> shared) : shared_(std::move(shared)) {}
  ~SqliteSession() override {
    std::lock_guard lock(shared_->mutex);
    while (!levels_.empty()) {
      try {
        RollbackTrans(static_cast<int>(levels_.size()));
      } catch (...) {
        levels_.pop_back();  // the handle may have ended the transaction itself
      }
    }
    shared_->released = MonotonicNow();
    shared_->released_stamp =
        sqlite3_get_autocommit(shared_->db) ? kit::FileStamp::Of(shared_->path) : kit::FileStamp();
  }

  const char* ProviderName() const override { return kSource; }

  ExecResult Execute(const std::string& sql, const std::vector<Variant>& params,
                     int timeout_seconds) override {
    return Timed(timeout_seconds, [&] {
      // Statements are kept under the text as given: one kept needs no translating again.
      KeptStatement kept(*shared_, sql);
      if (kept.get()) return RunSingle(kept.get(), params, kept.Columns());
      TranslatedSql translated = TranslateSql(sql);
      if (translated.call) return CallProcedure(shared_->db, *translated.call);
      return RunBatch(translated.sql, params, kept);
    });
  }

  PackedRowsPtr ExecuteRows(const std::string& sql, const std::vector<Variant>& params,
                            int timeout_seconds) override {
    PackedRowsPtr rows;
    const bool single = Timed(timeout_seconds, [&] {
      KeptStatement kept(*shared_, sql);
      if (!kept.get()) kept.Set(PrepareSingle(sql));
      if (!kept.get()) return false;
      sqlite3_stmt* s = kept.get();
      BindAll(s, params);
      const int rc = FirstStep(shared_->db, s);
      if (sqlite3_column_count(s) > 0) rows = PackRows(shared_->db, s, rc, kept.Columns());
      return true;
    });
    // A procedure's call and several statements run as they do for Execute.
    return single ? std::move(rows) : Session::ExecuteRows(sql, params, timeout_seconds);
  }

  void BeginTrans(int level, int timeout_seconds) override {
    std::lock_guard lock(shared_->mutex);
    if (level != static_cast<int>(levels_.size()) + 1) Misordered();
    const int depth = shared_->depth + 1;
    // A writer takes the file's write lock at once, so what it reads inside stays true until it
    // commits; another process's writer waits for it up to the time-out instead of failing.
    // A reader's transaction takes no write lock, which would hold writers back.
    SetTimeout(timeout_seconds);
    const char* begin = shared_->read_only ? "BEGIN" : "BEGIN IMMEDIATE";
    Exec(shared_->db, depth == 1 ? begin : SavepointSql("SAVEPOINT", depth));
    shared_->depth = depth;
    levels_.push_back(depth);
  }

  void CommitTrans(int level) override { EndTrans(level, true); }
  void RollbackTrans(int level) override { EndTrans(level, false); }

 private:
  static std::string SavepointSql(const char* verb, int depth) {
    return std::string(verb) + " qv_trans_" + std::to_string(depth);
  }

  [[noreturn]] static void Misordered() {
    RaiseProviderError(
        "Las transacciones anidadas deben terminar en el orden inverso al que "
        "empezaron.",
        XACT_E_NOTRANSACTION, kSource);
  }

  // Runs `run` with the handle to itself for at most `seconds` (as for Execute).
  template <class Run>
  auto Timed(int seconds, Run run) -> decltype(run()) {
    std::lock_guard lock(shared_->mutex);
    SetTimeout(seconds);
    const StatementTimer timer(shared_->db, seconds);
    try {
      return run();
    } catch (const Exception&) {
      if (!timer.Fired()) throw;
    }
    RaiseProviderError(
        Format("La instrucción superó su tiempo de espera (%d s) y fue cancelada.", seconds),
        DB_E_ABORTLIMITREACHED, kSource);
  }

  // The statement of `sql` prepared when it is a single one, else null.
  Stmt PrepareSingle(const std::string& sql) {
    TranslatedSql translated = TranslateSql(sql);
    if (translated.call) return nullptr;
    const char* tail = translated.sql.c_str();
    const char* end = tail + translated.sql.size();
    Stmt first = Prepare(shared_->db, tail, end);
    return first && OnlyBlanks(tail, end) ? std::move(first) : nullptr;
  }

  void SetTimeout(int seconds) {
    if (seconds >= 0)
      sqlite3_busy_timeout(shared_->db, seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000);
  }

  void EndTrans(int level, bool commit) {
    std::lock_guard lock(shared_->mutex);
    if (levels_.empty() || level != static_cast<int>(levels_.size()))
      RaiseProviderError("No hay ninguna transacción activa.", XACT_E_NOTRANSACTION, kSource);
    const int depth = levels_.back();
    if (depth != shared_->depth) Misordered();
    // SQLite may have ended the transaction itself after some errors: nothing is left to undo.
    if (sqlite3_get_autocommit(shared_->db)) {
      levels_.pop_back();
      shared_->depth = 0;
      if (commit)
        RaiseProviderError("La transacción ya fue cancelada por la base de datos.",
                           XACT_E_NOTRANSACTION, kSource);
      return;
    }
    // A commit that fails (a busy database) leaves the transaction open for a rollback.
    if (commit) {
      Exec(shared_->db, depth == 1 ? "COMMIT" : SavepointSql("RELEASE", depth));
    } else if (depth == 1) {
      Exec(shared_->db, "ROLLBACK");
    } else {
      Exec(shared_->db, SavepointSql("ROLLBACK TO", depth) + "; " + SavepointSql("RELEASE", depth));
    }
    levels_.pop_back();
    shared_->depth = depth - 1;
  }

  // Several statements run under a savepoint, so a failing one undoes those before it.
  // A single statement goes to `kept`, to be kept afterwards.
  ExecResult RunBatch(const std::string& sql, const std::vector<Variant>& params,
                      KeptStatement& kept) {
    const char* tail = sql.c_str();
    const char* end = tail + sql.size();
    Stmt first = Prepare(shared_->db, tail, end);
    if (!first) return {};
    if (OnlyBlanks(tail, end)) {
      kept.Set(std::move(first));
      return RunSingle(kept.get(), params, kept.Columns());
    }
    Savepoint guard(shared_->db);
    ExecResult result = RunSingle(first.get(), params);
    int64_t changes = std::max<int64_t>(result.records_affected, 0);
    while (!OnlyBlanks(tail, end)) {
      Stmt next = Prepare(shared_->db, tail, end);
      if (!next) continue;
      changes += Step(shared_->db, next.get(), result.recordset);
    }
    guard.Release();
    result.records_affected = result.recordset ? -1 : changes;
    return result;
  }

  void BindAll(sqlite3_stmt* s, const std::vector<Variant>& params) {
    if (static_cast<int>(params.size()) > sqlite3_bind_parameter_count(s))
      RaiseProviderError("Se indicaron más parámetros de los que usa la instrucción.",
                         DB_E_ERRORSINCOMMAND, kSource);
    for (size_t i = 0; i < params.size(); ++i)
      Bind(shared_->db, s, static_cast<int>(i + 1), params[i]);
  }

  ExecResult RunSingle(sqlite3_stmt* s, const std::vector<Variant>& params,
                       Description* columns = nullptr) {
    BindAll(s, params);
    ExecResult result;
    const int64_t changes = Step(shared_->db, s, result.recordset, columns);
    result.records_affected = result.recordset ? -1 : changes;
    return result;
  }

  std::shared_ptr<SharedDb> shared_;
  std::vector<int> levels_;  // shared depths of the transactions this session began
};

}  // namespace

std::unique_ptr<Session> OpenSqliteSession(const ConnectionString& cs, bool read_only) {
  const auto source = cs.Value("Data Source");
  if (!source || source->empty())
    RaiseProviderError("Falta el archivo de la base de datos (\"Data Source\").", E_FAIL, kSource);
  return std::make_unique<SqliteSession>(AcquireShared(*source, read_only));
}

}  // namespace kit::ado