// Panels and images.
#pragma once

#include <string>

#include <QPixmap>
#include <QWidget>

#include "kit/ui/Controls.h"
#include "kit/ui/Graphics.h"

namespace kit::ui {

enum TPanelBevel { bvNone, bvLowered, bvRaised, bvSpace };

// A container with an optional bevel one pixel wide and a centred caption.
class TPanel : public QWidget, public TWinControl {
 public:
  explicit TPanel(TWinControl* parent);

  const char* ClassName() const override { return "TPanel"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  TPanelBevel BevelOuter() const { return bevel_outer_; }
  void SetBevelOuter(TPanelBevel bevel);
  TColor Color() const { return color_; }
  void SetColor(TColor color);

  QRect AlignRect() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::string caption_;
  TPanelBevel bevel_outer_ = bvRaised;
  TColor color_ = clBtnFace;
};

// A picture, drawn at the top left; a transparent picture lets the parent show through its
// transparent pixels.
class TImage : public QWidget, public TControl {
 public:
  explicit TImage(TWinControl* parent);

  const char* ClassName() const override { return "TImage"; }

  const QPixmap& Picture() const { return picture_; }
  void SetPicture(const QPixmap& picture);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value) { transparent_ = value; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap picture_;
  bool transparent_ = false;
};

}  // namespace kit::ui
