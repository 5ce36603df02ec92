#include "app/uADODataSet.h"

#include "kit/sys/Exceptions.h"

namespace qv {

namespace {

kit::ui::TFieldType FieldTypeOf(kit::ado::DataTypeEnum type) {
  switch (type) {
    case kit::ado::adSmallInt:
      return kit::ui::ftSmallint;
    case kit::ado::adInteger:
      return kit::ui::ftInteger;
    case kit::ado::adDBTimeStamp:
    case kit::ado::adDate:
      return kit::ui::ftDateTime;
    case kit::ado::adDouble:
      return kit::ui::ftFloat;
    case kit::ado::adNumeric:
    case kit::ado::adDecimal:
      return kit::ui::ftBCD;
    default:
      return kit::ui::ftString;
  }
}

}  // namespace

TADOQuery::TADOQuery(std::string name, kit::ado::Connection* connection)
    : TDataSet(std::move(name)), query_(connection) {}

TADOQuery::~TADOQuery() = default;

void TADOQuery::InternalOpen() {
  query_.Open();
  kit::ado::Recordset& rows = *query_.Recordset();
  if (Fields().empty() || dynamic_fields_) {
    dynamic_fields_ = true;
    for (const kit::ado::FieldDef& def : rows.FieldDefs()) {
      if (!FindField(def.Name)) AddField(def.Name, FieldTypeOf(def.Type), def.DefinedSize);
    }
  }
  columns_.clear();
  for (const auto& field : Fields()) {
    const int column = rows.FieldIndex(field->FieldName());
    if (column < 0) {
      query_.Close();
      throw kit::EDatabaseError(Name() + ": Field '" + field->FieldName() + "' not found");
    }
    columns_.push_back(column);
  }
}

void TADOQuery::InternalClose() {
  query_.Close();
  columns_.clear();
}

int TADOQuery::InternalRecordCount() const {
  return query_.Recordset() ? query_.Recordset()->RecordCount() : 0;
}

kit::Variant TADOQuery::InternalValue(int record, int field) const {
  return query_.Recordset()->Rows()[record].Values[columns_[field]];
}

}  // namespace qv
