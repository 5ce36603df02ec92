#include "kit/ado/Query.h"

#include "kit/ado/Connection.h"
#include "kit/sys/Exceptions.h"

namespace kit::ado {

Query::Query(Connection* connection) : connection_(connection) {}
Query::~Query() = default;

void Query::SetConnection(Connection* connection) {
  Close();
  connection_ = connection;
}

void Query::SetSQL(std::string text) {
  Close();
  sql_ = std::move(text);
}

void Query::Open() {
  if (Active()) return;
  if (!connection_) throw EDatabaseError("Missing Connection or ConnectionString");
  if (sql_.find_first_not_of(" \t\r\n") == std::string::npos)
    throw EDatabaseError("Missing SQL property");
  if (!connection_->Connected()) connection_->Open();
  RecordsetPtr rows = connection_->Execute(sql_);
  if (!rows) throw EDatabaseError("La instrucción no devolvió filas: " + sql_.substr(0, 60));
  recordset_ = std::move(rows);
}

void Query::Close() {
  recordset_.reset();
}

void Query::SetActive(bool value) {
  if (value)
    Open();
  else
    Close();
}

void Query::RaiseClosed() {
  throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

int Query::FieldCount() const {
  return recordset_ ? recordset_->FieldCount() : 0;
}
Field Query::FieldByName(std::string_view name) const {
  kit::ado::Recordset& rows = Rows();
  if (rows.FieldIndex(name) < 0)
    throw EDatabaseError("Field '" + std::string(name) + "' not found");
  return rows.FieldByName(name);
}
bool Query::Eof() const {
  return Rows().Eof();
}
bool Query::Bof() const {
  return Rows().Bof();
}
bool Query::IsEmpty() const {
  return Rows().RecordCount() == 0;
}
int32_t Query::RecordCount() const {
  return Rows().RecordCount();
}
void Query::First() {
  Rows().MoveFirst();
}
void Query::Next() {
  if (!Rows().Eof()) Rows().MoveNext();
}
void Query::Prior() {
  if (!Rows().Bof()) Rows().MovePrevious();
}
void Query::Last() {
  Rows().MoveLast();
}

}  // namespace kit::ado
