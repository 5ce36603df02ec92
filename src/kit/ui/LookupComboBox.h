// The data-aware lookup combo box: it edits one field of a data source (DataBinding) by offering
// the records of a list source, identified by a key field and shown in several columns side by
// side in the drop-down. The edit part shows the first list column of the chosen record.
//
// The list is not copied: the combo's model reads the list data set's records when the list is
// first needed (a key to show, the drop-down, a question about the list) and follows the data
// set from then on.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <QComboBox>

#include "kit/com/Variant.h"
#include "kit/ui/Controls.h"
#include "kit/ui/DB.h"

class QTreeView;

namespace kit::ui {

class TListModel;

class TDBLookupComboBox : public QComboBox, public TWinControl {
 public:
  explicit TDBLookupComboBox(TWinControl* parent);

  const char* ClassName() const override { return "TcxDBLookupComboBox"; }

  // The edited field.
  TDataSource* DataSource() const { return data_link_.DataSource(); }
  void SetDataSource(TDataSource* source) { data_link_.SetDataSource(source); }
  const std::string& DataField() const { return data_field_; }
  void SetDataField(const std::string& field);

  // The offered records.
  TDataSource* ListSource() const { return list_link_.DataSource(); }
  void SetListSource(TDataSource* source) { list_link_.SetDataSource(source); }
  const std::string& KeyFieldNames() const { return key_field_; }
  void SetKeyFieldNames(const std::string& field);
  const std::vector<std::string>& ListColumns() const { return list_columns_; }
  void SetListColumns(std::vector<std::string> columns);

  // How many list rows the drop-down shows at most; a longer list scrolls.
  int DropDownRows() const { return maxVisibleItems(); }
  void SetDropDownRows(int rows) { setMaxVisibleItems(std::max(rows, 1)); }

  // Each choice is posted to the data set at once instead of when the record is left.
  bool ImmediatePost() const { return immediate_post_; }
  void SetImmediatePost(bool value) { immediate_post_ = value; }

  // What the list holds: one row per list record, one text per list column.
  int ListCount() const;
  std::vector<std::string> ListRow(int row) const;
  Variant ListKey(int row) const;
  // The captions of the drop-down's columns (the fields' display labels).
  std::vector<std::string> ListCaptions() const;

  // The key the control shows (Null when none).
  Variant EditValue() const;
  // The user's choice of list row `row` (-1 clears it), written to the field.
  void Choose(int row);

  // Sizes the drop-down's columns to their texts first. The drop-down opens below the combo
  // (above when the screen has no room below) and stays on the screen.
  void showPopup() override;

 protected:
  // Keys and the wheel step through the list, so they read it first.
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  // The list data set changed (opened, closed, posted): the model follows it if it is in use.
  void ListChanged();
  // The model, reading the list data set as it is now.
  TListModel& List() const;
  void LoadList() const;
  void SizeColumns();
  void ShowFieldValue();
  void UserChose(int row);
  TField* EditedField() const;

  TDataLink data_link_;
  TDataLink list_link_;
  std::string data_field_;
  std::string key_field_;
  std::vector<std::string> list_columns_;
  bool immediate_post_ = false;
  mutable bool syncing_ = false;
  TListModel* model_;
  mutable bool model_set_ = false;  // the combo shows model_ (its own empty one until then)
  QTreeView* view_ = nullptr;
};

}  // namespace kit::ui
