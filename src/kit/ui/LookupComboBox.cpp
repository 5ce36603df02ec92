#include "kit/ui/LookupComboBox.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTreeView>

#include "kit/ui/MessageLoop.h"

namespace kit::ui {

namespace {

QWidget* WidgetOf(TWinControl* parent) {
  return parent ? &parent->Widget() : nullptr;
}

bool SameKey(const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull() || a.IsEmpty() || b.IsEmpty()) return false;
  try {
    return a == b;
  } catch (const std::exception&) {
    return false;  // keys of types that do not compare are not the same key
  }
}

}  // namespace

TDBLookupComboBox::TDBLookupComboBox(TWinControl* parent)
    : QComboBox(WidgetOf(parent)),
      TWinControl(static_cast<QWidget&>(*this)),
      model_(new QStandardItemModel(this)) {
  setEditable(false);
  setFocusPolicy(Qt::StrongFocus);
  setModel(model_);  // the first column is shown in the edit part
  data_link_.OnChange = [this] { ShowFieldValue(); };
  list_link_.OnChange = [this] { LoadList(); };
  connect(this, &QComboBox::currentIndexChanged, this, [this](int row) { UserChose(row); });
  SetBounds(0, 0, 145, 21);
  if (parentWidget() && parentWidget()->isVisible()) show();
}

void TDBLookupComboBox::SetDataField(const std::string& field) {
  data_field_ = field;
  ShowFieldValue();
}

void TDBLookupComboBox::SetKeyFieldNames(const std::string& field) {
  key_field_ = field;
  ReloadList();
}

void TDBLookupComboBox::SetListColumns(std::vector<std::string> columns) {
  list_columns_ = std::move(columns);
  ReloadList();
}

void TDBLookupComboBox::ReloadList() {
  loaded_from_ = nullptr;
  LoadList();
}

int TDBLookupComboBox::ListCount() const {
  return static_cast<int>(keys_.size());
}

std::vector<std::string> TDBLookupComboBox::ListRow(int row) const {
  std::vector<std::string> texts;
  for (int c = 0; c < model_->columnCount(); ++c) {
    texts.push_back(model_->item(row, c)->text().toStdString());
  }
  return texts;
}

Variant TDBLookupComboBox::ListKey(int row) const {
  return row >= 0 && row < ListCount() ? keys_[row] : Variant::Null();
}

std::vector<std::string> TDBLookupComboBox::ListCaptions() const {
  std::vector<std::string> captions;
  for (int c = 0; c < model_->columnCount(); ++c) {
    captions.push_back(model_->horizontalHeaderItem(c)->text().toStdString());
  }
  return captions;
}

Variant TDBLookupComboBox::EditValue() const {
  const TField* field = EditedField();
  return field ? field->Value() : Variant::Null();
}

void TDBLookupComboBox::Choose(int row) {
  setCurrentIndex(row >= 0 && row < ListCount() ? row : -1);
}

TField* TDBLookupComboBox::EditedField() const {
  TDataSet* ds = data_link_.DataSet();
  return ds && ds->Active() && !data_field_.empty() ? ds->FindField(data_field_) : nullptr;
}

// The list is read again whenever its data set opens, closes or changes, not when it scrolls.
void TDBLookupComboBox::LoadList() {
  TDataSet* ds = list_link_.DataSet();
  if (ds && ds == loaded_from_ && ds->Generation() == loaded_generation_) return;
  loaded_from_ = ds;
  loaded_generation_ = ds ? ds->Generation() : 0;
  syncing_ = true;
  model_->clear();
  keys_.clear();
  std::vector<TField*> columns;
  TField* key = nullptr;
  if (ds && ds->Active()) {
    key = ds->FindField(key_field_);
    for (const std::string& name : list_columns_) {
      if (TField* field = ds->FindField(name)) columns.push_back(field);
    }
  }
  shown_columns_.clear();
  for (TField* field : columns) shown_columns_.push_back(field->FieldName());
  model_->setColumnCount(static_cast<int>(columns.size()));
  QStringList captions;
  for (TField* field : columns) captions << QString::fromStdString(field->DisplayLabel());
  model_->setHorizontalHeaderLabels(captions);
  if (key) {
    for (int r = 0; r < ds->RecordCount(); ++r) {
      QList<QStandardItem*> items;
      for (TField* field : columns) {
        const Variant v = ds->RecordValue(r, *field);
        items << new QStandardItem(QString::fromStdString(VarToStr(v)));
      }
      model_->appendRow(items);
      keys_.push_back(ds->RecordValue(r, *key));
    }
  }
  syncing_ = false;
  ShowFieldValue();
}

// The multi-column view is made when the list first drops down: building it is dear, and many
// lookups are never opened.
void TDBLookupComboBox::showPopup() {
  if (!view_) {
    view_ = new QTreeView(this);  // owned by the combo box once set as its view
    view_->setRootIsDecorated(false);
    view_->setAllColumnsShowFocus(true);
    view_->setUniformRowHeights(true);
    view_->header()->setStretchLastSection(false);
    setView(view_);
  }
  SizeColumns();
  QComboBox::showPopup();
}

// Measuring every text is dear, so it waits until the list is dropped down.
void TDBLookupComboBox::SizeColumns() {
  TDataSet* ds = list_link_.DataSet();
  int width = 0;
  const int char_width = fontMetrics().averageCharWidth();
  for (int c = 0; c < model_->columnCount(); ++c) {
    view_->resizeColumnToContents(c);
    TField* field = ds && ds->Active() ? ds->FindField(shown_columns_[c]) : nullptr;
    const int designed = field ? field->DisplayWidth() * char_width / 2 : 0;
    const int wanted = std::max(view_->columnWidth(c), designed);
    view_->setColumnWidth(c, wanted);
    width += wanted;
  }
  view_->setMinimumWidth(std::max(width + 4, Width()));
}

void TDBLookupComboBox::ShowFieldValue() {
  if (syncing_) return;
  syncing_ = true;
  const Variant value = EditValue();
  int found = -1;
  for (int r = 0; r < ListCount() && found < 0; ++r) {
    if (SameKey(keys_[r], value)) found = r;
  }
  setCurrentIndex(found);
  syncing_ = false;
}

void TDBLookupComboBox::UserChose(int row) {
  if (syncing_) return;
  TField* field = EditedField();
  if (!field) return;
  syncing_ = true;
  try {
    TDataSet& ds = field->DataSet();
    ds.Edit();
    field->SetValue(ListKey(row));
    if (immediate_post_) ds.Post();
  } catch (const std::exception& e) {
    // A signal handler must not let it reach the event loop.
    HandleException(e);
  }
  syncing_ = false;
  ShowFieldValue();
}

}  // namespace kit::ui
