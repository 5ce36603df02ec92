#include "kit/ado/Recordset.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include "kit/ado/RecordsetAdtg.h"
#include "kit/ado/RecordsetFilter.h"
#include "kit/ado/Stream.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/sys/DecodeBudget.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"

namespace kit::ado {
namespace {

constexpr const char* kSource = "ADODB.Recordset";

[[noreturn]] void ItemNotFound() {
  throw EOleException(
      "No se encontró el elemento en la colección que corresponde al nombre o al ordinal "
      "solicitado.",
      adErrItemNotFound, kSource);
}

[[noreturn]] void NoCurrentRecord() {
  throw EOleException(
      "BOF o EOF es True, o el registro actual se eliminó. La operación solicitada requiere un "
      "registro actual.",
      adErrNoCurrentRecord, kSource);
}

[[noreturn]] void ObjectOpen() {
  throw EOleException("No se permite la operación si el objeto está abierto.", adErrObjectOpen,
                      kSource);
}

// A pending insert deleted again: nothing for the data source, so no filter shows it and Save
// leaves it out; it is kept only while the cursor still stands on it.
bool IsDeletedInsert(const Row& row) {
  return (row.Status & adRecNew) && (row.Status & adRecDeleted);
}

bool IsGroupFilter(const Variant& filter) {
  const TVarType t = filter.VarType();
  return t != varOleStr && t != varString && !filter.IsArray();
}

// The size ADO gives a fixed-length type appended without one.
int32_t FixedSize(DataTypeEnum type) {
  return FactsOf(type).defined_size;
}

}  // namespace

void RaiseInvalidArgument() {
  throw EOleException(
      "Arguments are of the wrong type, are out of acceptable range, or are in conflict with one "
      "another.",
      adErrInvalidArgument, kSource);
}

RecordsetPtr AsRecordset(const Variant& value) {
  const Variant& v = value.Deref();
  const TVarType t = v.VarType();
  if (t != varUnknown && t != varDispatch) return nullptr;
  return std::dynamic_pointer_cast<Recordset>(v.AsUnknown());
}

const Variant* FieldDef::FindProperty(std::string_view name) const {
  for (const auto& [k, v] : Properties)
    if (SameText(k, name)) return &v;
  return nullptr;
}

void FieldDef::SetProperty(std::string_view name, Variant value) {
  for (auto& [k, v] : Properties) {
    if (SameText(k, name)) {
      v = std::move(value);
      return;
    }
  }
  Properties.emplace_back(std::string(name), std::move(value));
}

// --- Field ----------------------------------------------------------------------------------

const FieldDef& Field::Def() const {
  return owner_->fields_.at(index_);
}

Variant Field::Properties(std::string_view name) const {
  const Variant* v = Def().FindProperty(name);
  if (!v) ItemNotFound();
  return *v;
}

const Variant& Field::OriginalValue() const {
  static const Variant null = Variant::Null();
  const int32_t index = owner_->CursorRow();
  if (index < 0) owner_->RaiseNoCurrentRow();
  const Row& row = owner_->Loaded(index);
  if (row.Status & adRecNew) return null;
  return row.Original.empty() ? row.Values[index_] : row.Original[index_];
}

void Field::SetValue(const Variant& value) {
  Recordset& rs = *owner_;
  Row& row = rs.CurrentRow();
  if (row.Status & adRecDeleted) NoCurrentRecord();  // shown by a filter, but gone
  if (rs.edit_mode_ == adEditNone) {
    rs.edit_backup_ = row;
    rs.edit_mode_ = adEditInProgress;
  }
  if (row.Status == adRecUnmodified) {
    row.Original = row.Values;
    row.Status = adRecModified;
  }
  row.Values[index_] = value;
}

int32_t Field::AsInteger() const {
  return IsNull() ? 0 : Value().ToInt32();
}
int64_t Field::AsLargeInt() const {
  return IsNull() ? 0 : Value().ToInt64();
}
double Field::AsFloat() const {
  return IsNull() ? 0.0 : Value().ToDouble();
}
bool Field::AsBoolean() const {
  return IsNull() ? false : Value().ToBool();
}
TDateTime Field::AsDateTime() const {
  return IsNull() ? 0.0 : Value().ToDate();
}

// --- FieldList ------------------------------------------------------------------------------

int FieldList::Count() const {
  return owner_->FieldCount();
}

Field FieldList::Item(int index) const {
  return owner_->Fields(index);
}

Field FieldList::Item(std::string_view name) const {
  return owner_->FieldByName(name);
}

void FieldList::Append(const std::string& name, DataTypeEnum type, int32_t size,
                       FieldAttributeEnum attributes) {
  FieldDef def;
  def.Name = name;
  def.Type = type;
  def.DefinedSize = size;
  def.Attributes = attributes;
  Append(std::move(def));
}

void FieldList::Append(FieldDef def) {
  Recordset& rs = *owner_;
  if (rs.active_) ObjectOpen();
  if (def.Name.empty() || rs.FieldIndex(def.Name) >= 0) RaiseInvalidArgument();
  const int32_t fixed = FixedSize(def.Type);
  if (def.DefinedSize <= 0) def.DefinedSize = fixed;
  // Fields made here are the recordset's own: always writable.
  def.Attributes |= adFldUpdatable;
  if (def.Type == adChapter)
    def.Attributes |= adFldIsChapter;
  else if (fixed)
    def.Attributes |= adFldFixed;
  if (def.Attributes & adFldIsNullable) def.Attributes |= adFldMayBeNull;
  rs.fields_.push_back(std::move(def));
}

// --- Recordset: rows and cursor ---------------------------------------------------------------

Recordset::Recordset(std::vector<FieldDef> fields) : fields_(std::move(fields)), active_(true) {}

Recordset::Recordset(std::vector<FieldDef> fields, std::vector<Row> rows) {
  Replace(std::move(fields), std::move(rows));
}

Recordset::Recordset(std::vector<FieldDef> fields, std::shared_ptr<const RowSource> source) {
  Replace(std::move(fields), {}, std::move(source));
}

void Recordset::Replace(std::vector<FieldDef> fields, std::vector<Row> rows,
                        std::shared_ptr<const RowSource> source) {
  fields_ = std::move(fields);
  rows_ = std::move(rows);
  source_ = std::move(source);
  next_id_ = 1;
  if (source_) {
    rows_.clear();
    source_->AddRows(rows_);
    next_id_ = static_cast<uint32_t>(rows_.size() + 1);
  } else {
    for (Row& row : rows_) Adopt(row);
  }
  active_ = true;
  filter_ = Variant(adFilterNone);
  criteria_.reset();
  filter_ids_.clear();
  affected_.clear();
  edit_mode_ = adEditNone;
  Rebuild();
}

void Recordset::Open() {
  if (active_) ObjectOpen();
  Replace(std::move(fields_), {});
}

void Recordset::Close() {
  CheckActive();
  fields_.clear();
  rows_.clear();
  source_.reset();
  view_.clear();
  position_ = 0;
  ghost_ = false;
  active_ = false;
  filter_ = Variant(adFilterNone);
  criteria_.reset();
  filter_ids_.clear();
  affected_.clear();
  edit_mode_ = adEditNone;
}

void Recordset::CheckActive() const {
  if (!active_)
    throw EOleException("No se permite la operación si el objeto está cerrado.", adErrObjectClosed,
                        kSource);
}

void Recordset::CheckCurrent() const {
  CheckActive();
  if (!HasCurrent()) NoCurrentRecord();
}

void Recordset::RaiseNoField() const {
  CheckActive();
  ItemNotFound();
}

void Recordset::RaiseNoCurrentRow() const {
  CheckCurrent();
  NoCurrentRecord();
}

Field Recordset::FieldByName(std::string_view name) {
  CheckActive();
  const int index = FieldIndex(name);
  if (index < 0) ItemNotFound();
  return Field(*this, index);
}

int Recordset::FieldIndex(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (SameText(fields_[i].Name, name)) return static_cast<int>(i);
  return -1;
}

void Recordset::Load(Row& row) const {
  source_->Fill(row);
  row.Values.resize(fields_.size());
  if (!row.Original.empty()) row.Original.resize(fields_.size());
}

void Recordset::LoadRows() const {
  for (Row& row : rows_)
    if (row.Values.size() != fields_.size()) Load(row);
  source_.reset();
}

void Recordset::FillChapters(std::vector<Variant>& values) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].Type != adChapter || AsRecordset(values[i])) continue;
    values[i] = Variant::FromUnknown(std::make_shared<Recordset>(fields_[i].ChildFields));
  }
}

void Recordset::Adopt(Row& row) {
  row.Values.resize(fields_.size());
  if (!row.Original.empty()) row.Original.resize(fields_.size());
  FillChapters(row.Values);
  row.Id = next_id_++;
}

void Recordset::AppendRow(std::vector<Variant> values) {
  AppendRow(Row{std::move(values), {}, adRecUnmodified, 0});
}

void Recordset::AppendRow(Row row) {
  Adopt(row);
  rows_.push_back(std::move(row));
  if (Shows(rows_.back())) view_.push_back(static_cast<int32_t>(rows_.size() - 1));
}

void Recordset::Reserve(size_t rows) {
  rows_.reserve(rows);
  view_.reserve(rows);
}

std::vector<const Row*> Recordset::RowsToSave() const {
  LoadAll();
  std::vector<const Row*> out;
  if (IsGroupFilter(filter_) && filter_.ToInt32() == adFilterNone) {
    out.reserve(rows_.size());
    for (const Row& row : rows_)
      if (!IsDeletedInsert(row)) out.push_back(&row);
  } else {
    out.reserve(view_.size());
    for (int32_t i : view_) out.push_back(&rows_[i]);
  }
  return out;
}

int32_t Recordset::RowIndexOfId(uint32_t id) const {
  auto it = std::lower_bound(rows_.begin(), rows_.end(), id,
                             [](const Row& r, uint32_t v) { return r.Id < v; });
  if (it == rows_.end() || it->Id != id) return -1;
  return static_cast<int32_t>(it - rows_.begin());
}

int32_t Recordset::CursorRow() const {
  if (!active_) return -1;
  if (ghost_) return RowIndexOfId(ghost_id_);
  if (position_ < 0 || position_ >= static_cast<int32_t>(view_.size())) return -1;
  return view_[position_];
}

bool Recordset::Shows(const Row& row) const {
  if (criteria_) return !(row.Status & adRecDeleted) && Matches(*criteria_, row);
  if (!filter_ids_.empty() || filter_.IsArray())
    return !(row.Status & adRecDeleted) &&
           std::binary_search(filter_ids_.begin(), filter_ids_.end(), row.Id);
  return InGroup(row, filter_.ToInt32(), affected_);
}

bool Recordset::InGroup(const Row& row, int32_t group, const std::vector<uint32_t>& affected) {
  if (IsDeletedInsert(row)) return false;
  switch (group) {
    case adFilterPendingRecords:
      return row.Status != adRecUnmodified;
    case adFilterAffectedRecords:
      return std::binary_search(affected.begin(), affected.end(), row.Id);
    case adFilterConflictingRecords:
      return (row.Status & (adRecConcurrencyViolation | adRecIntegrityViolation |
                            adRecSchemaViolation | adRecCanceled)) != 0;
    default:  // adFilterNone, adFilterFetchedRecords
      return !(row.Status & adRecDeleted);
  }
}

void Recordset::Rebuild() {
  view_.clear();
  if (criteria_) {
    LoadAll();
    FilterRows(*criteria_, rows_, view_);
  } else if (filter_ids_.empty() && !filter_.IsArray()) {
    const int32_t group = filter_.ToInt32();
    view_.reserve(rows_.size());
    if (group == adFilterNone) {  // the common case, as a recordset is opened
      view_.resize(rows_.size());
      size_t shown = 0;
      for (size_t i = 0; i < rows_.size(); ++i)
        if (!(rows_[i].Status & adRecDeleted)) view_[shown++] = static_cast<int32_t>(i);
      view_.resize(shown);
    } else {
      for (size_t i = 0; i < rows_.size(); ++i)
        if (InGroup(rows_[i], group, affected_)) view_.push_back(static_cast<int32_t>(i));
    }
  } else {
    for (size_t i = 0; i < rows_.size(); ++i)
      if (Shows(rows_[i])) view_.push_back(static_cast<int32_t>(i));
  }
  position_ = 0;
  ghost_ = false;
}

int32_t Recordset::RecordCount() const {
  CheckActive();
  return static_cast<int32_t>(view_.size());
}

void Recordset::LeaveGhost(bool forward) {
  DropDeletedInsert();
  ghost_ = false;
  if (!forward) --position_;
}

// The cursor leaves the row it stood on: a deleted pending insert there is gone for good.
void Recordset::DropDeletedInsert() {
  if (!ghost_) return;
  const int32_t index = RowIndexOfId(ghost_id_);
  if (index >= 0 && IsDeletedInsert(rows_[index])) DropRows({index});
}

void Recordset::EndEdit() {
  if (edit_mode_ != adEditNone) Update();
}

void Recordset::MoveFirst() {
  CheckActive();
  EndEdit();
  DropDeletedInsert();
  ghost_ = false;
  position_ = 0;
}

void Recordset::MoveLast() {
  CheckActive();
  EndEdit();
  DropDeletedInsert();
  ghost_ = false;
  position_ = view_.empty() ? 0 : static_cast<int32_t>(view_.size()) - 1;
}

void Recordset::MoveNext() {
  CheckActive();
  EndEdit();
  if (ghost_) return LeaveGhost(true);
  if (Eof()) NoCurrentRecord();
  ++position_;
}

void Recordset::MovePrevious() {
  CheckActive();
  EndEdit();
  if (ghost_) {
    LeaveGhost(false);
  } else {
    if (Bof()) NoCurrentRecord();
    --position_;
  }
  if (view_.empty()) position_ = -1;
}

int32_t Recordset::AbsolutePosition() const {
  CheckActive();
  if (ghost_) return position_ + 1;
  if (Bof()) return adPosBOF;
  if (Eof()) return adPosEOF;
  return position_ + 1;
}

void Recordset::SetAbsolutePosition(int32_t position) {
  CheckActive();
  if (position < 1 || position > RecordCount()) RaiseInvalidArgument();
  EndEdit();
  DropDeletedInsert();
  ghost_ = false;
  position_ = position - 1;
}

Variant Recordset::Bookmark() const {
  CheckActive();
  const int32_t index = CursorRow();
  if (index < 0) NoCurrentRecord();
  return Variant(static_cast<double>(rows_[index].Id));
}

void Recordset::SetBookmark(const Variant& bookmark) {
  CheckActive();
  const double value = bookmark.ToDouble();
  const bool whole = value >= 1 && value <= 4294967295.0 && value == std::floor(value);
  const auto shown_at = [&]() -> int32_t {
    const int32_t index = whole ? RowIndexOfId(static_cast<uint32_t>(value)) : -1;
    auto it = std::lower_bound(view_.begin(), view_.end(), index);
    if (index < 0 || it == view_.end() || *it != index) return -1;
    return static_cast<int32_t>(it - view_.begin());
  };
  if (shown_at() < 0)
    throw EOleException("El marcador no es válido.", static_cast<int32_t>(0x800A0CB2u), kSource);
  EndEdit();
  DropDeletedInsert();  // moves rows, so the position is found again
  ghost_ = false;
  position_ = shown_at();
}

RecordStatusEnum Recordset::Status() const {
  CheckActive();
  const int32_t index = CursorRow();
  if (index < 0) NoCurrentRecord();
  return rows_[index].Status;
}

// --- Recordset: batch changes -----------------------------------------------------------------

void Recordset::AddNew() {
  CheckActive();
  EndEdit();
  DropDeletedInsert();
  add_from_ = ghost_ ? position_ : std::clamp(position_, 0, static_cast<int32_t>(view_.size()));
  Row row;
  row.Values.assign(fields_.size(), Variant::Null());
  row.Status = adRecNew;
  Adopt(row);
  rows_.push_back(std::move(row));
  view_.push_back(static_cast<int32_t>(rows_.size() - 1));
  ghost_ = false;
  position_ = static_cast<int32_t>(view_.size()) - 1;
  edit_mode_ = adEditAdd;
}

void Recordset::Update() {
  CheckActive();
  edit_mode_ = adEditNone;
  edit_backup_ = Row();
}

void Recordset::CancelUpdate() {
  CheckActive();
  if (edit_mode_ == adEditAdd) {
    // The new row is the last row and the last one shown.
    rows_.pop_back();
    view_.pop_back();
    ghost_ = false;
    position_ = std::min(add_from_, static_cast<int32_t>(view_.size()));
  } else if (edit_mode_ == adEditInProgress) {
    const int32_t index = CursorRow();
    if (index >= 0 && rows_[index].Id == edit_backup_.Id) rows_[index] = std::move(edit_backup_);
  }
  edit_mode_ = adEditNone;
  edit_backup_ = Row();
}

std::vector<int32_t> Recordset::RowsOf(AffectEnum affect) const {
  std::vector<int32_t> rows;
  switch (affect) {
    case adAffectCurrent: {
      const int32_t index = CursorRow();
      if (index < 0) NoCurrentRecord();
      rows.push_back(index);
      break;
    }
    case adAffectGroup:
      rows = view_;
      break;
    case adAffectAll:
    case adAffectAllChapters:
      rows.resize(rows_.size());
      for (size_t i = 0; i < rows_.size(); ++i) rows[i] = static_cast<int32_t>(i);
      break;
    default:
      RaiseInvalidArgument();
  }
  return rows;
}

void Recordset::MarkAffected(std::vector<uint32_t> ids) {
  std::sort(ids.begin(), ids.end());
  affected_ = std::move(ids);
}

// Gives each row of the view the index `remap` maps it to, dropping those it maps to -1, and
// keeps the cursor on the row it stood on; when that row is dropped the cursor is left where it
// was, before the row that followed.
void Recordset::RenumberView(const std::vector<int32_t>& remap) {
  size_t out = 0;
  int32_t new_position = position_;
  for (size_t i = 0; i < view_.size(); ++i) {
    const int32_t to = remap[view_[i]];
    if (to < 0) {
      if (static_cast<int32_t>(i) < position_) {
        --new_position;
      } else if (static_cast<int32_t>(i) == position_ && !ghost_) {
        ghost_ = true;
        ghost_id_ = rows_[view_[i]].Id;
      }
      continue;
    }
    view_[out++] = to;
  }
  view_.resize(out);
  position_ = new_position;
}

// Removes rows_[gone...] (ascending), keeping the cursor on the row it stood on; when that row
// is among them the cursor is left where it was, before the row that followed.
void Recordset::DropRows(std::vector<int32_t> gone) {
  if (gone.empty()) return;
  std::vector<int32_t> remap(rows_.size());
  size_t g = 0;
  int32_t next = 0;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (g < gone.size() && gone[g] == static_cast<int32_t>(i)) {
      remap[i] = -1;
      ++g;
    } else {
      remap[i] = next++;
    }
  }
  RenumberView(remap);
  size_t w = 0;
  for (size_t i = 0; i < rows_.size(); ++i)
    if (remap[i] >= 0) {
      if (w != i) rows_[w] = std::move(rows_[i]);
      ++w;
    }
  rows_.resize(w);
}

void Recordset::Delete(AffectEnum affect) {
  CheckActive();
  EndEdit();
  const std::vector<int32_t> rows = RowsOf(affect);
  const int32_t current = ghost_ ? -1 : CursorRow();
  std::vector<int32_t> gone;
  std::vector<uint32_t> ids;
  for (int32_t index : rows) {
    Row& row = Loaded(index);
    if (row.Status & adRecDeleted) continue;
    ids.push_back(row.Id);
    if (row.Status & adRecNew) {
      // Nothing to send for it; the current one stays until the cursor moves, as any row.
      if (index == current)
        row.Status = adRecNew | adRecDeleted;
      else
        gone.push_back(index);
      continue;
    }
    if (row.Original.empty()) row.Original = row.Values;
    row.Values = row.Original;
    row.Status = adRecDeleted;
  }
  MarkAffected(std::move(ids));
  // The current row stays current, as a ghost when the filter hides it now.
  if (current >= 0 && !Shows(rows_[current]) &&
      !std::binary_search(gone.begin(), gone.end(), current)) {
    view_.erase(view_.begin() + position_);
    ghost_ = true;
    ghost_id_ = rows_[current].Id;
  }
  if (affect != adAffectCurrent) {
    // Other rows the filter hides now leave the view; the cursor keeps its row.
    std::vector<int32_t> remap(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) remap[i] = static_cast<int32_t>(i);
    for (int32_t index : view_)
      if (!Shows(rows_[index]) && !std::binary_search(gone.begin(), gone.end(), index))
        remap[index] = -1;
    RenumberView(remap);
  }
  DropRows(std::move(gone));
}

void Recordset::CommitRow(int32_t index, std::vector<int32_t>& gone) {
  Row& row = Loaded(index);
  if (row.Status & adRecDeleted) {
    gone.push_back(index);
    return;
  }
  row.Original.clear();
  row.Original.shrink_to_fit();
  row.Status = adRecUnmodified;
}

void Recordset::UpdateBatch(AffectEnum affect) {
  CheckActive();
  EndEdit();
  std::vector<int32_t> rows = RowsOf(affect);
  std::vector<int32_t> gone;
  std::vector<uint32_t> ids;
  for (int32_t index : rows) {
    if (rows_[index].Status == adRecUnmodified) continue;
    ids.push_back(rows_[index].Id);
    CommitRow(index, gone);
  }
  if (affect == adAffectAllChapters) {
    for (size_t r = 0; r < rows_.size(); ++r)
      for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].Type == adChapter)
          if (auto child = AsRecordset(Loaded(r).Values[i]))
            child->UpdateBatch(adAffectAllChapters);
  }
  MarkAffected(std::move(ids));
  std::sort(gone.begin(), gone.end());
  DropRows(std::move(gone));
}

void Recordset::CancelRow(int32_t index, std::vector<int32_t>& gone, AffectEnum affect) {
  Row& row = Loaded(index);
  // The deleted insert the cursor stands on comes back as the insert it was, as any deleted row
  // there comes back: so a row is restored, read and deleted again.
  if (IsDeletedInsert(row) && affect == adAffectCurrent) {
    row.Status = adRecNew;
    return;
  }
  if (row.Status & adRecNew) {
    gone.push_back(index);
    return;
  }
  if (!row.Original.empty()) row.Values = std::move(row.Original);
  row.Original.clear();
  row.Status = adRecUnmodified;
}

void Recordset::CancelBatch(AffectEnum affect) {
  CheckActive();
  if (edit_mode_ != adEditNone) CancelUpdate();
  std::vector<int32_t> rows = RowsOf(affect);
  std::vector<int32_t> gone;
  std::vector<uint32_t> ids;
  bool restored_hidden = false;
  for (int32_t index : rows) {
    if (rows_[index].Status == adRecUnmodified) continue;
    ids.push_back(rows_[index].Id);
    const bool was_deleted = rows_[index].Status & adRecDeleted;
    CancelRow(index, gone, affect);
    if (was_deleted) restored_hidden = true;
  }
  MarkAffected(std::move(ids));
  std::sort(gone.begin(), gone.end());
  if (ghost_) {
    // A deleted row the cursor still stands on comes back into view there.
    const int32_t index = RowIndexOfId(ghost_id_);
    if (index >= 0 && Shows(rows_[index])) {
      view_.insert(view_.begin() + position_, index);
      ghost_ = false;
    }
  }
  if (restored_hidden && affect != adAffectCurrent) {
    // Restored rows rejoin the view in their place; the cursor keeps its row.
    const int32_t current = ghost_ ? -1 : CursorRow();
    const bool was_ghost = ghost_;
    const int32_t ghost_position = position_;
    std::vector<int32_t> view;
    for (size_t i = 0; i < rows_.size(); ++i)
      if (Shows(rows_[i]) ||
          std::find(view_.begin(), view_.end(), static_cast<int32_t>(i)) != view_.end())
        view.push_back(static_cast<int32_t>(i));
    view_ = std::move(view);
    if (current >= 0) {
      position_ = static_cast<int32_t>(std::lower_bound(view_.begin(), view_.end(), current) -
                                       view_.begin());
    } else if (!was_ghost) {
      position_ = std::min(ghost_position, static_cast<int32_t>(view_.size()));
    }
  }
  DropRows(std::move(gone));
}

// --- Recordset: filter ------------------------------------------------------------------------

void Recordset::SetFilter(const Variant& filter) {
  CheckActive();
  const Variant& f = filter.Deref();
  std::shared_ptr<const FilterCriteria> criteria;
  std::vector<uint32_t> ids;
  Variant value = f;
  const TVarType t = f.VarType();
  if (t == varOleStr || t == varString) {
    const std::string text = f.ToString();
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
      value = Variant(adFilterNone);
    else
      criteria = ParseFilter(text, fields_);
  } else if (f.IsArray()) {
    for (size_t i = 0; i < f.ArrayElementCount(); ++i) {
      const double mark = f.GetElementAt(i).ToDouble();
      if (!(mark >= 1 && mark <= 4294967295.0) || mark != std::floor(mark)) RaiseInvalidArgument();
      ids.push_back(static_cast<uint32_t>(mark));
    }
    std::sort(ids.begin(), ids.end());
  } else {
    int32_t group = 0;
    try {
      group = f.IsEmpty() ? adFilterNone : f.ToInt32();
    } catch (const kit::Exception&) {
      RaiseInvalidArgument();
    }
    if (group != adFilterNone && group != adFilterPendingRecords &&
        group != adFilterAffectedRecords && group != adFilterFetchedRecords &&
        group != adFilterConflictingRecords)
      RaiseInvalidArgument();
    value = Variant(group);
  }
  EndEdit();
  DropDeletedInsert();
  filter_ = std::move(value);
  criteria_ = std::move(criteria);
  filter_ids_ = std::move(ids);
  Rebuild();
}

// --- Recordset: persistence -------------------------------------------------------------------

namespace {

// XML starts with markup, perhaps after a byte order mark or blanks.
bool LooksLikeXml(std::string_view data) {
  if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
  if (data.substr(0, 2) == "\xFF\xFE" || data.substr(0, 2) == "\xFE\xFF") return true;
  const size_t first = data.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && data[first] == '<';
}

}  // namespace

void Recordset::Save(std::ostream& out, PersistFormatEnum format) const {
  CheckActive();
  if (format == adPersistXML) return SaveXml(out);
  if (format != adPersistADTG) RaiseInvalidArgument();
  SaveAdtg(*this, out);
}

void Recordset::Save(const Variant& destination, PersistFormatEnum format) const {
  CheckActive();
  if (StreamPtr stream = AsStream(destination)) {
    std::ostringstream out;
    Save(out, format);
    stream->SetPosition(0);
    stream->Write(out.str());
    stream->SetEOS();
    stream->SetPosition(0);
    return;
  }
  const TVarType t = destination.Deref().VarType();
  if (t != varOleStr && t != varString) RaiseInvalidArgument();
  SaveToFile(destination.Deref().ToString(), format);
}

void Recordset::SaveToFile(const std::string& path, PersistFormatEnum format, os::Env& env) const {
  CheckActive();
  std::ostringstream text;
  Save(text, format);
  // Readers, and a full disk, see the old file or the new one, never a part.
  const os::IoResult written = env.WriteFileAtomic(path, text.str());
  if (written.Status == os::IoStatus::DiskFull || written.Status == os::IoStatus::Failed)
    throw EWriteError("No se pudo escribir el archivo " + path);
  if (!written.Ok()) throw EFCreateError("No se puede crear el archivo " + path);
}

std::string Recordset::SaveToString(PersistFormatEnum format) const {
  std::ostringstream out;
  Save(out, format);
  return out.str();
}

void Recordset::Open(std::istream& in) {
  std::ostringstream buffer;
  buffer << in.rdbuf();
  OpenFromString(buffer.str());
}

void Recordset::Open(const Variant& source) {
  if (active_) ObjectOpen();
  if (StreamPtr stream = AsStream(source)) {
    // A stream of this process: what a recordset saved into it (a copy of one, as the
    // framework's helpers make them) opens whatever its rows cost.
    DecodeBudget budget = DecodeBudget::Unlimited();
    return OpenFromString(stream->Data(), budget);
  }
  const TVarType t = source.Deref().VarType();
  if (t != varOleStr && t != varString) RaiseInvalidArgument();
  OpenFromFile(source.Deref().ToString());
}

void Recordset::OpenFromFile(const std::string& path, os::Env& env) {
  std::string data;
  // Never through a link, never a FIFO or a device, never past the limit.
  if (const os::IoResult read = env.ReadRegularFile(path, data, kMaxFileSize); !read.Ok())
    throw EFOpenError(
        "No se puede abrir el archivo " + path +
        (read.Status == os::IoStatus::Failed || read.Status == os::IoStatus::NotRegular
             ? " (" + read.Text + ")"
             : ""));
  // The file's bytes are held while they are read: they count in their own budget.
  DecodeBudget budget = DecodeBudget::For(data.size());
  budget.Charge(data.size());
  OpenFromString(data, budget);
}

void Recordset::OpenFromString(std::string_view data) {
  DecodeBudget budget = DecodeBudget::For(data.size());
  OpenFromString(data, budget);
}

void Recordset::OpenFromString(std::string_view data, DecodeBudget& budget) {
  if (LooksLikeXml(data)) return OpenXml(data, budget);
  if (LooksLikeAdtg(data)) return OpenAdtg(*this, data, budget);
  throw EOleException("El origen no es un recordset guardado en un formato conocido.", E_FAIL,
                      kSource);
}

}  // namespace kit::ado
