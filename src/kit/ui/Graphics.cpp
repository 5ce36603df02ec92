#include "kit/ui/Graphics.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

#include <map>

namespace kit::ui {

namespace {

QPalette::ColorRole SystemRole(unsigned index) {
  switch (index) {
    case 5:
      return QPalette::Base;
    case 8:
      return QPalette::WindowText;
    case 13:
      return QPalette::Highlight;
    case 14:
      return QPalette::HighlightedText;
    case 16:
      return QPalette::Dark;
    case 17:
      return QPalette::PlaceholderText;
    case 18:
      return QPalette::ButtonText;
    case 20:
      return QPalette::Light;
    default:
      return QPalette::Window;
  }
}

// Asking the font database for a family walks fontconfig's substitutions each time, so the
// answers are kept until faces are added.
std::map<QString, bool>& KnownFamilies() {
  static std::map<QString, bool> known;
  return known;
}

bool HasFamily(const QString& family) {
  auto [it, added] = KnownFamilies().emplace(family, false);
  if (added) it->second = QFontDatabase::hasFamily(family);
  return it->second;
}

}  // namespace

void ForgetFontFamilies() {
  KnownFamilies().clear();
}

void SetPaletteColor(QWidget& widget, QPalette::ColorRole role, TColor color) {
  const QColor wanted = ToQColor(color);
  if (widget.isWindow() && (color & 0xFF000000u) == clSystemColor &&
      !widget.testAttribute(Qt::WA_SetPalette) && widget.palette().color(role) == wanted)
    return;
  QPalette p = widget.palette();
  p.setColor(role, wanted);
  widget.setPalette(p);
}

QColor ToQColor(TColor color) {
  if ((color & 0xFF000000u) == clSystemColor) {
    return QApplication::palette().color(SystemRole(color & 0xFFu));
  }
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

QFont ToQFont(const TFont& font) {
  QFont result;
  const QString family = QString::fromStdString(font.Name);
  if (font.Pitch == fpFixed) {
    // The original's font mapper weighs a fixed pitch above the face name.
    result = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    result.setStyleHint(QFont::TypeWriter);
    result.setFixedPitch(true);
  } else if (HasFamily(family)) {
    result.setFamily(family);
  } else {
    result = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    result.setStyleHint(QFont::SansSerif);
  }
  result.setPixelSize(font.PixelHeight > 0 ? font.PixelHeight : 11);
  result.setBold(font.Style & fsBold);
  result.setItalic(font.Style & fsItalic);
  result.setUnderline(font.Style & fsUnderline);
  result.setStrikeOut(font.Style & fsStrikeOut);
  return result;
}

}  // namespace kit::ui
