#include "kit/ui/LookupComboBox.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QProxyStyle>
#include <QScrollBar>
#include <QTreeView>

#include "kit/ui/MessageLoop.h"

namespace kit::ui {

// The records of the list data set as rows, its list columns as columns, read where they are.
class TListModel : public QAbstractTableModel {
 public:
  explicit TListModel(QObject* parent) : QAbstractTableModel(parent) {}

  // Whether the rows are those of `ds` as it is now.
  bool Reads(const TDataSet* ds) const {
    return ds == source_ && (!ds || ds->Generation() == generation_) && !stale_;
  }
  // Reads `ds` from now on: rows when it is open and has the key field, columns as found.
  void Reset(const TDataSet* ds, const std::string& key, const std::vector<std::string>& names) {
    beginResetModel();
    source_ = ds;
    generation_ = ds ? ds->Generation() : 0;
    stale_ = false;
    columns_.clear();
    key_ = nullptr;
    rows_from_ = nullptr;
    if (ds && ds->Active()) {
      key_ = ds->FindField(key);
      for (const std::string& name : names)
        if (const TField* field = ds->FindField(name)) columns_.push_back(field);
      if (key_) rows_from_ = ds;
    }
    endResetModel();
  }
  // The next question reads the data set again (the key or the columns changed).
  void Invalidate() { stale_ = true; }

  const std::vector<const TField*>& Columns() const { return columns_; }
  Variant Key(int row) const {
    return row >= 0 && row < rowCount() ? rows_from_->RecordValue(row, *key_) : Variant::Null();
  }
  std::string Text(int row, int column) const {
    return VarToStr(rows_from_->RecordValue(row, *columns_[column]));
  }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() || !rows_from_ ? 0 : rows_from_->RecordCount();
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if ((role != Qt::DisplayRole && role != Qt::EditRole) || !index.isValid() ||
        index.row() >= rowCount() || index.column() >= columnCount())
      return QVariant();
    return QString::fromStdString(Text(index.row(), index.column()));
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < columnCount())
      return QString::fromStdString(columns_[section]->DisplayLabel());
    return QAbstractTableModel::headerData(section, orientation, role);
  }

 private:
  const TDataSet* source_ = nullptr;
  unsigned generation_ = 0;
  bool stale_ = true;
  const TDataSet* rows_from_ = nullptr;  // source_ when it is open and has the key field
  const TField* key_ = nullptr;
  std::vector<const TField*> columns_;
};

namespace {

bool SameKey(const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull() || a.IsEmpty() || b.IsEmpty()) return false;
  try {
    return a == b;
  } catch (const std::exception&) {
    return false;  // keys of types that do not compare are not the same key
  }
}

// Styles that open a combo's list as a menu over the combo (Fusion among them) ignore its row
// limit and scroll with arrows instead of a scroll bar; a lookup's list is a drop-down below it.
class TDropDownStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_ComboBox_Popup) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

// One for all lookups, of the application's own style; the application owns it.
QStyle& DropDownStyle() {
  static QStyle* style = [] {
    auto* s = new TDropDownStyle(QApplication::style()->name());
    s->setParent(qApp);
    return s;
  }();
  return *style;
}

constexpr int kDefaultDropDownRows = 7;

}  // namespace

TDBLookupComboBox::TDBLookupComboBox(TWinControl* parent)
    : QComboBox(WidgetOf(parent)),
      TWinControl(static_cast<QWidget&>(*this)),
      model_(new TListModel(this)) {
  SetDropDownRows(kDefaultDropDownRows);
  setEditable(false);
  setFocusPolicy(Qt::StrongFocus);
  data_link_.OnChange = [this] { ShowFieldValue(); };
  list_link_.OnChange = [this] { ListChanged(); };
  SetBounds(0, 0, 145, 21);
  ShowWithParent(*this);
}

void TDBLookupComboBox::SetDataField(const std::string& field) {
  data_field_ = field;
  ShowFieldValue();
}

void TDBLookupComboBox::SetKeyFieldNames(const std::string& field) {
  key_field_ = field;
  model_->Invalidate();
  ListChanged();
}

void TDBLookupComboBox::SetListColumns(std::vector<std::string> columns) {
  list_columns_ = std::move(columns);
  model_->Invalidate();
  ListChanged();
}

int TDBLookupComboBox::ListCount() const {
  return List().rowCount();
}

std::vector<std::string> TDBLookupComboBox::ListRow(int row) const {
  const TListModel& list = List();
  std::vector<std::string> texts;
  if (row < 0 || row >= list.rowCount()) return texts;
  for (int c = 0; c < list.columnCount(); ++c) texts.push_back(list.Text(row, c));
  return texts;
}

Variant TDBLookupComboBox::ListKey(int row) const {
  return List().Key(row);
}

std::vector<std::string> TDBLookupComboBox::ListCaptions() const {
  std::vector<std::string> captions;
  for (const TField* field : List().Columns()) captions.push_back(field->DisplayLabel());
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

// Scrolling the list data set changes nothing here; opening, closing or posting does.
void TDBLookupComboBox::ListChanged() {
  if (model_set_) LoadList();
  ShowFieldValue();
}

TListModel& TDBLookupComboBox::List() const {
  if (!model_set_ || !model_->Reads(list_link_.DataSet())) {
    LoadList();
    // The combo picked a row of its own while the model was reset.
    if (!syncing_) const_cast<TDBLookupComboBox*>(this)->ShowFieldValue();
  }
  return *model_;
}

void TDBLookupComboBox::LoadList() const {
  const TDataSet* ds = list_link_.DataSet();
  if (model_set_ && model_->Reads(ds)) return;
  const bool was_syncing = syncing_;
  syncing_ = true;
  model_->Reset(ds, key_field_, list_columns_);
  if (!model_set_) {
    // Until the list is read there is nothing to choose, so the choices are followed from now.
    auto* self = const_cast<TDBLookupComboBox*>(this);
    self->setModel(model_);  // column 0 is the edit part
    connect(self, &QComboBox::currentIndexChanged, self, [self](int row) { self->UserChose(row); });
    model_set_ = true;
  }
  syncing_ = was_syncing;
}

// The multi-column view is made when the list first drops down: building it is dear, and many
// lookups are never opened. So is the drop-down style: only the drop-down reads it, and setting
// a style makes the combo build a list view at once.
void TDBLookupComboBox::showPopup() {
  List();
  if (!view_) {
    setStyle(&DropDownStyle());   // before the drop-down is made: it reads the style then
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

void TDBLookupComboBox::keyPressEvent(QKeyEvent* event) {
  List();
  QComboBox::keyPressEvent(event);
}

void TDBLookupComboBox::wheelEvent(QWheelEvent* event) {
  List();
  QComboBox::wheelEvent(event);
}

// Measuring every text is dear, so it waits until the list is dropped down.
void TDBLookupComboBox::SizeColumns() {
  const std::vector<const TField*>& columns = List().Columns();
  int width = 0;
  const int char_width = fontMetrics().averageCharWidth();
  for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
    view_->resizeColumnToContents(c);
    const int designed = columns[c]->DisplayWidth() * char_width / 2;
    const int wanted = std::max(view_->columnWidth(c), designed);
    view_->setColumnWidth(c, wanted);
    width += wanted;
  }
  width += 2 * view_->frameWidth();
  // A scroll bar takes its width from the columns unless the drop-down makes room for it.
  if (List().rowCount() > DropDownRows())
    width += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view_->verticalScrollBar());
  view_->setMinimumWidth(std::max(width, Width()));
}

void TDBLookupComboBox::ShowFieldValue() {
  if (syncing_) return;
  syncing_ = true;
  const Variant value = EditValue();
  int found = -1;
  // No key needs no list: the list is read when there is a key to look up.
  if (!value.IsNull() && !value.IsEmpty()) {
    const TListModel& list = List();
    for (int r = 0; r < list.rowCount() && found < 0; ++r) {
      if (SameKey(list.Key(r), value)) found = r;
    }
  }
  if (currentIndex() != found) setCurrentIndex(found);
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
