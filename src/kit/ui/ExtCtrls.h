// Panels and images.
#pragma once

#include <QPixmap>
#include <QWidget>

#include "kit/ui/Controls.h"
#include "kit/ui/Graphics.h"

namespace kit::ui {

enum TPanelBevel { bvNone, bvLowered, bvRaised, bvSpace };

// A container with an optional bevel one pixel wide.
class TPanel : public QWidget, public TWinControl {
 public:
  explicit TPanel(TWinControl* parent);

  const char* ClassName() const override { return "TPanel"; }

  void SetBevelOuter(TPanelBevel bevel);
  TColor Color() const { return color_; }
  void SetColor(TColor color);

  QRect AlignRect() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  TPanelBevel bevel_outer_ = bvRaised;
  TColor color_ = clBtnFace;
};

// A picture, drawn at the top left; a transparent picture lets the parent show through its
// transparent pixels.
class TImage : public QWidget, public TControl {
 public:
  explicit TImage(TWinControl* parent);

  const char* ClassName() const override { return "TImage"; }

  void SetPicture(const QPixmap& picture);
  void SetTransparent(bool value) { transparent_ = value; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap picture_;
  bool transparent_ = false;
};

}  // namespace kit::ui
