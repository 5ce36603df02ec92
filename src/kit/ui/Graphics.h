// Colours and fonts in the class library's terms, turned into Qt's.
#pragma once

#include <cstdint>
#include <string>

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

namespace kit::ui {

// A colour: 0x00BBGGRR, or a system colour (high byte 0xFF, low byte the system index).
using TColor = uint32_t;

constexpr TColor clSystemColor = 0xFF000000u;
constexpr TColor clScrollBar = clSystemColor | 0;
constexpr TColor clBackground = clSystemColor | 1;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clWhite = 0xFFFFFF;

QColor ToQColor(TColor color);

// Gives `widget` (and the children that inherit it) `color` for `role`. A window that never had
// a palette of its own already shows the system colours and follows them, so a system colour it
// already shows is left alone: every widget given a palette of its own gets a new one, and the
// style's caches of drawn frames are keyed by palette, so needless palettes make every frame
// drawn anew.
void SetPaletteColor(QWidget& widget, QPalette::ColorRole role, TColor color);

enum TFontPitch { fpDefault, fpVariable, fpFixed };
enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// Screen resolution of the original forms: sizes in points become pixels at 96 per inch.
constexpr int PixelsPerInch = 96;

struct TFont {
  std::string Name = "MS Sans Serif";
  // Character height in pixels (the class library's negative Height); Size in points sets it.
  int PixelHeight = 11;
  unsigned Style = 0;
  TFontPitch Pitch = fpDefault;
  TColor Color = clWindowText;

  int Size() const { return (PixelHeight * 72 + PixelsPerInch / 2) / PixelsPerInch; }
  void SetSize(int points) { PixelHeight = (points * PixelsPerInch + 36) / 72; }
  // The class library's Height: negative for a character height.
  int Height() const { return -PixelHeight; }
  void SetHeight(int height) { PixelHeight = height < 0 ? -height : height; }
};

// A family missing here (the original's Windows faces) falls back by pitch: fixed pitch to the
// system's monospace face, anything else to its sans-serif face.
QFont ToQFont(const TFont& font);
// Drops what ToQFont learnt about the installed families (after faces were added).
void ForgetFontFamilies();

}  // namespace kit::ui
