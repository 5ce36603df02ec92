// A tablegram between its bytes and a Recordset: each recordset of the hierarchy as a table of
// wire columns and rows, children listed in the order of their parent's chapter columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/ado/RecordsetAdtgTokens.h"
#include "kit/com/Variant.h"
#include "kit/sys/DecodeBudget.h"

namespace kit::ado::adtg {

struct Column {
  uint16_t ordinal = 0;  // 1-based
  std::optional<std::string> name;
  uint16_t type = kTypeWStr;
  uint32_t max_length = 0;
  uint32_t precision = 0;
  int32_t scale = 0;
  uint32_t flags = 0;
  bool visible = true;
  std::optional<uint16_t> base_table;  // TableOrdinal
  std::optional<uint16_t> base_column;
  std::optional<std::string> base_column_name, catalog, schema;
  std::optional<bool> auto_increment;
  uint32_t child_id = 0;  // the recordset the column belongs to (0: the top one)
  // A chapter column's relation: its ordinal in this table and the related column's ordinal
  // in the child.
  bool has_relation = false;
  uint32_t relation_parent = 0, relation_child = 0, relation_type = 0;
  Layout layout;

  bool IsChapter() const { return type == kTypeChapter || (flags & kFlagChapter) != 0; }
  bool IsNullable() const { return (flags & (kFlagNullable | kFlagMayBeNull)) != 0; }
};

struct BaseTable {
  uint16_t ordinal = 0;
  std::string original_name, update_name;
  std::vector<uint16_t> key_columns;
};

enum class RowOp : uint8_t { kUnchanged, kInsert, kChange, kDelete };

struct WireRow {
  RowOp op = RowOp::kUnchanged;
  std::vector<Variant> original;  // unchanged, change and delete rows
  std::vector<Variant> current;   // insert and change rows
};

// Where a row operation starts in the bytes (its first token) and what it does, in one word:
// a tablegram keeps one per row.
class RowMark {
 public:
  RowMark(size_t at, RowOp op) : word_(uint64_t{at} << 2 | static_cast<uint64_t>(op)) {}
  size_t At() const { return static_cast<size_t>(word_ >> 2); }
  RowOp Op() const { return static_cast<RowOp>(word_ & 3); }

 private:
  uint64_t word_;
};

struct Table {
  uint32_t id = 0;
  std::vector<BaseTable> tables;
  std::vector<Column> columns;
  std::vector<WireRow> rows;     // written, or read by Parse
  std::vector<RowMark> marks;    // read by Scan and Parse
  std::vector<size_t> children;  // indexes in the tablegram, one per chapter column in order
  size_t nullable = 0;           // columns with a bit in the presence map
  size_t row_cost = 0;           // what Scan charged for the rows as they will be held
};

struct Tablegram {
  bool unicode = false;
  std::vector<Table> tables;  // [0] is the top recordset; children follow depth-first
};

// Checks a whole tablegram, descriptors and every row's tokens and values, so that reading a
// row afterwards cannot fail, and notes where each table's rows are without reading them.
// With `copy`, the bytes are also appended to it as they are walked, while they are at hand.
// What the recordset will hold once every row is read (descriptors, fields, rows and their
// values) is charged to `budget` as it is walked, and to a budget in proportion to the data
// without one.
Tablegram Scan(std::string_view data, std::string* copy = nullptr, DecodeBudget* budget = nullptr);
// The row at `mark` of table `t` of the tablegram `data` that Scan checked; `child` for every
// table but the first.
WireRow ReadRow(std::string_view data, const Table& t, bool child, const RowMark& mark);
// Every row of every table of the tablegram `data` that Scan checked into `tg`, read.
void ReadRows(std::string_view data, Tablegram& tg);
// Scan, and every row read.
Tablegram Parse(std::string_view data);
std::string Serialize(const Tablegram& tg);

// Fills each column's layout and the table's count of nullable columns; raises for a type
// the format cannot carry.
void Prepare(Table& table, bool unicode);

}  // namespace kit::ado::adtg
