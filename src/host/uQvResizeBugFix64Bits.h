// The resize-loop guard. Deeply nested layouts (controls aligned or anchored inside controls) can
// recurse without end when size messages arrive during an alignment pass. With the guard, size
// changes of the children of a control being aligned are queued per thread and worked off after
// the pass, and one control is realigned at most 31 times per batch. Install it before the first
// window exists and remove it when the program ends.
#pragma once

#include <QRect>

namespace kit::ui {
class TWinControl;
}

namespace qv {

// Replaces the size-message handler and the alignment step of every windowed control; the
// handlers in place before are given back by UninstallResizeBugFix.
void InstallResizeBugFix();
void UninstallResizeBugFix();
bool ResizeBugFixInstalled();

// Installs the guard for the life of the object (a program's main()).
class TResizeBugFixScope {
 public:
  TResizeBugFixScope() { InstallResizeBugFix(); }
  ~TResizeBugFixScope() { UninstallResizeBugFix(); }
  TResizeBugFixScope(const TResizeBugFixScope&) = delete;
  TResizeBugFixScope& operator=(const TResizeBugFixScope&) = delete;
};

// Aligns the children of `control` in `rect`; when some child is aligned or anchored other than
// left and top, inside a batch that defers their size messages (see above).
void GuardedAlignControls(kit::ui::TWinControl& control, QRect& rect);

// True while a batch runs on the calling thread (its PendingRealignList exists).
bool ResizeBatchRunning();
// How many batches the calling thread has started; the direct path starts none.
unsigned long ResizeBatchesStarted();

// How often one control is realigned again in one batch after its first realign.
constexpr int kMaxRepeatedRealigns = 30;

}  // namespace qv
