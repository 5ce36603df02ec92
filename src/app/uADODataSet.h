// The ADO query as a data set for data-aware controls: the query's rows, seen through the
// persistent fields declared on it (each must exist in the rows), or through fields made from
// the rows when none is declared.
#pragma once

#include <string>
#include <vector>

#include "kit/ado/Query.h"
#include "kit/ui/DB.h"

namespace qv {

class TADOQuery : public kit::ui::TDataSet {
 public:
  explicit TADOQuery(std::string name, kit::ado::Connection* connection = nullptr);
  ~TADOQuery() override;

  kit::ado::Connection* Connection() const { return query_.GetConnection(); }
  void SetConnection(kit::ado::Connection* connection) { query_.SetConnection(connection); }
  const std::string& SQL() const { return query_.SQL(); }
  void SetSQL(std::string text) { query_.SetSQL(std::move(text)); }
  kit::ado::CursorTypeEnum CursorType() const { return query_.CursorType(); }
  void SetCursorType(kit::ado::CursorTypeEnum type) { query_.SetCursorType(type); }

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  int InternalRecordCount() const override;
  kit::Variant InternalValue(int record, int field) const override;

 private:
  kit::ado::Query query_;
  std::vector<int> columns_;  // recordset column of each field
  bool dynamic_fields_ = false;
};

}  // namespace qv
