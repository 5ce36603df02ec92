/*
 * Measures and paints text labels, and passes button clicks on to the form and the handler. Label
 * setters that can change the size of the text go through AdjustBounds, which measures with the
 * same text and flags that paintEvent draws with, so the box fits what is painted. Button presses
 * arrive through Qt's clicked signal, whether they come from the mouse, the keyboard or Click.
 */
#include "kit/ui/StdCtrls.h"

#include <climits>

#include <QFontMetrics>
#include <QPainter>

#include "kit/ui/Forms.h"

namespace kit::ui {

TLabel::TLabel(TWinControl* parent)
    : QWidget(WidgetOf(parent)), TControl(static_cast<QWidget&>(*this)) {
  SetBounds(0, 0, 0, 0);
  AdjustBounds();
  ShowWithParent(*this);
}

void TLabel::SetCaption(const std::string& caption) {
  caption_ = caption;
  AdjustBounds();
  update();
}

void TLabel::SetAutoSize(bool value) {
  auto_size_ = value;
  AdjustBounds();
}

void TLabel::SetWordWrap(bool value) {
  word_wrap_ = value;
  AdjustBounds();
  update();
}

void TLabel::SetAlignment(TAlignment value) {
  alignment_ = value;
  update();
}

void TLabel::SetLayout(TTextLayout value) {
  layout_ = value;
  update();
}

void TLabel::SetShowAccelChar(bool value) {
  show_accel_char_ = value;
  AdjustBounds();
  update();
}

void TLabel::SetTransparent(bool value) {
  transparent_ = value;
  update();
}

TFont TLabel::Font() const {
  // Until SetFont is called, the form's font is looked up on each call, so a change there is seen
  // here without a copy to keep up to date.
  if (own_font_) return font_;
  const TForm* form = GetParentForm(const_cast<TLabel*>(this));
  return form ? form->Font() : font_;
}

void TLabel::SetFont(const TFont& font) {
  own_font_ = true;
  font_ = font;
  setFont(ToQFont(font));  // a new font sizes the label again (changeEvent); its colour is painted
  update();
}

QString TLabel::DisplayText() const {
  QString text = QString::fromStdString(caption_);
  // The pair must go first: replacing lone CRs before it would turn one CR LF into two line
  // breaks.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

int TLabel::TextFlags() const {
  int flags = Qt::TextExpandTabs;
  if (show_accel_char_) flags |= Qt::TextShowMnemonic;
  if (word_wrap_) flags |= Qt::TextWordWrap;
  return flags;
}

QSize TLabel::TextExtent() const {
  QString text = DisplayText();
  // An empty caption still measures one line.
  if (text.isEmpty() || (show_accel_char_ && text == QLatin1String("&"))) text += QLatin1Char(' ');
  const QFontMetrics metrics(font());
  // When wrapping, the label's present width is the limit to break at; otherwise lines end only at
  // the text's own breaks and the 0 limits nothing. The huge height leaves room for any number of
  // lines.
  const int width = word_wrap_ ? Width() : 0;
  const QRect box = metrics.boundingRect(QRect(0, 0, width, INT_MAX / 4),
                                         TextFlags() | Qt::AlignLeft | Qt::AlignTop, text);
  return box.size();
}

void TLabel::AdjustBounds() {
  // While the parent is loading, sizing is put off; Loaded calls this again.
  if (!auto_size_ || ParentLoading()) return;
  const QSize extent = TextExtent();
  int left = Left();
  // A right-justified single-line label keeps its right edge.
  if (alignment_ == taRightJustify && !word_wrap_) left = Left() + Width() - extent.width();
  // For a right-justified label with Left 100 and Width 50, a text 70 wide gives left 80, so the
  // right edge stays at 150.
  SetBounds(left, Top(), extent.width(), extent.height());
}

void TLabel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) AdjustBounds();
}

void TLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  int flags = TextFlags();
  flags |= alignment_ == taCenter         ? Qt::AlignHCenter
           : alignment_ == taRightJustify ? Qt::AlignRight
                                          : Qt::AlignLeft;
  flags |= layout_ == tlCenter   ? Qt::AlignVCenter
           : layout_ == tlBottom ? Qt::AlignBottom
                                 : Qt::AlignTop;
  // The colour of the label's font (its own, or its form's), greyed when disabled.
  painter.setPen(isEnabled() ? ToQColor(Font().Color)
                             : palette().color(QPalette::Disabled, QPalette::WindowText));
  painter.drawText(rect(), flags, DisplayText());
}

TButton::TButton(TWinControl* parent)
    : QPushButton(WidgetOf(parent)), TWinControl(static_cast<QWidget&>(*this)) {
  setAutoDefault(true);  // the focused button answers Enter, as on the original
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QPushButton::clicked, this, [this] { Clicked(); });
  SetBounds(0, 0, 75, 25);
  ShowWithParent(*this);
}

std::string TButton::Caption() const {
  return text().toStdString();
}

void TButton::SetCaption(const std::string& caption) {
  setText(QString::fromStdString(caption));
}

// With a modal result of 0 the form is left alone and only the handler runs.
void TButton::Clicked() {
  // The form learns the result first, then the handler runs.
  if (modal_result_ != 0) {
    if (TForm* form = GetParentForm(this)) form->SetModalResult(modal_result_);
  }
  if (OnClick) OnClick();
}

}  // namespace kit::ui
