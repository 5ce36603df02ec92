#include "kit/ui/Controls.h"

#include <algorithm>
#include <utility>

#include <QWidget>

namespace kit::ui {

namespace {

TSizeMessageHandler& SizeHandler() {
  static TSizeMessageHandler handler;
  return handler;
}

TAlignStepHandler& AlignHandler() {
  static TAlignStepHandler handler;
  return handler;
}

// Edges of the area still free while aligned children take their strips off it.
struct Edges {
  int left, top, right, bottom;
};

int SortKey(const TControl& c) {
  switch (c.Align()) {
    case alTop:
      return c.Top();
    case alBottom:
      return -(c.Top() + c.Height());
    case alLeft:
      return c.Left();
    case alRight:
      return -(c.Left() + c.Width());
    default:
      return 0;
  }
}

QRect TakeStrip(const TControl& c, Edges& free) {
  const int w = std::max(0, free.right - free.left);
  const int h = std::max(0, free.bottom - free.top);
  switch (c.Align()) {
    case alTop:
      free.top += c.Height();
      return QRect(free.left, free.top - c.Height(), w, c.Height());
    case alBottom:
      free.bottom -= c.Height();
      return QRect(free.left, free.bottom, w, c.Height());
    case alLeft:
      free.left += c.Width();
      return QRect(free.left - c.Width(), free.top, c.Width(), h);
    case alRight:
      free.right -= c.Width();
      return QRect(free.right, free.top, c.Width(), h);
    default:
      return QRect(free.left, free.top, w, h);
  }
}

// Position of one axis under the anchor rules: `near` and `far` say which edges keep their
// distance; with neither, the centre keeps its proportion.
std::pair<int, int> AnchorAxis(bool near, bool far, int pos, int size, int old_parent,
                               int new_parent) {
  const int delta = new_parent - old_parent;
  if (near && far) return {pos, std::max(0, size + delta)};
  if (far) return {pos + delta, size};
  if (near || old_parent <= 0) return {pos, size};
  const long long centre = pos + size / 2;
  return {static_cast<int>(centre * new_parent / old_parent) - size / 2, size};
}

}  // namespace

TControl::TControl(QWidget& widget) : widget_(widget) {}

void TControl::SetName(const std::string& name) {
  name_ = name;
  widget_.setObjectName(QString::fromStdString(name));
}

TWinControl* TControl::Parent() const {
  return dynamic_cast<TWinControl*>(ControlOf(widget_.parentWidget()));
}

void TControl::SetParent(TWinControl* parent) {
  widget_.setParent(parent ? &parent->Widget() : nullptr);
  if (parent && Visible()) widget_.setVisible(true);
  ApplyBounds();
  UpdateAnchorRules();
  RequestParentAlign();
}

void TControl::SetBounds(int left, int top, int width, int height) {
  ChangeBounds(QRect(left, top, std::max(0, width), std::max(0, height)));
  UpdateAnchorRules();
  if (align_ != alNone) RequestParentAlign();
}

void TControl::PlaceBounds(const QRect& bounds) {
  ChangeBounds(bounds);
}

void TControl::ChangeBounds(const QRect& bounds) {
  if (bounds == bounds_) return;
  const bool resized = bounds.size() != bounds_.size();
  bounds_ = bounds;
  ApplyBounds();
  if (resized) BoundsResized();
}

void TControl::ApplyBounds() {
  widget_.setGeometry(bounds_);
}

void TControl::SetClientWidth(int value) {
  SetWidth(Width() - ClientWidth() + value);
}

void TControl::SetClientHeight(int value) {
  SetHeight(Height() - ClientHeight() + value);
}

void TControl::SetAlign(TAlign align) {
  if (align == align_) return;
  align_ = align;
  RequestParentAlign();
}

void TControl::SetAnchors(TAnchors anchors) {
  anchors_ = anchors;
  UpdateAnchorRules();
}

// A child not yet shown with its parent is still visible in the class library's sense.
bool TControl::Visible() const {
  return !widget_.isHidden() || !widget_.testAttribute(Qt::WA_WState_ExplicitShowHide);
}

void TControl::SetVisible(bool visible) {
  if (visible == Visible()) return;
  widget_.setVisible(visible);
  if (align_ != alNone) RequestParentAlign();
}

bool TControl::Enabled() const {
  return !widget_.testAttribute(Qt::WA_ForceDisabled);
}

void TControl::SetEnabled(bool enabled) {
  widget_.setEnabled(enabled);
}

void TControl::UpdateAnchorRules() {
  anchor_origin_ = bounds_;
  const TWinControl* parent = Parent();
  original_parent_size_ = parent ? parent->AlignRect().size() : QSize();
}

QRect TControl::AnchoredBounds(const QSize& parent_size) const {
  if (original_parent_size_.isEmpty()) return bounds_;
  const auto [x, w] =
      AnchorAxis(anchors_ & akLeft, anchors_ & akRight, anchor_origin_.x(), anchor_origin_.width(),
                 original_parent_size_.width(), parent_size.width());
  const auto [y, h] =
      AnchorAxis(anchors_ & akTop, anchors_ & akBottom, anchor_origin_.y(), anchor_origin_.height(),
                 original_parent_size_.height(), parent_size.height());
  return QRect(x, y, w, h);
}

void TControl::RequestParentAlign() {
  if (TWinControl* parent = Parent()) {
    parent->align_requester_ = this;
    parent->Realign();
    parent->align_requester_ = nullptr;
  }
}

TWinControl::~TWinControl() {
  destroying_ = true;
}

std::vector<TControl*> TWinControl::Controls() const {
  std::vector<TControl*> result;
  for (QObject* child : Widget().children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget && !widget->isWindow()) {
      if (TControl* control = ControlOf(widget)) result.push_back(control);
    }
  }
  return result;
}

bool TWinControl::HasAlignedChildren() const {
  const auto controls = Controls();
  return std::any_of(controls.begin(), controls.end(), [](const TControl* c) {
    return c->Align() != alNone || c->Anchors() != DefaultAnchors;
  });
}

namespace {

void CallLoaded(TWinControl& parent) {
  for (TControl* child : parent.Controls()) {
    if (auto* win = dynamic_cast<TWinControl*>(child); win && !win->Loading()) CallLoaded(*win);
    child->Loaded();
  }
}

}  // namespace

void TWinControl::EndLoading() {
  if (loading_ == 0 || --loading_ > 0 || ParentLoading()) return;
  CallLoaded(*this);
  Loaded();
  Realign();
}

QWidget* WidgetOf(TWinControl* parent) {
  return parent ? &parent->Widget() : nullptr;
}

void ShowWithParent(QWidget& widget) {
  if (widget.parentWidget() && widget.parentWidget()->isVisible()) widget.show();
}

bool TControl::ParentLoading() const {
  for (const TWinControl* p = Parent(); p; p = p->Parent())
    if (p->Loading()) return true;
  return false;
}

void TWinControl::EnableAlign() {
  if (align_disabled_ > 0 && --align_disabled_ == 0 && align_needed_) Realign();
}

void TWinControl::Realign() {
  if (const auto& hook = AlignHandler()) {
    hook(*this);
  } else {
    DefaultAlignStep(*this);
  }
}

void TWinControl::AlignControls(QRect& rect) {
  const auto controls = Controls();
  Edges free{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
  for (TAlign align : {alTop, alBottom, alLeft, alRight, alClient}) {
    std::vector<TControl*> list;
    for (TControl* c : controls) {
      if (c->Align() == align && c->Visible()) list.push_back(c);
    }
    // The control that asked for this alignment goes before others at the same position.
    std::stable_sort(list.begin(), list.end(), [this](const TControl* a, const TControl* b) {
      const int ka = SortKey(*a), kb = SortKey(*b);
      return ka < kb || (ka == kb && a == align_requester_ && b != align_requester_);
    });
    for (TControl* c : list) c->PlaceBounds(TakeStrip(*c, free));
  }
  const QSize client = AlignRect().size();
  for (TControl* c : controls) {
    if (c->Align() != alNone || c->Anchors() == DefaultAnchors) continue;
    if (c->HasAnchorRules()) {
      c->PlaceBounds(c->AnchoredBounds(client));
    } else {
      c->UpdateAnchorRules();  // placed before the parent had a size: the rules start here
    }
  }
  rect = QRect(free.left, free.top, std::max(0, free.right - free.left),
               std::max(0, free.bottom - free.top));
}

void TWinControl::Resize() {
  if (OnResize) OnResize();
}

void TWinControl::SizeMessage() {
  if (const auto& hook = SizeHandler()) {
    hook(*this);
  } else {
    DefaultSizeMessage(*this);
  }
}

void TWinControl::WidgetResized(const QSize& client_size) {
  if (client_size == BoundsRect().size()) return;
  SetBoundsField(QRect(BoundsRect().topLeft(), client_size));
  SizeMessage();
}

namespace {

// The siblings that take the focus by the tab key, in tab order.
std::vector<TWinControl*> TabStops(const TWinControl& parent) {
  std::vector<TWinControl*> stops;
  for (TControl* c : parent.Controls()) {
    auto* win = dynamic_cast<TWinControl*>(c);
    if (win && (win->Widget().focusPolicy() & Qt::TabFocus)) stops.push_back(win);
  }
  std::stable_sort(stops.begin(), stops.end(), [](const TWinControl* a, const TWinControl* b) {
    return a->TabOrder() < b->TabOrder();
  });
  return stops;
}

}  // namespace

int TWinControl::TabOrder() const {
  if (tab_order_ >= 0) return tab_order_;
  // Not set: after every sibling created before it.
  const TWinControl* parent = Parent();
  if (!parent) return 0;
  const auto controls = parent->Controls();
  return static_cast<int>(std::find(controls.begin(), controls.end(), this) - controls.begin());
}

void TWinControl::SetTabOrder(int order) {
  TWinControl* parent = Parent();
  if (!parent) return;
  auto stops = TabStops(*parent);
  stops.erase(std::remove(stops.begin(), stops.end(), this), stops.end());
  order = std::clamp(order, 0, static_cast<int>(stops.size()));
  stops.insert(stops.begin() + order, this);
  for (size_t i = 0; i < stops.size(); ++i) {
    stops[i]->tab_order_ = static_cast<int>(i);
    if (i > 0) QWidget::setTabOrder(&stops[i - 1]->Widget(), &stops[i]->Widget());
  }
}

TSizeMessageHandler SetSizeMessageHandler(TSizeMessageHandler handler) {
  return std::exchange(SizeHandler(), std::move(handler));
}

TAlignStepHandler SetAlignStepHandler(TAlignStepHandler handler) {
  return std::exchange(AlignHandler(), std::move(handler));
}

void DefaultSizeMessage(TWinControl& control) {
  control.Realign();
  if (!control.Loading()) control.Resize();
}

void DefaultAlignStep(TWinControl& control) {
  AlignStepWith(control, [](TWinControl& c, QRect& rect) { c.AlignControls(rect); });
}

void AlignStepWith(TWinControl& control,
                   const std::function<void(TWinControl& control, QRect& rect)>& align) {
  if (!control.HandleAllocated() || control.Destroying()) return;
  if (control.AlignDisabled()) {
    control.SetAlignNeeded(true);
    return;
  }
  control.DisableAlign();
  struct Enable {
    TWinControl& c;
    ~Enable() {
      c.SetAlignNeeded(false);
      c.EnableAlign();
    }
  } enable{control};
  QRect rect = control.AlignRect();
  align(control, rect);
}

TControl* ControlOf(QWidget* widget) {
  return dynamic_cast<TControl*>(widget);
}

}  // namespace kit::ui
