#include "kit/ui/DB.h"

#include <algorithm>

#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"

namespace kit::ui {

namespace {

[[noreturn]] void DatabaseError(const std::string& data_set, const std::string& message) {
  throw EDatabaseError(data_set.empty() ? message : data_set + ": " + message);
}

}  // namespace

TField::TField(TDataSet& data_set, std::string name, TFieldType type, int size)
    : data_set_(data_set), name_(std::move(name)), type_(type), size_(size) {}

int TField::Index() const {
  const auto& fields = data_set_.Fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].get() == this) return static_cast<int>(i);
  }
  return -1;
}

int TField::DisplayWidth() const {
  if (display_width_ > 0) return display_width_;
  switch (type_) {
    case ftString:
    case ftFixedChar:
      return size_ > 0 ? size_ : 20;
    case ftSmallint:
      return 6;
    case ftInteger:
      return 11;
    case ftDateTime:
      return 18;
    default:
      return 10;
  }
}

Variant TField::Value() const {
  const TDataSet& ds = data_set_;
  if (ds.state_ == dsEdit || ds.state_ == dsInsert) return ds.buffer_[Index()];
  if (ds.state_ == dsInactive || ds.current_ < 0) return Variant::Null();
  return ds.RecordValue(ds.current_, *this);
}

void TField::SetValue(const Variant& value) {
  data_set_.CheckEditing(*this);
  data_set_.buffer_[Index()] = data_set_.ConvertTo(*this, value);
  data_set_.DataEvent();
}

bool TField::IsNull() const {
  const Variant v = Value();
  return v.IsNull() || v.IsEmpty();
}

int TField::AsInteger() const {
  return IsNull() ? 0 : Value().ToInt32();
}

std::string TField::AsString() const {
  return IsNull() ? std::string() : Value().ToString();
}

std::string TField::DisplayText() const {
  return AsString();
}

TDataSet::TDataSet(std::string name) : name_(std::move(name)) {}

TDataSet::~TDataSet() {
  for (TDataSource* source : sources_) {
    source->data_set_ = nullptr;
    source->Notify();
  }
}

TField& TDataSet::AddField(const std::string& name, TFieldType type, int size) {
  if (Active()) DatabaseError(name_, "Cannot perform this operation on an open dataset");
  if (FindField(name)) DatabaseError(name_, "Duplicate field name '" + name + "'");
  fields_.push_back(std::make_unique<TField>(*this, name, type, size));
  ++generation_;
  return *fields_.back();
}

TField* TDataSet::FindField(std::string_view name) const {
  for (const auto& field : fields_) {
    if (SameText(field->FieldName(), name)) return field.get();
  }
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (!field) DatabaseError(name_, "Field '" + std::string(name) + "' not found");
  return *field;
}

void TDataSet::Open() {
  if (Active()) return;
  InternalOpen();
  ++generation_;
  state_ = dsBrowse;
  First();
}

void TDataSet::Close() {
  if (!Active()) return;
  InternalClose();
  ++generation_;
  state_ = dsInactive;
  current_ = -1;
  eof_ = true;
  buffer_.clear();
  DataEvent();
}

int TDataSet::RecordCount() const {
  return Active() ? InternalRecordCount() : 0;
}

void TDataSet::First() {
  MoveTo(0);
  eof_ = RecordCount() == 0;
}

void TDataSet::Next() {
  if (current_ + 1 < RecordCount()) {
    MoveTo(current_ + 1);
  } else {
    eof_ = true;
  }
}

void TDataSet::MoveTo(int index) {
  CheckActive();
  if (state_ != dsBrowse) Post();
  current_ = index >= 0 && index < RecordCount() ? index : -1;
  eof_ = current_ < 0;
  DataEvent();
}

void TDataSet::Edit() {
  CheckActive();
  if (state_ == dsEdit || state_ == dsInsert) return;
  if (current_ < 0) return Append();
  buffer_.clear();
  for (const auto& field : fields_) buffer_.push_back(RecordValue(current_, *field));
  state_ = dsEdit;
  DataEvent();
}

void TDataSet::Append() {
  CheckActive();
  if (state_ != dsBrowse) Post();
  buffer_.assign(fields_.size(), Variant::Null());
  state_ = dsInsert;
  DataEvent();
}

void TDataSet::Post() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  const int record = state_ == dsInsert ? InternalRecordCount() : current_;
  InternalPost(record, buffer_);
  ++generation_;
  state_ = dsBrowse;
  current_ = record;
  eof_ = false;
  buffer_.clear();
  DataEvent();
}

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  state_ = dsBrowse;
  buffer_.clear();
  DataEvent();
}

Variant TDataSet::RecordValue(int record, const TField& field) const {
  if (!Active() || record < 0 || record >= InternalRecordCount()) return Variant::Null();
  return InternalValue(record, field.Index());
}

void TDataSet::InternalPost(int, const std::vector<Variant>&) {
  DatabaseError(name_, "Cannot modify a read-only dataset");
}

void TDataSet::DataEvent() {
  // A listener may detach a source while we walk them.
  const std::vector<TDataSource*> sources = sources_;
  for (TDataSource* source : sources) {
    if (std::find(sources_.begin(), sources_.end(), source) != sources_.end()) source->Notify();
  }
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(name_, "Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckEditing(const TField& field) const {
  CheckActive();
  if (state_ != dsEdit && state_ != dsInsert) {
    DatabaseError(name_, "Dataset not in edit or insert mode");
  }
  if (field.Index() < 0) DatabaseError(name_, "Field '" + field.FieldName() + "' not found");
}

Variant TDataSet::ConvertTo(const TField& field, const Variant& value) const {
  if (value.IsNull() || value.IsEmpty()) return Variant::Null();
  switch (field.DataType()) {
    case ftSmallint:
      return value.AsType(varSmallint);
    case ftInteger:
      return value.AsType(varInteger);
    case ftFloat:
      return value.AsType(varDouble);
    case ftDateTime:
      return value.AsType(varDate);
    case ftString:
    case ftFixedChar:
    case ftMemo:
      return Variant(value.ToString());
    default:
      return value;
  }
}

TDataSource::TDataSource(TDataSet* data_set) {
  SetDataSet(data_set);
}

TDataSource::~TDataSource() {
  SetDataSet(nullptr);
  for (TDataLink* link : links_) link->source_ = nullptr;
}

void TDataSource::SetDataSet(TDataSet* data_set) {
  if (data_set == data_set_) return;
  if (data_set_) std::erase(data_set_->sources_, this);
  data_set_ = data_set;
  if (data_set_) data_set_->sources_.push_back(this);
  Notify();
}

void TDataSource::Notify() {
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) {
    if (std::find(links_.begin(), links_.end(), link) != links_.end() && link->OnChange) {
      link->OnChange();
    }
  }
}

TDataLink::~TDataLink() {
  OnChange = nullptr;  // the control is going away
  SetDataSource(nullptr);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  if (source_) std::erase(source_->links_, this);
  source_ = source;
  if (source_) source_->links_.push_back(this);
  if (OnChange) OnChange();
}

}  // namespace kit::ui
