#include "errors/DialogIcons.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace qv {

namespace {

constexpr int kSize = 32;

QPixmap Blank() {
  QPixmap pixmap(kSize, kSize);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

void Smooth(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
}

// A white balloon with its tail at the bottom left.
void DrawBalloon(QPainter& painter) {
  QPainterPath balloon;
  balloon.addEllipse(QRectF(2.5, 1.5, 27, 23));
  QPainterPath tail;
  tail.moveTo(7, 19);
  tail.lineTo(4, 30.5);
  tail.lineTo(14, 23);
  tail.closeSubpath();
  const QPainterPath shape = balloon.united(tail);
  QLinearGradient fill(0, 0, 0, kSize);
  fill.setColorAt(0, Qt::white);
  fill.setColorAt(1, QColor(222, 226, 236));
  painter.setPen(QPen(QColor(70, 80, 100), 1.2));
  painter.setBrush(fill);
  painter.drawPath(shape);
}

// A letter i of two shapes (dot and stem with serifs), so no font decides its look.
void DrawLetterI(QPainter& painter, const QColor& color) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawEllipse(QRectF(13.6, 4.6, 4.8, 4.8));
  QPainterPath stem;
  stem.addRect(QRectF(14.2, 11, 3.6, 9));
  stem.addRect(QRectF(12.2, 11, 5.6, 1.8));
  stem.addRect(QRectF(12.2, 19.2, 7.6, 1.8));
  painter.drawPath(stem.simplified());
}

}  // namespace

QPixmap DrawIconError() {
  QPixmap pixmap = Blank();
  QPainter painter(&pixmap);
  Smooth(painter);
  QRadialGradient fill(QPointF(12, 10), 18);
  fill.setColorAt(0, QColor(255, 110, 100));
  fill.setColorAt(1, QColor(190, 10, 10));
  painter.setPen(QPen(QColor(120, 0, 0), 1));
  painter.setBrush(fill);
  painter.drawEllipse(QRectF(1.5, 1.5, 29, 29));
  painter.setPen(QPen(Qt::white, 3.6, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(10.5, 10.5), QPointF(21.5, 21.5));
  painter.drawLine(QPointF(21.5, 10.5), QPointF(10.5, 21.5));
  return pixmap;
}

QPixmap DrawIconWarning() {
  QPixmap pixmap = Blank();
  QPainter painter(&pixmap);
  Smooth(painter);
  QPainterPath triangle;
  triangle.moveTo(16, 2);
  triangle.lineTo(30.5, 28.5);
  triangle.lineTo(1.5, 28.5);
  triangle.closeSubpath();
  QLinearGradient fill(0, 0, 0, kSize);
  fill.setColorAt(0, QColor(255, 236, 110));
  fill.setColorAt(1, QColor(240, 190, 20));
  painter.setPen(QPen(QColor(120, 90, 0), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(fill);
  painter.drawPath(triangle);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  QPainterPath bar;
  bar.moveTo(14.2, 10);
  bar.lineTo(17.8, 10);
  bar.lineTo(17, 20);
  bar.lineTo(15, 20);
  bar.closeSubpath();
  painter.drawPath(bar);
  painter.drawEllipse(QRectF(14.2, 22, 3.6, 3.6));
  return pixmap;
}

QPixmap DrawIconQuestion() {
  QPixmap pixmap = Blank();
  QPainter painter(&pixmap);
  Smooth(painter);
  DrawBalloon(painter);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setBold(true);
  font.setPixelSize(19);
  painter.setFont(font);
  painter.setPen(QColor(20, 60, 200));
  painter.drawText(QRectF(2.5, 1.5, 27, 23), Qt::AlignCenter, QStringLiteral("?"));
  return pixmap;
}

QPixmap DrawIconInformation() {
  QPixmap pixmap = Blank();
  QPainter painter(&pixmap);
  Smooth(painter);
  DrawBalloon(painter);
  DrawLetterI(painter, QColor(20, 60, 200));
  return pixmap;
}

QPixmap DrawIconECorre() {
  QPixmap pixmap = Blank();
  QPainter painter(&pixmap);
  Smooth(painter);
  DrawBalloon(painter);
  DrawLetterI(painter, QColor(210, 20, 20));
  return pixmap;
}

}  // namespace qv
