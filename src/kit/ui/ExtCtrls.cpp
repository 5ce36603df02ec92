#include "kit/ui/ExtCtrls.h"

#include <QPainter>
#include <QResizeEvent>

namespace kit::ui {

namespace {

constexpr int kBevelWidth = 1;

void DrawBevel(QPainter& painter, QRect& rect, TPanelBevel bevel, int width) {
  if (bevel == bvNone) return;
  const QColor light = ToQColor(clBtnHighlight);
  const QColor dark = ToQColor(clBtnShadow);
  const QColor top_left = bevel == bvLowered ? dark : bevel == bvRaised ? light : Qt::transparent;
  const QColor bottom_right = bevel == bvLowered  ? light
                              : bevel == bvRaised ? dark
                                                  : Qt::transparent;
  for (int i = 0; i < width; ++i) {
    const int l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
    painter.setPen(top_left);
    painter.drawLine(l, t, r, t);
    painter.drawLine(l, t, l, b);
    painter.setPen(bottom_right);
    painter.drawLine(l, b, r, b);
    painter.drawLine(r, t, r, b);
    rect.adjust(1, 1, -1, -1);
  }
}

}  // namespace

TPanel::TPanel(TWinControl* parent)
    : QWidget(WidgetOf(parent)), TWinControl(static_cast<QWidget&>(*this)) {
  // The panel fills itself with its colour instead of passing a palette down to its children.
  setAttribute(Qt::WA_OpaquePaintEvent);
  SetBounds(0, 0, 185, 41);
  ShowWithParent(*this);
}

void TPanel::SetBevelOuter(TPanelBevel bevel) {
  bevel_outer_ = bevel;
  Realign();
  update();
}

void TPanel::SetColor(TColor color) {
  color_ = color;
  update();
}

QRect TPanel::AlignRect() const {
  const int inset = bevel_outer_ != bvNone ? kBevelWidth : 0;
  return ClientRect().adjusted(inset, inset, -inset, -inset);
}

void TPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QRect rect = this->rect();
  painter.fillRect(rect, ToQColor(color_));
  DrawBevel(painter, rect, bevel_outer_, kBevelWidth);
}

void TPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  WidgetResized(event->size());
}

TImage::TImage(TWinControl* parent)
    : QWidget(WidgetOf(parent)), TControl(static_cast<QWidget&>(*this)) {
  SetBounds(0, 0, 105, 105);
  ShowWithParent(*this);
}

void TImage::SetPicture(const QPixmap& picture) {
  picture_ = picture;
  update();
}

void TImage::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  if (!transparent_) {
    // The colour of the control it sits on: a panel paints its own instead of a palette's.
    const auto* panel = dynamic_cast<const TPanel*>(parentWidget());
    painter.fillRect(rect(), panel ? ToQColor(panel->Color()) : palette().color(QPalette::Window));
  }
  painter.drawPixmap(0, 0, picture_);
}

}  // namespace kit::ui
