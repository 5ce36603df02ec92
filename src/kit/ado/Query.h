// The query: an SQL text opened on a connection into a static, client-side recordset, read row by
// row with its fields looked up by name.
#pragma once

#include <string>
#include <string_view>

#include "kit/ado/Recordset.h"

namespace kit::ado {

class Connection;

class Query {
 public:
  explicit Query(Connection* connection = nullptr);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Connection* GetConnection() const { return connection_; }
  void SetConnection(Connection* connection);
  // The text; lines given separately are joined with line breaks.
  const std::string& SQL() const { return sql_; }
  void SetSQL(std::string text);
  // Only static cursors exist here; the setting is kept for the callers.
  CursorTypeEnum CursorType() const { return cursor_type_; }
  void SetCursorType(CursorTypeEnum type) { cursor_type_ = type; }

  // Opens the connection when it is closed, then runs the text. Raises EDatabaseError when the
  // text yields no rows.
  void Open();
  void Close();
  bool Active() const { return recordset_ != nullptr; }
  void SetActive(bool value);

  // The rows read by Open; nullptr while closed.
  const RecordsetPtr& Recordset() const { return recordset_; }

  int FieldCount() const;
  Field Fields(int index) const { return Rows().Fields(index); }
  Field FieldByName(std::string_view name) const;
  bool Eof() const;
  bool Bof() const;
  bool IsEmpty() const;
  int32_t RecordCount() const;
  void First();
  void Next();  // at the end: stays at EOF
  void Prior();
  void Last();

 private:
  kit::ado::Recordset& Rows() const {
    if (!recordset_) RaiseClosed();
    return *recordset_;
  }
  [[noreturn]] static void RaiseClosed();

  Connection* connection_ = nullptr;
  std::string sql_;
  CursorTypeEnum cursor_type_ = adOpenStatic;
  RecordsetPtr recordset_;
};

}  // namespace kit::ado
