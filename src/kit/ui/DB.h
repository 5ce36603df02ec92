// Data sets, their fields, data sources and data links: what data-aware controls bind to.
//
// A data set holds records of typed, nullable fields and a cursor. Edit copies the current record
// into a buffer that the fields then read and write; Post stores it, Cancel drops it. A data
// source names a data set for controls; each control reaches it through a data link, which is
// told when the data set opens, closes or its data changes. Data sets, sources and links may be
// destroyed in any order: each side forgets the other.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/com/Variant.h"

namespace kit::ui {

enum TFieldType {
  ftUnknown,
  ftString,
  ftFixedChar,
  ftSmallint,
  ftInteger,
  ftFloat,
  ftBCD,
  ftDateTime,
  ftMemo
};

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

class TDataSet;
class TDataSource;

class TField {
 public:
  TField(TDataSet& data_set, std::string name, TFieldType type, int size);

  TDataSet& DataSet() const { return data_set_; }
  const std::string& FieldName() const { return name_; }
  TFieldType DataType() const { return type_; }
  int Size() const { return size_; }
  // The field's index among the data set's fields.
  int Index() const;

  // Column caption; the field name unless set.
  const std::string& DisplayLabel() const { return label_.empty() ? name_ : label_; }
  void SetDisplayLabel(std::string label) { label_ = std::move(label); }
  // Characters a grid or drop-down gives the field; by type unless set.
  int DisplayWidth() const;
  void SetDisplayWidth(int width) { display_width_ = width; }

  // The current record's value (the edit buffer while editing); Null without a record.
  Variant Value() const;
  // Raises EDatabaseError unless the data set is being edited; converts to the field's type.
  void SetValue(const Variant& value);
  void Clear() { SetValue(Variant::Null()); }
  bool IsNull() const;
  // Null reads 0.
  int AsInteger() const;
  void SetAsInteger(int value) { SetValue(Variant(static_cast<int32_t>(value))); }
  std::string AsString() const;
  // The value as a control shows it: dates without a time of day as dates.
  std::string DisplayText() const;

 private:
  TDataSet& data_set_;
  std::string name_;
  TFieldType type_;
  int size_;
  std::string label_;
  int display_width_ = 0;
};

class TDataSet {
 public:
  explicit TDataSet(std::string name = {});
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // Persistent fields, declared before opening.
  TField& AddField(const std::string& name, TFieldType type, int size = 0);
  const std::vector<std::unique_ptr<TField>>& Fields() const { return fields_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField* FindField(std::string_view name) const;
  // Raises EDatabaseError "<data set>: Field '<name>' not found".
  TField& FieldByName(std::string_view name) const;

  void Open();
  void Close();
  bool Active() const { return state_ != dsInactive; }
  void SetActive(bool value) { value ? Open() : Close(); }
  TDataSetState State() const { return state_; }

  int RecordCount() const;
  // 0-based current record; -1 when there is none.
  int RecNo() const { return current_; }
  bool IsEmpty() const { return RecordCount() == 0; }
  bool Eof() const { return eof_; }
  void First();
  void Next();
  // Moves to record `index` (0-based) when it exists.
  void MoveTo(int index);

  // Editing the current record; on an empty data set Edit appends a record.
  void Edit();
  void Append();
  void Post();
  void Cancel();

  // A record's value of `field`, whatever the cursor.
  Variant RecordValue(int record, const TField& field) const;
  // Changes when the records or fields change (open, close, post), not when the cursor moves, so
  // a control can tell whether its copy of the records is still current.
  unsigned Generation() const { return generation_; }

 protected:
  // Opens the storage; declares fields when there are no persistent ones.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual int InternalRecordCount() const = 0;
  virtual Variant InternalValue(int record, int field) const = 0;
  // Stores a posted record (`record` == InternalRecordCount() appends).
  virtual void InternalPost(int record, const std::vector<Variant>& values);

  void DataEvent();

 private:
  friend class TDataSource;
  friend class TField;
  void CheckActive() const;
  void CheckEditing(const TField& field) const;
  Variant ConvertTo(const TField& field, const Variant& value) const;

  std::string name_;
  std::vector<std::unique_ptr<TField>> fields_;
  TDataSetState state_ = dsInactive;
  int current_ = -1;
  bool eof_ = true;
  std::vector<Variant> buffer_;
  std::vector<TDataSource*> sources_;
  unsigned generation_ = 0;
};

class TDataLink;

class TDataSource {
 public:
  explicit TDataSource(TDataSet* data_set = nullptr);
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return data_set_; }
  void SetDataSet(TDataSet* data_set);

 private:
  friend class TDataSet;
  friend class TDataLink;
  void Notify();

  TDataSet* data_set_ = nullptr;
  std::vector<TDataLink*> links_;
};

// A control's hold on a data source.
class TDataLink {
 public:
  TDataLink() = default;
  ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return source_ ? source_->DataSet() : nullptr; }
  bool Active() const { return DataSet() && DataSet()->Active(); }

  // Runs when the data set opens, closes, moves or its data changes.
  std::function<void()> OnChange;

 private:
  friend class TDataSource;
  TDataSource* source_ = nullptr;
};

}  // namespace kit::ui
