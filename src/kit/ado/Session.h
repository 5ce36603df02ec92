// What a provider offers a Connection: one open session on a database.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/ado/ConnectionString.h"
#include "kit/ado/PackedRows.h"
#include "kit/ado/Recordset.h"

namespace kit::ado {

struct ExecResult {
  RecordsetPtr recordset;         // nullptr when the statement yields no rows
  int64_t records_affected = -1;  // -1 for a query
};

class Session {
 public:
  virtual ~Session() = default;
  virtual const char* ProviderName() const = 0;
  // `timeout_seconds` < 0: the provider's default.
  virtual ExecResult Execute(const std::string& sql, const std::vector<Variant>& params,
                             int timeout_seconds) = 0;
  // The same statement's rows packed (nullptr when it yields none); a provider that cannot read
  // them any lighter packs its recordset.
  virtual PackedRowsPtr ExecuteRows(const std::string& sql, const std::vector<Variant>& params,
                                    int timeout_seconds) {
    return PackRecordset(Execute(sql, params, timeout_seconds).recordset);
  }
  // Levels count from 1; a provider without nesting raises for level 2. `timeout_seconds` as
  // for Execute: how long the embedded database waits for another writer's lock.
  virtual void BeginTrans(int level, int timeout_seconds) = 0;
  virtual void CommitTrans(int level) = 0;
  virtual void RollbackTrans(int level) = 0;
};

// Opens a session for a parsed connection string; raises EOleException (or EDatabaseError for
// a provider we do not have). A read-only session never changes the database.
std::unique_ptr<Session> OpenSession(const ConnectionString& cs, bool read_only = false);
std::unique_ptr<Session> OpenSqliteSession(const ConnectionString& cs, bool read_only = false);
std::unique_ptr<Session> OpenOdbcSession(const std::string& odbc_string, const char* provider,
                                         bool read_only = false);

// Raises EOleException with `code` and `source`; the message is the database's own.
[[noreturn]] void RaiseProviderError(const std::string& message, int32_t code,
                                     const std::string& source);

}  // namespace kit::ado
