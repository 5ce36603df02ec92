#include "kit/ui/Forms.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScreen>

#include "kit/os/FileUtils.h"
#include "kit/sys/NoDestructor.h"
#include "kit/sys/SysUtils.h"
#include "kit/ui/StdCtrls.h"
#include "kit/ui/Translations.h"

namespace kit::ui {

namespace {

bool FixedSize(TFormBorderStyle style) {
  return style != bsSizeable && style != bsSizeToolWin;
}

TShiftState ShiftOf(Qt::KeyboardModifiers modifiers) {
  TShiftState shift = 0;
  if (modifiers & Qt::ShiftModifier) shift |= ssShift;
  if (modifiers & Qt::AltModifier) shift |= ssAlt;
  if (modifiers & Qt::ControlModifier) shift |= ssCtrl;
  return shift;
}

void CollectButtons(const TWinControl& control, std::vector<TButton*>& out) {
  for (TControl* child : control.Controls()) {
    if (auto* button = dynamic_cast<TButton*>(child)) out.push_back(button);
    if (auto* win = dynamic_cast<TWinControl*>(child)) CollectButtons(*win, out);
  }
}

}  // namespace

// Every widget needs the application object first; a form is the first widget made.
static QWidget* NoParentOnceInitialized() {
  Application().Initialize();
  return nullptr;
}

TForm::TForm(TForm* owner)
    : QWidget(NoParentOnceInitialized()), TWinControl(static_cast<QWidget&>(*this)), owner_(owner) {
  setAutoFillBackground(true);
  SetColor(color_);
  SetFont(font_);
  ApplyWindowFlags();
  SetBounds(0, 0, 320 + 2 * BorderWidth(), 240 + 2 * BorderWidth() + CaptionHeight());
}

TForm::~TForm() {
  MarkDestroying();
  if (Application().MainForm() == this) Application().SetMainForm(nullptr);
}

std::string TForm::Caption() const {
  return windowTitle().toStdString();
}

void TForm::SetCaption(const std::string& caption) {
  setWindowTitle(QString::fromStdString(caption));
}

void TForm::SetFont(const TFont& font) {
  font_ = font;
  setFont(ToQFont(font));
  SetPaletteColor(*this, QPalette::WindowText, font.Color);
}

void TForm::SetColor(TColor color) {
  color_ = color;
  SetPaletteColor(*this, QPalette::Window, color);
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
  border_style_ = style;
  ApplyWindowFlags();
  ApplyBounds();
}

void TForm::SetFormStyle(TFormStyle style) {
  form_style_ = style;
  ApplyWindowFlags();
}

void TForm::SetWindowState(TWindowState state) {
  window_state_ = state;
  setWindowState(state == wsMaximized   ? Qt::WindowMaximized
                 : state == wsMinimized ? Qt::WindowMinimized
                                        : Qt::WindowNoState);
}

void TForm::SetKeyPreview(bool preview) {
  if (preview == key_preview_) return;
  key_preview_ = preview;
  if (preview) {
    qApp->installEventFilter(this);
  } else {
    qApp->removeEventFilter(this);
  }
}

void TForm::ApplyWindowFlags() {
  const bool shown = isVisible();
  Qt::WindowFlags flags = Qt::Window;
  switch (border_style_) {
    case bsNone:
      flags |= Qt::FramelessWindowHint;
      break;
    case bsDialog:
      flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
              Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
      break;
    case bsToolWindow:
    case bsSizeToolWin:
      flags = Qt::Tool;
      break;
    default:
      break;
  }
  if (form_style_ == fsStayOnTop) flags |= Qt::WindowStaysOnTopHint;
  setWindowFlags(flags);
  if (shown) QWidget::setVisible(true);  // changing the flags hides a window
}

// Frame metrics of the original's classic window look.
int TForm::BorderWidth() const {
  switch (border_style_) {
    case bsNone:
      return 0;
    case bsSizeable:
    case bsSizeToolWin:
      return 4;
    default:
      return 3;
  }
}

int TForm::CaptionHeight() const {
  switch (border_style_) {
    case bsNone:
      return 0;
    case bsToolWindow:
    case bsSizeToolWin:
      return 16;
    default:
      return 19;
  }
}

QRect TForm::ClientRect() const {
  return QRect(0, 0, std::max(0, Width() - 2 * BorderWidth()),
               std::max(0, Height() - 2 * BorderWidth() - CaptionHeight()));
}

void TForm::ApplyBounds() {
  move(Left(), Top());
  const QSize client = ClientRect().size();
  // Without a window system nobody resizes by the frame, and size hints only draw warnings.
  if (FixedSize(border_style_) && QGuiApplication::platformName() != QLatin1String("offscreen")) {
    setFixedSize(client);
  } else {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(client);
  }
}

void TForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (event->size() == ClientRect().size()) return;
  const int frame_w = 2 * BorderWidth();
  const int frame_h = 2 * BorderWidth() + CaptionHeight();
  SetBoundsField(
      QRect(Left(), Top(), event->size().width() + frame_w, event->size().height() + frame_h));
  SizeMessage();
}

void TForm::setVisible(bool visible) {
  const bool was_visible = isVisible();
  if (visible && !was_visible) {
    DoShow();
    ApplyPositionRule();
  }
  if (!visible && was_visible && modal_ && modal_result_ == mrNone) modal_result_ = mrCancel;
  QWidget::setVisible(visible);
  if (visible && pending_focus_) {
    pending_focus_->setFocus(Qt::OtherFocusReason);
    pending_focus_ = nullptr;
  }
  if (!visible && was_visible && OnHide) OnHide();
  if (!visible && modal_ && end_modal_) end_modal_();
}

bool TForm::Visible() const {
  return isVisible();
}

void TForm::DoShow() {
  if (OnShow) OnShow();
}

void TForm::ApplyPositionRule() {
  const TForm* centre_on = nullptr;
  if (position_ == poMainFormCenter) centre_on = Application().MainForm();
  if (position_ == poOwnerFormCenter) centre_on = owner_;
  if (centre_on == this || (centre_on && !centre_on->isVisible())) centre_on = nullptr;
  QRect area;
  if (centre_on) {
    area = centre_on->BoundsRect();
  } else if (position_ == poScreenCenter || position_ == poDesktopCenter ||
             position_ == poMainFormCenter || position_ == poOwnerFormCenter) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) area = screen->geometry();
  }
  if (area.isNull()) return;
  int left = area.x() + (area.width() - Width()) / 2;
  int top = area.y() + (area.height() - Height()) / 2;
  if (centre_on) {
    left = std::max(0, left);
    top = std::max(0, top);
  }
  PlaceBounds(QRect(left, top, Width(), Height()));
}

void TForm::SetModalResult(int result) {
  modal_result_ = result;
  if (modal_ && result != mrNone && end_modal_) end_modal_();
}

void TForm::BeginModal() {
  modal_ = true;
  modal_result_ = mrNone;
  setWindowModality(Qt::ApplicationModal);
}

void TForm::EndModal() {
  modal_ = false;
  end_modal_ = nullptr;
}

int TForm::ShowModal() {
  DialogRequest request = ModalRequest();
  request.Form = this;
  modal_result_ = DialogService::Current().ShowModal(*this, request);
  return modal_result_;
}

DialogRequest TForm::ModalRequest() const {
  DialogRequest request;
  request.Kind = ClassName();
  request.Caption = Caption();
  std::vector<TButton*> buttons;
  CollectButtons(*this, buttons);
  std::stable_sort(buttons.begin(), buttons.end(),
                   [](const TButton* a, const TButton* b) { return a->Left() < b->Left(); });
  for (const TButton* button : buttons) {
    if (button->Visible()) request.Buttons.push_back(button->Caption());
  }
  return request;
}

void TForm::Close() {
  if (modal_) {
    SetModalResult(mrCancel);
  } else {
    Hide();
  }
}

QWidget* TForm::ActiveControl() const {
  return focusWidget();
}

void TForm::SetActiveControl(QWidget* control) {
  if (control) control->setFocus(Qt::OtherFocusReason);
}

TButton* TForm::FindButton(bool want_default) const {
  std::vector<TButton*> buttons;
  CollectButtons(*this, buttons);
  for (TButton* button : buttons) {
    const bool role = want_default ? button->Default() : button->Cancel();
    if (role && button->isVisibleTo(this) && button->isEnabled()) return button;
  }
  return nullptr;
}

bool TForm::DialogKey(int key) {
  if (key == Qt::Key_Escape) {
    if (TButton* button = FindButton(false)) {
      button->Click();
      return true;
    }
  } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (qobject_cast<QPushButton*>(focusWidget())) return false;  // the focused button acts
    if (TButton* button = FindButton(true)) {
      button->Click();
      return true;
    }
  }
  return false;
}

void TForm::keyPressEvent(QKeyEvent* event) {
  if (DialogKey(event->key())) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TForm::closeEvent(QCloseEvent* event) {
  if (modal_) {
    // The close box answers a modal form with "cancel".
    event->ignore();
    SetModalResult(mrCancel);
    return;
  }
  QWidget::closeEvent(event);
}

bool TForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !OnKeyDown) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Only where the key is first delivered, not again as it travels up to the parents.
  QWidget* first = focusWidget() ? focusWidget() : this;
  if (!widget || widget->window() != this || widget != first) return false;
  auto* key_event = static_cast<QKeyEvent*>(event);
  int key = key_event->key();
  OnKeyDown(key, ShiftOf(key_event->modifiers()));
  return key == 0;
}

QEvent::Type THelpEvent::EventType() {
  static const int type = QEvent::registerEventType();
  return static_cast<QEvent::Type>(type);
}

bool SendHelpMessage(HWND window, const THelpInfo& info) {
  if (!window) return false;
  THelpEvent event(info);
  return QCoreApplication::sendEvent(window, &event);
}

TApplication& TApplication::Instance() {
  static TApplication instance;
  return instance;
}

TApplication::TApplication() : title_(ChangeFileExt(ExtractFileName(ExecutablePath()), "")) {}

void TApplication::Initialize() {
  if (!QCoreApplication::instance()) {
    // Qt keeps the argument count and vector for the life of its application object, which
    // lives until the process ends.
    static int argc = 1;
    static std::string program = ExecutablePath().empty() ? "quvix" : ExecutablePath();
    static char* argv[] = {program.data(), nullptr};
    static NoDestructor<QApplication> app(argc, argv);
  }
  static const bool spanish = InstallSpanishTranslation();
  (void)spanish;
}

HWND TApplication::Handle() const {
  return main_form_;
}

void TApplication::ProcessMessages() {
  QCoreApplication::processEvents();
}

TForm* GetParentForm(QWidget* widget) {
  return widget ? dynamic_cast<TForm*>(widget->window()) : nullptr;
}

}  // namespace kit::ui
