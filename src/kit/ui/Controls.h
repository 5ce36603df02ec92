// Controls with the class library's geometry: bounds relative to the parent's client area, Align
// and Anchors. Our own layout engine places the children of a windowed control; the size-message
// handler and the alignment step are process-wide hooks, so a guard can replace both.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QRect>
#include <QSize>

class QWidget;

namespace kit::ui {

// A window handle: the widget of a form or control (nullptr: none).
using HWND = QWidget*;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

enum TAnchorKind : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;
constexpr TAnchors DefaultAnchors = akLeft | akTop;

class TWinControl;

// What every control shares. Mixed into a QWidget subclass, which it refers to as Widget().
class TControl {
 public:
  explicit TControl(QWidget& widget);
  virtual ~TControl() = default;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  QWidget& Widget() const { return widget_; }
  virtual const char* ClassName() const { return "TControl"; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name);
  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }

  // The windowed control whose client area holds this one (nullptr for a form).
  TWinControl* Parent() const;
  // True while a windowed control holding this one is being built.
  bool ParentLoading() const;
  // Called once the windowed controls holding this one have all been built.
  virtual void Loaded() {}
  void SetParent(TWinControl* parent);

  int Left() const { return bounds_.x(); }
  int Top() const { return bounds_.y(); }
  int Width() const { return bounds_.width(); }
  int Height() const { return bounds_.height(); }
  QRect BoundsRect() const { return bounds_; }
  void SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
  void SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
  void SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
  void SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }
  // An explicit placement: it also becomes the origin of the anchor rules, and an aligned
  // control asks its parent to realign.
  virtual void SetBounds(int left, int top, int width, int height);

  // Client area in the control's own coordinates.
  virtual QRect ClientRect() const { return QRect(0, 0, Width(), Height()); }
  int ClientWidth() const { return ClientRect().width(); }
  int ClientHeight() const { return ClientRect().height(); }
  void SetClientWidth(int value);
  void SetClientHeight(int value);

  TAlign Align() const { return align_; }
  void SetAlign(TAlign align);
  TAnchors Anchors() const { return anchors_; }
  void SetAnchors(TAnchors anchors);

  // The control's own wish to be seen (it may still be hidden with its parent).
  virtual bool Visible() const;
  void SetVisible(bool visible);
  bool Enabled() const;
  void SetEnabled(bool enabled);

  // Placement by the layout engine: bounds change, anchor rules do not.
  void PlaceBounds(const QRect& bounds);
  // Brings the anchor rules up to the current bounds and parent size.
  void UpdateAnchorRules();
  bool HasAnchorRules() const { return !original_parent_size_.isEmpty(); }
  // Where the anchor rules put this control in a parent client area of `parent_size`.
  QRect AnchoredBounds(const QSize& parent_size) const;

 protected:
  // Puts `bounds_` on the widget; a form adds its frame.
  virtual void ApplyBounds();
  // Runs after the bounds changed size (windowed controls deliver their size message).
  virtual void BoundsResized() {}
  void SetBoundsField(const QRect& bounds) { bounds_ = bounds; }
  void RequestParentAlign();

 private:
  void ChangeBounds(const QRect& bounds);

  QWidget& widget_;
  std::string name_;
  int tag_ = 0;
  QRect bounds_;
  TAlign align_ = alNone;
  TAnchors anchors_ = DefaultAnchors;
  QRect anchor_origin_;
  QSize original_parent_size_;
};

// A control that holds other controls and aligns them.
class TWinControl : public TControl {
 public:
  using TControl::TControl;
  ~TWinControl() override;

  const char* ClassName() const override { return "TWinControl"; }

  // The children that are controls of ours, in creation order.
  std::vector<TControl*> Controls() const;
  // True when some child is aligned, or anchored other than left and top.
  bool HasAlignedChildren() const;

  bool HandleAllocated() const { return !destroying_; }
  bool Destroying() const { return destroying_; }
  // True while the control is being built; Resize is not fired then, and the controls it holds
  // leave what depends on their final properties (a label's size) to Loaded.
  bool Loading() const { return loading_ > 0; }
  void BeginLoading() { ++loading_; }
  // The last one calls Loaded on every control held, then realigns.
  void EndLoading();

  void DisableAlign() { ++align_disabled_; }
  // Realigns when the count returns to zero and an alignment was asked for meanwhile.
  void EnableAlign();
  bool AlignDisabled() const { return align_disabled_ > 0; }
  bool AlignNeeded() const { return align_needed_; }
  void SetAlignNeeded(bool needed) { align_needed_ = needed; }

  // Runs the alignment step (the hook) on this control.
  void Realign();
  // The class library's placement of the children in `rect`, the client rectangle less what
  // aligned children already took.
  void AlignControls(QRect& rect);
  // The client rectangle the children are aligned in (a panel takes its bevels off).
  virtual QRect AlignRect() const { return ClientRect(); }

  // Fires OnResize.
  void Resize();
  std::function<void()> OnResize;

  // Delivers the size message (the hook) for the control's current bounds.
  void SizeMessage();

  // The help topic of the control.
  int HelpContext() const { return help_context_; }
  void SetHelpContext(int help_context) { help_context_ = help_context; }

  // Place among the siblings' tab stops; setting it moves the others along.
  int TabOrder() const;
  void SetTabOrder(int order);

 protected:
  void BoundsResized() override { SizeMessage(); }
  // Called by a widget's resize event: takes a size set by the window system as the bounds.
  void WidgetResized(const QSize& client_size);
  void MarkDestroying() { destroying_ = true; }

 private:
  bool destroying_ = false;
  int loading_ = 0;
  int align_disabled_ = 0;
  bool align_needed_ = false;
  int tab_order_ = -1;
  int help_context_ = 0;
  const TControl* align_requester_ = nullptr;  // wins ties of position in the next alignment
  friend class TControl;
};

// The widget of a windowed parent (nullptr for none), for a control's QWidget base.
QWidget* WidgetOf(TWinControl* parent);
// A control created inside a window already on the screen shows at once, as it would there.
void ShowWithParent(QWidget& widget);

// The two behaviours a resize-loop guard replaces. Each is process-wide; setting an empty
// function restores the default; the previous one is given back.
using TSizeMessageHandler = std::function<void(TWinControl& control)>;
using TAlignStepHandler = std::function<void(TWinControl& control)>;
TSizeMessageHandler SetSizeMessageHandler(TSizeMessageHandler handler);
TAlignStepHandler SetAlignStepHandler(TAlignStepHandler handler);
// The class library's own: realign now and fire Resize unless loading.
void DefaultSizeMessage(TWinControl& control);
// The class library's own: unless the control is gone or its alignment disabled (then only
// marked as needed), align its children in its client rectangle with alignment disabled.
void DefaultAlignStep(TWinControl& control);
// The same step with `align` in place of the children's alignment: what a guard replaces.
void AlignStepWith(TWinControl& control,
                   const std::function<void(TWinControl& control, QRect& rect)>& align);

// The control of ours behind a widget, if it is one.
TControl* ControlOf(QWidget* widget);

}  // namespace kit::ui
