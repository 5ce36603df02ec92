// The rows of a query read to be compared rather than edited: no recordset, no Variant per
// value. Each row's values lie packed one after another in one buffer as the provider read
// them, so two rows whose bytes are equal hold values a recordset would hold equal; a value
// becomes that recordset's Variant only when asked for.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/ado/Recordset.h"

namespace kit::ado {

class PackedRows {
 public:
  virtual ~PackedRows() = default;

  const std::vector<std::string>& Names() const { return names_; }
  size_t Count() const { return starts_.size(); }
  // Equal for two rows of one query when their values are; unequal bytes may still hold
  // values that read alike.
  std::string_view Bytes(size_t row) const {
    const size_t end = row + 1 < starts_.size() ? starts_[row + 1] : bytes_.size();
    return std::string_view(bytes_).substr(starts_[row], end - starts_[row]);
  }
  // The value as a recordset of the same query holds it.
  virtual Variant Value(size_t row, int column) const = 0;
  // Its text, as VarToStr writes it.
  virtual std::string Text(size_t row, int column) const { return VarToStr(Value(row, column)); }

 protected:
  std::vector<std::string> names_;
  std::string bytes_;
  std::vector<size_t> starts_;  // where each row begins in bytes_
};

using PackedRowsPtr = std::unique_ptr<PackedRows>;

// The rows of a recordset, for a provider that reads no other way: each value packed as its
// type and its text.
PackedRowsPtr PackRecordset(RecordsetPtr recordset);

}  // namespace kit::ado
