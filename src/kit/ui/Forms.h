// Forms and the application object.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QEvent>
#include <QPoint>
#include <QWidget>

#include "kit/ui/Controls.h"
#include "kit/ui/DialogService.h"
#include "kit/ui/Graphics.h"

namespace kit::ui {

class TButton;

// Modal results: the system message box's result codes.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrAbort = 3;
constexpr int mrRetry = 4;
constexpr int mrIgnore = 5;
constexpr int mrYes = 6;
constexpr int mrNo = 7;

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TPosition {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter
};
enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };

// Shift state of a key event.
enum TShiftKind : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = unsigned;

// A top-level window. Width and Height include the frame of its border style (the original's
// metrics), the widget itself is the client area.
class TForm : public QWidget, public TWinControl {
 public:
  explicit TForm(TForm* owner = nullptr);
  ~TForm() override;

  const char* ClassName() const override { return "TForm"; }

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  const TFont& Font() const { return font_; }
  void SetFont(const TFont& font);
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  TFormBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TFormBorderStyle style);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition position) { position_ = position; }
  TFormStyle FormStyle() const { return form_style_; }
  void SetFormStyle(TFormStyle style);
  TWindowState WindowState() const { return window_state_; }
  void SetWindowState(TWindowState state);
  bool KeyPreview() const { return key_preview_; }
  void SetKeyPreview(bool preview);
  TForm* Owner() const { return owner_; }
  // The help file of the form's help topics.
  const std::string& HelpFile() const { return help_file_; }
  void SetHelpFile(const std::string& help_file) { help_file_ = help_file; }

  QRect ClientRect() const override;
  // Frame widths of the border style: each side, and the caption bar.
  int BorderWidth() const;
  int CaptionHeight() const;

  int ModalResult() const { return modal_result_; }
  // Ends a modal loop when not mrNone.
  void SetModalResult(int result);
  bool Modal() const { return modal_; }
  // Shows the form modally through the dialog service and gives its modal result.
  int ShowModal();
  // What the dialog service is told about this form when it is shown modally.
  virtual DialogRequest ModalRequest() const;
  void Show() { setVisible(true); }
  void Hide() { setVisible(false); }
  // Modal: gives mrCancel; otherwise hides the form.
  void Close();

  // The control that has (or gets, once shown) the focus.
  QWidget* ActiveControl() const;
  void SetActiveControl(QWidget* control);

  // Handlers. OnKeyDown sees keys first when KeyPreview is set; clearing `key` eats it.
  std::function<void()> OnShow;
  std::function<void()> OnHide;
  std::function<void(int& key, TShiftState shift)> OnKeyDown;

  bool Visible() const override;
  void setVisible(bool visible) override;

  // Runs at the modal loop's start and end (the real dialog service).
  void BeginModal();
  void EndModal();

 protected:
  void ApplyBounds() override;
  // The form's own handling of Enter and Escape: the default and cancel buttons.
  virtual bool DialogKey(int key);
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void DoShow();
  void ApplyPositionRule();
  void ApplyWindowFlags();
  TButton* FindButton(bool want_default) const;

  TForm* owner_;
  std::string help_file_;
  TFont font_;
  TColor color_ = clBtnFace;
  TFormBorderStyle border_style_ = bsSizeable;
  TPosition position_ = poDesigned;
  TFormStyle form_style_ = fsNormal;
  TWindowState window_state_ = wsNormal;
  bool key_preview_ = false;
  int modal_result_ = mrNone;
  bool modal_ = false;
  std::function<void()> end_modal_;
  QWidget* pending_focus_ = nullptr;  // the active control chosen while the form was hidden
  friend class ScreenDialogService;
};

// The help-information record the help request carries (size 28 on the original).
struct THelpInfo {
  uint32_t cbSize = 28;
  int32_t iContextType = 0;
  int32_t iCtrlId = 0;
  uintptr_t hItemHandle = 0;
  uint32_t dwContextId = 0;
  QPoint MousePos;
};
constexpr int32_t HELPINFO_WINDOW = 1;
constexpr int32_t HELPINFO_MENUITEM = 2;

// The window message of a help request, sent to a window.
class THelpEvent : public QEvent {
 public:
  explicit THelpEvent(const THelpInfo& info) : QEvent(EventType()), info_(info) {}
  const THelpInfo& Info() const { return info_; }
  static QEvent::Type EventType();

 private:
  THelpInfo info_;
};

// Sends the help request to `window` (nothing without a window). Gives whether it was taken.
bool SendHelpMessage(HWND window, const THelpInfo& info);

// The application object. Created on first use; it creates the Qt application when none exists.
class TApplication {
 public:
  static TApplication& Instance();

  // Creates the event loop's application object if nobody has yet.
  void Initialize();
  // Defaults to the executable's file name without extension.
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title) { title_ = title; }
  TForm* MainForm() const { return main_form_; }
  void SetMainForm(TForm* form) { main_form_ = form; }
  bool MainFormOnTaskBar() const { return main_form_on_task_bar_; }
  void SetMainFormOnTaskBar(bool value) { main_form_on_task_bar_ = value; }
  // The main window's handle: the main form's, when there is one.
  HWND Handle() const;
  // Lets pending messages run.
  void ProcessMessages();

 private:
  TApplication();

  std::string title_;
  TForm* main_form_ = nullptr;
  bool main_form_on_task_bar_ = false;
};

inline TApplication& Application() {
  return TApplication::Instance();
}

// The form that holds `widget` (nullptr when none).
TForm* GetParentForm(QWidget* widget);

}  // namespace kit::ui
