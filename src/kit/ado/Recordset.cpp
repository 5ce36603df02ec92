#include "kit/ado/Recordset.h"

#include <cctype>
#include <cmath>

#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"

namespace kit::ado {
namespace {

[[noreturn]] void ItemNotFound() {
  throw EOleException(
      "No se encontró el elemento en la colección que corresponde al nombre o al ordinal "
      "solicitado.",
      adErrItemNotFound, "ADODB.Recordset");
}

[[noreturn]] void NoCurrentRecord() {
  throw EOleException(
      "BOF o EOF es True, o el registro actual se eliminó. La operación solicitada requiere un "
      "registro actual.",
      adErrNoCurrentRecord, "ADODB.Recordset");
}

}  // namespace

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
  const Row& row = owner_->CurrentRow();
  return row.Original.empty() ? row.Values[index_] : row.Original[index_];
}

void Field::SetValue(const Variant& value) {
  Row& row = owner_->CurrentRow();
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

// --- Recordset ------------------------------------------------------------------------------

Recordset::Recordset(std::vector<FieldDef> fields) : fields_(std::move(fields)), active_(true) {}

Recordset::Recordset(std::vector<FieldDef> fields, std::vector<Row> rows)
    : fields_(std::move(fields)), rows_(std::move(rows)), active_(true) {
  for (Row& row : rows_) row.Values.resize(fields_.size());
}

void Recordset::Close() {
  CheckActive();
  fields_.clear();
  rows_.clear();
  position_ = 0;
  active_ = false;
}

void Recordset::CheckActive() const {
  if (!active_)
    throw EOleException("No se permite la operación si el objeto está cerrado.", adErrObjectClosed,
                        "ADODB.Recordset");
}

void Recordset::CheckCurrent() const {
  CheckActive();
  if (Bof() || Eof()) NoCurrentRecord();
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

void Recordset::AppendRow(std::vector<Variant> values) {
  values.resize(fields_.size());
  rows_.push_back(Row{std::move(values), {}, adRecUnmodified});
}

void Recordset::AppendRow(Row row) {
  row.Values.resize(fields_.size());
  if (!row.Original.empty()) row.Original.resize(fields_.size());
  rows_.push_back(std::move(row));
}

void Recordset::MoveFirst() {
  CheckActive();
  position_ = 0;
}

void Recordset::MoveLast() {
  CheckActive();
  position_ = rows_.empty() ? 0 : RecordCount() - 1;
}

void Recordset::MoveNext() {
  CheckActive();
  if (Eof()) NoCurrentRecord();
  ++position_;
}

void Recordset::MovePrevious() {
  CheckActive();
  if (Bof()) NoCurrentRecord();
  --position_;
  if (rows_.empty()) position_ = -1;
}

int32_t Recordset::AbsolutePosition() const {
  CheckActive();
  if (Bof()) return adPosBOF;
  if (Eof()) return adPosEOF;
  return position_ + 1;
}

void Recordset::SetAbsolutePosition(int32_t position) {
  CheckActive();
  if (position < 1 || position > RecordCount())
    throw EOleException(
        "Los argumentos son del tipo incorrecto, están fuera del intervalo aceptable o están en "
        "conflicto con otros.",
        static_cast<int32_t>(0x800A0BB9u), "ADODB.Recordset");
  position_ = position - 1;
}

Variant Recordset::Bookmark() const {
  CheckCurrent();
  return Variant(static_cast<double>(position_ + 1));
}

void Recordset::SetBookmark(const Variant& bookmark) {
  const double value = bookmark.ToDouble();
  if (!(value >= 1 && value <= RecordCount()) || value != std::floor(value))
    throw EOleException("El marcador no es válido.", static_cast<int32_t>(0x800A0CB2u),
                        "ADODB.Recordset");
  position_ = static_cast<int32_t>(value) - 1;
}

}  // namespace kit::ado
