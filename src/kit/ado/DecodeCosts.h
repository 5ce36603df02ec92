// What a recordset read from outside input will hold, in bytes, as the readers charge it to
// their decoding budget before they make it (see kit/sys/DecodeBudget.h): the estimates err on
// the high side of what the allocator hands out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kit/ado/Recordset.h"
#include "kit/sys/DecodeBudget.h"

namespace kit::ado {

inline constexpr size_t kBlockCost = DecodeBudget::kAllocationOverhead;
// A text longer than this takes a block of its own beside the Variant.
inline constexpr size_t kInlineText = 8;

// A text value of `length` UTF-8 bytes.
inline size_t TextCost(size_t length) {
  return length > kInlineText ? length + 16 + kBlockCost : 0;
}
// A byte array value of `length` bytes: its block, bounds and bytes.
inline size_t BytesCost(size_t length) {
  return length + 160;
}
// A string member of `length` bytes (beyond what it holds in place).
inline size_t StringCost(size_t length) {
  return length > 15 ? length + 1 + kBlockCost : 0;
}
// One row: its place in the rows (twice, for the growth of the list) and in the cursor's view,
// and `lists` value lists of `columns` values.
inline size_t RowCost(size_t columns, size_t lists) {
  return 2 * sizeof(Row) + 8 + lists * (columns * sizeof(Variant) + kBlockCost);
}

size_t FieldsCost(const std::vector<FieldDef>& fields);

// One field description with its name, properties and a chapter's child fields.
inline size_t FieldCost(const FieldDef& f) {
  size_t cost = sizeof(FieldDef) + StringCost(f.Name.size());
  cost += f.Properties.size() * sizeof(f.Properties[0]) + kBlockCost;
  for (const auto& [name, value] : f.Properties) {
    const bool text = value.VarType() == varOleStr || value.VarType() == varString;
    cost += StringCost(name.size()) + (text ? TextCost(value.ToString().size()) : 0);
  }
  if (!f.ChildFields.empty()) cost += FieldsCost(f.ChildFields);
  return cost;
}

inline size_t FieldsCost(const std::vector<FieldDef>& fields) {
  size_t cost = kBlockCost;
  for (const FieldDef& f : fields) cost += FieldCost(f);
  return cost;
}

// A recordset object of these fields, as a chapter's value holds it.
inline size_t RecordsetCost(const std::vector<FieldDef>& fields) {
  return sizeof(Recordset) + 2 * kBlockCost + 64 + FieldsCost(fields);
}

}  // namespace kit::ado
