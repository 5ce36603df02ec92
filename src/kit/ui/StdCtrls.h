// Labels and buttons.
#pragma once

#include <functional>
#include <string>

#include <QPushButton>
#include <QWidget>

#include "kit/ui/Controls.h"
#include "kit/ui/Graphics.h"

namespace kit::ui {

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout { tlTop, tlCenter, tlBottom };

// A text painted on its parent. With AutoSize it takes the size of its text: one line per line
// break, or, with WordWrap, lines broken to its width.
class TLabel : public QWidget, public TControl {
 public:
  explicit TLabel(TWinControl* parent);

  const char* ClassName() const override { return "TLabel"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool value);
  bool WordWrap() const { return word_wrap_; }
  void SetWordWrap(bool value);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  TTextLayout Layout() const { return layout_; }
  void SetLayout(TTextLayout value);
  bool ShowAccelChar() const { return show_accel_char_; }
  void SetShowAccelChar(bool value);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value);
  // Setting a font of its own stops following the parent's.
  TFont Font() const;
  void SetFont(const TFont& font);

  // The size the text needs: at most the label's width when word-wrapped (a word longer than
  // that still gives more).
  QSize TextExtent() const;
  // Sizes the label to its text when AutoSize is on (once loaded, when its form is being built).
  void AdjustBounds();
  void Loaded() override { AdjustBounds(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int TextFlags() const;
  QString DisplayText() const;

  std::string caption_;
  bool auto_size_ = true;
  bool word_wrap_ = false;
  TAlignment alignment_ = taLeftJustify;
  TTextLayout layout_ = tlTop;
  bool show_accel_char_ = true;
  bool transparent_ = false;
  bool own_font_ = false;
  TFont font_;
};

// A push button. "&" in the caption marks its accelerator. A button with a modal result gives it
// to its form when pressed; the Default one is pressed by Enter, the Cancel one by Escape.
class TButton : public QPushButton, public TWinControl {
 public:
  explicit TButton(TWinControl* parent);

  const char* ClassName() const override { return "TButton"; }

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  int ModalResult() const { return modal_result_; }
  void SetModalResult(int result) { modal_result_ = result; }
  // Kept apart from Qt's default flag, which follows the focus among auto-default buttons.
  bool Default() const { return default_; }
  void SetDefault(bool value) {
    default_ = value;
    setDefault(value);
  }
  bool Cancel() const { return cancel_; }
  void SetCancel(bool value) { cancel_ = value; }
  void SetFocus() { setFocus(Qt::TabFocusReason); }
  // Presses the button as a click would.
  void Click() { click(); }

  std::function<void()> OnClick;

 private:
  void Clicked();

  int modal_result_ = 0;
  bool default_ = false;
  bool cancel_ = false;
};

}  // namespace kit::ui
