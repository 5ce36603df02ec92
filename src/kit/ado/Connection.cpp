/*
 * Holds one provider session and passes statements and transactions on to it. The presence of that
 * session is the connected state itself: the setters for the string and the mode refuse to work
 * while it exists, and both settings are read when Open creates it. Statements and transactions
 * need it and throw without it. The nesting level counted here goes to the session with each
 * begin, commit or rollback, and starts from zero with a new session.
 */
#include "kit/ado/Connection.h"

#include "kit/ado/Session.h"
#include "kit/sys/Exceptions.h"

namespace kit::ado {

Connection::Connection() = default;
Connection::Connection(std::string connection_string)
    : connection_string_(std::move(connection_string)) {}
Connection::~Connection() {
  try {
    Close();
  } catch (...) {
    // A destructor has no one to tell; the provider has undone what it could.
  }
}

static void CheckClosed(bool connected) {
  if (connected)
    throw EOleException("No se permite la operación si el objeto está abierto.", adErrObjectOpen,
                        "ADODB.Connection");
}

void Connection::SetConnectionString(std::string text) {
  CheckClosed(Connected());
  connection_string_ = std::move(text);
}

void Connection::SetMode(ConnectModeEnum mode) {
  CheckClosed(Connected());
  mode_ = mode;
}

void Connection::Open() {
  if (Connected()) return;
  // If OpenSession throws, nothing has been assigned and the connection stays closed.
  session_ = OpenSession(ConnectionString::Parse(connection_string_), mode_ == adModeRead);
  trans_level_ = 0;
}

void Connection::Open(std::string connection_string) {
  // On an open connection this throws, whereas Open() without a string returns quietly.
  SetConnectionString(std::move(connection_string));
  Open();
}

void Connection::Close() {
  if (!session_) return;
  // Taking the session out of the member first makes Connected() false before the rollback in its
  // destruction begins.
  auto session = std::move(session_);
  trans_level_ = 0;
  session.reset();  // the session rolls back what it still holds
}

void Connection::SetConnected(bool value) {
  if (value)
    Open();
  else
    Close();
}

std::string Connection::ProviderName() const {
  return session_ ? session_->ProviderName() : std::string();
}

void Connection::CheckConnected() const {
  if (!session_)
    throw EOleException("No se permite la operación si el objeto está cerrado.", adErrObjectClosed,
                        "ADODB.Connection");
}

int Connection::BeginTrans() {
  CheckConnected();
  // The session is given the level about to start, 1 for the outermost. The count rises only after
  // it succeeds, so a failed begin leaves the level as it was.
  session_->BeginTrans(trans_level_ + 1, command_timeout_);
  return ++trans_level_;
}

void Connection::CommitTrans() {
  CheckConnected();
  // The level drops only once the session has returned; if the commit throws, the transaction
  // still counts as open and can be rolled back.
  session_->CommitTrans(trans_level_);
  --trans_level_;
}

void Connection::RollbackTrans() {
  CheckConnected();
  session_->RollbackTrans(trans_level_);
  --trans_level_;
}

RecordsetPtr Connection::Execute(const std::string& sql, int64_t* records_affected) {
  return Execute(sql, {}, records_affected);
}

RecordsetPtr Connection::Execute(const std::string& sql, const std::vector<Variant>& params,
                                 int64_t* records_affected) {
  CheckConnected();
  ExecResult result = session_->Execute(sql, params, command_timeout_);
  if (records_affected) *records_affected = result.records_affected;
  return result.recordset;
}

PackedRowsPtr Connection::ExecuteRows(const std::string& sql, const std::vector<Variant>& params) {
  CheckConnected();
  return session_->ExecuteRows(sql, params, command_timeout_);
}

}  // namespace kit::ado
