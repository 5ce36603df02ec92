// The database connection: an OLE DB connection string opened through one of our providers
// (see ConnectionString.h), transactions, and statements executed directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/ado/AdoTypes.h"
#include "kit/ado/PackedRows.h"
#include "kit/ado/Recordset.h"

namespace kit::ado {

class Session;

class Connection {
 public:
  Connection();
  explicit Connection(std::string connection_string);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& ConnectionString() const { return connection_string_; }
  // Raises EOleException adErrObjectOpen while connected.
  void SetConnectionString(std::string text);
  // Seconds a statement may run before it is cancelled (EOleException DB_E_ABORTLIMITREACHED);
  // 0: no limit. The embedded database also waits that long for a busy file, in a statement
  // or at BeginTrans, where a writer takes the file's write lock (with 0, not at all).
  int CommandTimeout() const { return command_timeout_; }
  void SetCommandTimeout(int seconds) { command_timeout_ = seconds; }

  // adModeRead: nothing run on the connection changes the database (the embedded database
  // refuses writes; over ODBC every statement runs in a transaction that is rolled back).
  // Raises EOleException adErrObjectOpen while connected.
  ConnectModeEnum Mode() const { return mode_; }
  void SetMode(ConnectModeEnum mode);

  void Open();
  void Open(std::string connection_string);
  // Rolls back the transactions this connection began and still holds.
  void Close();
  bool Connected() const { return session_ != nullptr; }
  void SetConnected(bool value);
  // The provider's name, e.g. "SQLite" or "SQLOLEDB"; empty while closed.
  std::string ProviderName() const;

  // Returns the new nesting level (1 for the outermost transaction).
  int BeginTrans();
  void CommitTrans();
  void RollbackTrans();
  bool InTransaction() const { return trans_level_ > 0; }

  // Runs one statement. Returns its rows when it yields any, else nullptr; `records_affected`
  // receives the rows changed (-1 for a query).
  RecordsetPtr Execute(const std::string& sql, int64_t* records_affected = nullptr);
  // The same with the values of "?" placeholders, in order.
  RecordsetPtr Execute(const std::string& sql, const std::vector<Variant>& params,
                       int64_t* records_affected = nullptr);
  // The same with the rows packed for comparing (PackedRows.h); nullptr when it yields none.
  PackedRowsPtr ExecuteRows(const std::string& sql, const std::vector<Variant>& params);

 private:
  void CheckConnected() const;

  std::string connection_string_;
  int command_timeout_ = 30;
  ConnectModeEnum mode_ = adModeUnknown;
  int trans_level_ = 0;
  std::unique_ptr<Session> session_;
};

}  // namespace kit::ado
