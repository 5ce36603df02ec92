// A disconnected, client-side recordset: field descriptions, rows of Variants held in memory,
// a cursor over the rows a filter shows, batch changes kept per row, and persistence in ADO's
// two formats (XML and the binary tablegram), so recordsets travel to and from ADO.
//
// Rows live in `Rows()` in their order of arrival, deleted ones included until UpdateBatch
// drops them (a deleted pending insert stays only while the cursor stands on it). Each row
// keeps a status (adRecUnmodified, adRecNew, adRecModified, adRecDeleted) and, once changed,
// its original values. A field of type adChapter holds, in every row, a
// child recordset of its own (Variant::FromUnknown of a RecordsetPtr, read with `AsRecordset`);
// the field's `ChildFields` describe the child's fields even when there is no row. A copy of a
// Recordset shares its chapters' children; a copy of its own goes through Save and Open.
//
// A recordset opened from the binary format keeps the bytes it was read from and decodes a
// row's values the first time they are asked for (a field's value, a filter, Save, `Rows()`),
// so reading it, even for Value, changes it: one thread at a time uses a recordset.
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
#include "kit/os/CurrentEnv.h"

namespace kit {
class DecodeBudget;
}

namespace kit::ado {

// Provider properties of fields, read by name.
inline constexpr std::string_view kBaseTableName = "BASETABLENAME";
inline constexpr std::string_view kBaseColumnName = "BASECOLUMNNAME";
inline constexpr std::string_view kBaseCatalogName = "BASECATALOGNAME";
inline constexpr std::string_view kBaseSchemaName = "BASESCHEMANAME";
inline constexpr std::string_view kIsAutoIncrement = "ISAUTOINCREMENT";
inline constexpr std::string_view kKeyColumn = "KEYCOLUMN";

// What ties a chapter's child rows to their parent row: the parent column and the child column
// whose values match (1-based ordinals, as both persistence formats give them) and the kind of
// relation (0 a key, 1 a grouping, 2 a grand total).
struct ChapterRelation {
  uint32_t ParentColumn = 0;
  uint32_t ChildColumn = 0;
  uint32_t Type = 0;
  bool operator==(const ChapterRelation&) const = default;
};

struct FieldDef {
  std::string Name;
  DataTypeEnum Type = adVarWChar;
  int32_t DefinedSize = 0;  // characters for text, bytes for the rest
  uint8_t Precision = 0;
  uint8_t NumericScale = 0;
  FieldAttributeEnum Attributes = 0;
  std::vector<std::pair<std::string, Variant>> Properties;
  // The fields of the child recordset of an adChapter field; empty for other types.
  std::vector<FieldDef> ChildFields = {};
  // The relation of an adChapter field, as read; empty when none is known.
  std::vector<ChapterRelation> Relations = {};

  // Property names compare without regard to case.
  const Variant* FindProperty(std::string_view name) const;
  void SetProperty(std::string_view name, Variant value);
};

struct Row {
  std::vector<Variant> Values;
  // The values before the pending change: empty while unchanged and for new rows; a deleted
  // row keeps here the values it was read with.
  std::vector<Variant> Original;
  RecordStatusEnum Status = adRecUnmodified;
  // The row's bookmark, given by the recordset when the row joins it (0 before).
  uint32_t Id = 0;
};

// Rows opened without their values: the recordset takes the source's rows with their status
// only, and asks for a row's values once, the first time they are needed, before anything
// changes the row.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // Appends the source's rows, in order, each with its status as read and without values; the
  // first gets bookmark 1, the next 2, and so on.
  virtual void AddRows(std::vector<Row>& rows) const = 0;
  // Fills Values (and Original for modified and deleted rows) of the row whose bookmark is
  // `row.Id`: the Id-th row of the source.
  virtual void Fill(Row& row) const = 0;
};

class Recordset;
struct FilterCriteria;  // a parsed criteria text (RecordsetFilter.h)
using RecordsetPtr = std::shared_ptr<Recordset>;

// The recordset a Variant holds (a chapter's value, a recordset passed as an object); null for
// anything else.
RecordsetPtr AsRecordset(const Variant& value);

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

  // The value of the current row; raises when there is none (BOF, EOF or a deleted row).
  const Variant& Value() const;
  // The value before the row's pending change (the value itself when unchanged, Null in a new
  // row). Readable on a deleted row.
  const Variant& OriginalValue() const;
  // The value as the data source holds it; a disconnected recordset's source is what it was
  // read or last batch-updated with, so this is the original value.
  const Variant& UnderlyingValue() const { return OriginalValue(); }
  // Changes the current row, keeping its original values; marks it modified (a new row stays
  // new) and starts an edit that Update keeps and CancelUpdate undoes.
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

// The Fields collection: Append describes the fields of a recordset made without a connection
// before Open.
class FieldList {
 public:
  explicit FieldList(Recordset& owner) : owner_(&owner) {}
  int Count() const;
  Field Item(int index) const;
  Field Item(std::string_view name) const;
  // Raises adErrObjectOpen on an open recordset. Sizes of fixed types are taken from the type
  // when `size` is 0.
  void Append(const std::string& name, DataTypeEnum type, int32_t size = 0,
              FieldAttributeEnum attributes = 0);
  void Append(FieldDef def);

 private:
  Recordset* owner_;
};

class Recordset : public IUnknown {
 public:
  Recordset() = default;
  explicit Recordset(std::vector<FieldDef> fields);
  // Rows as read by a provider or a persistence format, each with one value per field.
  Recordset(std::vector<FieldDef> fields, std::vector<Row> rows);
  // The rows of `source`, whose values are read when first needed.
  Recordset(std::vector<FieldDef> fields, std::shared_ptr<const RowSource> source);

  // A recordset is open from its creation with fields (or Open) until Close.
  bool Active() const { return active_; }
  int32_t State() const { return active_ ? adStateOpen : adStateClosed; }
  // Opens a recordset made with Fields().Append, without rows and without a connection.
  void Open();
  void Close();

  int FieldCount() const { return static_cast<int>(fields_.size()); }
  const std::vector<FieldDef>& FieldDefs() const { return fields_; }
  FieldList Fields() { return FieldList(*this); }
  Field Fields(int index) {
    if (!active_ || index < 0 || index >= FieldCount()) RaiseNoField();
    return Field(*this, index);
  }
  // Case-insensitive; raises EOleException adErrItemNotFound for an unknown name.
  Field FieldByName(std::string_view name);
  // -1 for an unknown name.
  int FieldIndex(std::string_view name) const;

  // Providers fill the rows; a new row is unchanged. Rows keep the field order. Chapter fields
  // without a child recordset get an empty one.
  void AppendRow(std::vector<Variant> values);
  void AppendRow(Row row);
  void Reserve(size_t rows);
  // Every row, deleted ones included, in order.
  const std::vector<Row>& Rows() const {
    LoadAll();
    return rows_;
  }
  // The rows Save writes: every row without a filter, else the rows the filter shows.
  std::vector<const Row*> RowsToSave() const;

  // The cursor, over the rows the filter shows.
  int32_t RecordCount() const;
  // Neither holds while the cursor stands on a row just deleted: the next move leaves it.
  bool Bof() const { return !ghost_ && (position_ < 0 || view_.empty()); }
  bool Eof() const { return !ghost_ && position_ >= static_cast<int32_t>(view_.size()); }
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

  // The current row's status; raises without a current row.
  RecordStatusEnum Status() const;
  EditModeEnum EditMode() const { return edit_mode_; }

  // Batch changes. A new row takes Null in every field (an empty child in chapter fields) and
  // becomes current. Moving, AddNew and the batch methods end a pending edit as Update does.
  void AddNew();
  void Update();
  void CancelUpdate();
  // adAffectCurrent or adAffectGroup. A deleted row stays current until the cursor moves, a
  // new one too: it reads adRecNew | adRecDeleted, no filter shows it, Save leaves it out, and
  // it is gone once the cursor moves. UpdateBatch drops it; CancelBatch(adAffectCurrent) makes
  // it the pending insert it was, CancelBatch of all rows undoes the insert too.
  void Delete(AffectEnum affect = adAffectCurrent);
  // Without a connection the pending changes become the recordset's own: originals dropped,
  // deleted rows gone, every affected row unmodified.
  void UpdateBatch(AffectEnum affect = adAffectAll);
  // Undoes the pending changes: values back to the originals, new rows gone, deleted rows back.
  void CancelBatch(AffectEnum affect = adAffectAll);

  // Filter: a criteria text ("NAME = 'x' AND N > 2"), a FilterGroupEnum number, or an array of
  // bookmarks. Setting it moves to the first row it shows; a malformed text raises
  // EOleException adErrInvalidArgument and keeps the filter there was.
  const Variant& Filter() const { return filter_; }
  void SetFilter(const Variant& filter);

  // Field values are read once per cell: the checks stay inline, the raising does not.
  const Row& CurrentRow() const {
    if (!HasCurrent()) RaiseNoCurrentRow();
    return Loaded(view_[position_]);
  }
  Row& CurrentRow() {
    if (!HasCurrent()) RaiseNoCurrentRow();
    return Loaded(view_[position_]);
  }

  // Persistence. adPersistADTG (the default, as in ADO) writes the binary tablegram,
  // adPersistXML ADO's XML; Open recognises either by its first bytes. A destination or
  // source Variant is a file name or a Stream object (see Stream.h). Open replaces fields and
  // rows, raises EOleException for input that is not a recordset, and stands on the first row.
  // Files are read and written through `env`.
  void Save(std::ostream& out, PersistFormatEnum format = adPersistADTG) const;
  void Save(const Variant& destination, PersistFormatEnum format = adPersistADTG) const;
  void SaveToFile(const std::string& path, PersistFormatEnum format = adPersistADTG,
                  os::Env& env = os::CurrentEnv()) const;
  std::string SaveToString(PersistFormatEnum format = adPersistXML) const;
  //
  // Reading costs at most DecodeBudget::For(the input's size) (see kit/sys/DecodeBudget.h), or
  // the budget given: input that would cost more raises EDecodeBudget before it is spent. A
  // file is read only when it is a regular one of at most kMaxFileSize bytes.
  static constexpr size_t kMaxFileSize = 64u << 20;
  void Open(std::istream& in);
  void Open(const Variant& source);
  void OpenFromFile(const std::string& path, os::Env& env = os::CurrentEnv());
  void OpenFromString(std::string_view data);
  void OpenFromString(std::string_view data, DecodeBudget& budget);

 private:
  friend class Field;
  friend class FieldList;
  bool HasCurrent() const {
    return active_ && !ghost_ && position_ >= 0 && position_ < static_cast<int32_t>(view_.size());
  }
  void CheckActive() const;
  void CheckCurrent() const;
  [[noreturn]] void RaiseNoField() const;
  [[noreturn]] void RaiseNoCurrentRow() const;
  void SaveXml(std::ostream& out) const;
  void OpenXml(std::string_view xml, DecodeBudget& budget);
  void Replace(std::vector<FieldDef> fields, std::vector<Row> rows,
               std::shared_ptr<const RowSource> source = nullptr);
  // rows_[index] with its values, read from source_ the first time.
  Row& Loaded(size_t index) const {
    Row& row = rows_[index];
    if (source_ && row.Values.size() != fields_.size()) Load(row);
    return row;
  }
  void Load(Row& row) const;
  // Every row read; the source is let go.
  void LoadAll() const {
    if (source_) LoadRows();
  }
  void LoadRows() const;
  void Adopt(Row& row);
  void FillChapters(std::vector<Variant>& values) const;
  int32_t RowIndexOfId(uint32_t id) const;
  // The row the batch methods and Status see at the cursor: a deleted row stays there until the
  // cursor moves. -1 for none.
  int32_t CursorRow() const;
  bool Shows(const Row& row) const;
  static bool InGroup(const Row& row, int32_t group, const std::vector<uint32_t>& affected);
  void Rebuild();
  void LeaveGhost(bool forward);
  void DropDeletedInsert();
  void EndEdit();
  void MarkAffected(std::vector<uint32_t> ids);
  void CommitRow(int32_t index, std::vector<int32_t>& gone);
  void CancelRow(int32_t index, std::vector<int32_t>& gone, AffectEnum affect);
  void DropRows(std::vector<int32_t> gone);
  void RenumberView(const std::vector<int32_t>& remap);
  std::vector<int32_t> RowsOf(AffectEnum affect) const;

  std::vector<FieldDef> fields_;
  // Rows opened from bytes get their values on first use, from a const method too.
  mutable std::vector<Row> rows_;
  mutable std::shared_ptr<const RowSource> source_;
  // Indexes into rows_ of the rows the filter shows, in order.
  std::vector<int32_t> view_;
  int32_t position_ = 0;
  // The cursor stands where a row was that the filter no longer shows (deleted, or gone):
  // view_[position_] is the row after it.
  bool ghost_ = false;
  uint32_t ghost_id_ = 0;
  uint32_t next_id_ = 1;
  bool active_ = false;
  Variant filter_ = Variant(adFilterNone);
  std::shared_ptr<const FilterCriteria> criteria_;
  std::vector<uint32_t> filter_ids_;  // sorted bookmarks of a bookmark filter
  std::vector<uint32_t> affected_;    // sorted ids the last batch operation touched
  EditModeEnum edit_mode_ = adEditNone;
  Row edit_backup_;       // the row as it was before the pending edit
  int32_t add_from_ = 0;  // the cursor before AddNew, for CancelUpdate
};

inline const Variant& Field::Value() const {
  return owner_->CurrentRow().Values[index_];
}

}  // namespace kit::ado
