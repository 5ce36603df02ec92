// A disconnected, client-side recordset: field descriptions, rows of Variants held in memory,
// a cursor, and persistence in ADO's XML format, so a recordset saved here opens in ADO and a
// recordset ADO saved as XML opens here.
//
// Each row keeps a status and, once changed, its original values; the XML writer and reader carry
// them through the format's pending-change elements.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/ado/AdoTypes.h"
#include "kit/com/Variant.h"

namespace kit::ado {

// Provider properties of fields, read by name.
inline constexpr std::string_view kBaseTableName = "BASETABLENAME";
inline constexpr std::string_view kBaseColumnName = "BASECOLUMNNAME";
inline constexpr std::string_view kBaseCatalogName = "BASECATALOGNAME";
inline constexpr std::string_view kBaseSchemaName = "BASESCHEMANAME";
inline constexpr std::string_view kIsAutoIncrement = "ISAUTOINCREMENT";
inline constexpr std::string_view kKeyColumn = "KEYCOLUMN";

struct FieldDef {
  std::string Name;
  DataTypeEnum Type = adVarWChar;
  int32_t DefinedSize = 0;  // characters for text, bytes for the rest
  uint8_t Precision = 0;
  uint8_t NumericScale = 0;
  FieldAttributeEnum Attributes = 0;
  std::vector<std::pair<std::string, Variant>> Properties;

  // Property names compare without regard to case.
  const Variant* FindProperty(std::string_view name) const;
  void SetProperty(std::string_view name, Variant value);
};

struct Row {
  std::vector<Variant> Values;
  std::vector<Variant> Original;  // empty until the row is changed
  RecordStatusEnum Status = adRecUnmodified;
};

class Recordset;

// One field of a recordset as seen from its current row. Cheap to copy; valid while the
// recordset lives and keeps its fields.
class Field {
 public:
  Field(Recordset& owner, int index) : owner_(&owner), index_(index) {}

  int Index() const { return index_; }
  const FieldDef& Def() const;
  const std::string& Name() const { return Def().Name; }
  DataTypeEnum Type() const { return Def().Type; }
  int32_t DefinedSize() const { return Def().DefinedSize; }
  uint8_t Precision() const { return Def().Precision; }
  uint8_t NumericScale() const { return Def().NumericScale; }
  FieldAttributeEnum Attributes() const { return Def().Attributes; }
  // Raises EOleException adErrItemNotFound for a property the provider does not expose.
  Variant Properties(std::string_view name) const;

  // The value of the current row; raises when there is none (BOF or EOF).
  const Variant& Value() const;
  // The value before the row's pending change (the value itself when unchanged).
  const Variant& OriginalValue() const;
  // Changes the current row, keeping its original values; marks it modified.
  void SetValue(const Variant& value);

  bool IsNull() const { return Value().IsNull(); }
  std::string AsString() const { return VarToStr(Value()); }
  int32_t AsInteger() const;  // Null reads 0
  int64_t AsLargeInt() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;

 private:
  Recordset* owner_;
  int index_;
};

class Recordset {
 public:
  Recordset() = default;
  explicit Recordset(std::vector<FieldDef> fields);
  // Rows as read by a provider, each with one value per field.
  Recordset(std::vector<FieldDef> fields, std::vector<Row> rows);

  // A recordset is open from its creation with fields (or Open) until Close.
  bool Active() const { return active_; }
  void Close();

  int FieldCount() const { return static_cast<int>(fields_.size()); }
  const std::vector<FieldDef>& FieldDefs() const { return fields_; }
  Field Fields(int index) {
    if (!active_ || index < 0 || index >= FieldCount()) RaiseNoField();
    return Field(*this, index);
  }
  // Case-insensitive; raises EOleException adErrItemNotFound for an unknown name.
  Field FieldByName(std::string_view name);
  // -1 for an unknown name.
  int FieldIndex(std::string_view name) const;

  // Providers fill the rows; a new row is unchanged. Rows keep the field order.
  void AppendRow(std::vector<Variant> values);
  void AppendRow(Row row);
  void Reserve(size_t rows) { rows_.reserve(rows); }
  const std::vector<Row>& Rows() const { return rows_; }

  // The cursor.
  int32_t RecordCount() const { return static_cast<int32_t>(rows_.size()); }
  bool Bof() const { return position_ < 0 || rows_.empty(); }
  bool Eof() const { return position_ >= RecordCount(); }
  void MoveFirst();
  void MoveLast();
  void MoveNext();      // raises at EOF
  void MovePrevious();  // raises at BOF
  // 1-based; adPosBOF / adPosEOF outside the rows.
  int32_t AbsolutePosition() const;
  void SetAbsolutePosition(int32_t position);
  // A bookmark identifies a row for as long as the recordset lives.
  Variant Bookmark() const;
  void SetBookmark(const Variant& bookmark);

  // Field values are read once per cell: the checks stay inline, the raising does not.
  const Row& CurrentRow() const {
    if (!active_ || position_ < 0 || position_ >= RecordCount()) RaiseNoCurrentRow();
    return rows_[position_];
  }
  Row& CurrentRow() {
    if (!active_ || position_ < 0 || position_ >= RecordCount()) RaiseNoCurrentRow();
    return rows_[position_];
  }

  // ADO's XML persistence format (UTF-8). Only adPersistXML is written; Open reads it.
  void Save(std::ostream& out, PersistFormatEnum format = adPersistXML) const;
  void SaveToFile(const std::string& path, PersistFormatEnum format = adPersistXML) const;
  std::string SaveToString() const;
  // Replaces fields and rows; raises EOleException for text that is not a recordset in that
  // format. The cursor stands on the first row.
  void Open(std::istream& in);
  void OpenFromFile(const std::string& path);
  void OpenFromString(std::string_view xml);

 private:
  friend class Field;
  void CheckActive() const;
  void CheckCurrent() const;
  [[noreturn]] void RaiseNoField() const;
  [[noreturn]] void RaiseNoCurrentRow() const;

  std::vector<FieldDef> fields_;
  std::vector<Row> rows_;
  int32_t position_ = 0;
  bool active_ = false;
};

using RecordsetPtr = std::shared_ptr<Recordset>;

inline const Variant& Field::Value() const {
  return owner_->CurrentRow().Values[index_];
}

}  // namespace kit::ado
