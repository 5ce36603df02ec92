/*
 * Turns a recordset into packed rows: the constructor walks the rows once, appending each value's
 * type, text length and text to a single buffer and noting where each row begins, while the
 * recordset itself is kept so that Value can return the original variant.
 */
#include "kit/ado/PackedRows.h"

#include <cstdint>

namespace kit::ado {

namespace {

class RecordsetRows : public PackedRows {
 public:
  explicit RecordsetRows(RecordsetPtr recordset) : recordset_(std::move(recordset)) {
    for (const FieldDef& def : recordset_->FieldDefs()) names_.push_back(def.Name);
    const std::vector<Row>& rows = recordset_->Rows();
    starts_.reserve(rows.size());
    for (const Row& row : rows) {
      starts_.push_back(bytes_.size());
      for (const Variant& value : row.Values) {
        const TVarType type = value.VarType();
        const std::string text = VarToStr(value);
        // The length marks where a text ends, so bytes inside one text cannot be taken for the
        // start of the next value.
        const auto size = static_cast<uint32_t>(text.size());
        bytes_.append(reinterpret_cast<const char*>(&type), sizeof type);
        bytes_.append(reinterpret_cast<const char*>(&size), sizeof size);
        bytes_ += text;
      }
    }
  }

  Variant Value(size_t row, int column) const override {
    return recordset_->Rows()[row].Values[column];
  }

 private:
  RecordsetPtr recordset_;
};

}  // namespace

PackedRowsPtr PackRecordset(RecordsetPtr recordset) {
  if (!recordset) return nullptr;
  return std::make_unique<RecordsetRows>(std::move(recordset));
}

}  // namespace kit::ado
