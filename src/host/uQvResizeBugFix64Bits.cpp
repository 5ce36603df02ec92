#include "host/uQvResizeBugFix64Bits.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/sys/SysUtils.h"
#include "kit/ui/Controls.h"

namespace qv {

namespace {

using kit::ui::TWinControl;

// A queued control, with a weak reference that notices when its window goes away meanwhile.
struct TQueued {
  TWinControl* control;
  QPointer<QWidget> widget;

  bool Alive() const { return widget && !control->Destroying(); }
};
using TRealignList = std::vector<TQueued>;

// Exists only while a batch runs on the thread.
thread_local std::unique_ptr<TRealignList> PendingRealignList;
thread_local unsigned long batches_started = 0;

// Every realign of one batch in order, with one repeat counter per entry; the counter that
// grows is the one of the control's first entry.
struct TRealigned {
  TRealignList controls;
  std::vector<int> counters;
  std::unordered_map<const TWinControl*, size_t> first;
};

struct TInstalled {
  bool on = false;
  kit::ui::TSizeMessageHandler size_message;
  kit::ui::TAlignStepHandler align_step;
};

TInstalled& Installed() {
  static TInstalled installed;
  return installed;
}

void QvSizeMessage(TWinControl& control) {
  if (PendingRealignList) {
    auto& list = *PendingRealignList;
    if (std::none_of(list.begin(), list.end(),
                     [&](const TQueued& q) { return q.control == &control; }))
      list.push_back({&control, &control.Widget()});
    return;
  }
  DefaultSizeMessage(control);
}

void QvAlignStep(TWinControl& control) {
  AlignStepWith(control, GuardedAlignControls);
}

void ReportEndlessLoop(const TWinControl& control) {
  auto& env = kit::os::CurrentEnv();
  if (!env.DebuggerAttached()) return;
  env.DebuggerOutput(kit::Format("The component \"%s\" of class %s has an endless resize loop",
                                 control.Name(), control.ClassName()));
}

// Realigns the queued controls in passes, last queued first, until no size message is left.
void WorkOffPending(TRealigned& done) {
  TRealignList pass;
  while (!PendingRealignList->empty()) {
    pass.clear();
    pass.swap(*PendingRealignList);
    for (auto it = pass.rbegin(); it != pass.rend(); ++it) {
      if (!it->Alive()) continue;
      auto first = done.first.find(it->control);
      if (first != done.first.end() && done.counters[first->second] >= kMaxRepeatedRealigns) {
        ReportEndlessLoop(*it->control);
        continue;
      }
      it->control->Realign();
      if (first != done.first.end()) {
        ++done.counters[first->second];
      } else {
        done.first.emplace(it->control, done.controls.size());
      }
      done.controls.push_back(*it);
      done.counters.push_back(0);
    }
  }
}

}  // namespace

void GuardedAlignControls(TWinControl& control, QRect& rect) {
  if (!control.HasAlignedChildren() || PendingRealignList) {
    control.AlignControls(rect);
    return;
  }
  TRealigned done;
  {
    PendingRealignList = std::make_unique<TRealignList>();
    ++batches_started;
    struct End {
      ~End() { PendingRealignList.reset(); }
    } end;
    control.AlignControls(rect);
    WorkOffPending(done);
  }
  for (auto it = done.controls.rbegin(); it != done.controls.rend(); ++it)
    if (it->Alive() && !it->control->Loading()) it->control->Resize();
}

void InstallResizeBugFix() {
  TInstalled& installed = Installed();
  if (installed.on) return;
  installed.size_message = kit::ui::SetSizeMessageHandler(QvSizeMessage);
  installed.align_step = kit::ui::SetAlignStepHandler(QvAlignStep);
  installed.on = true;
}

void UninstallResizeBugFix() {
  TInstalled& installed = Installed();
  if (!installed.on) return;
  kit::ui::SetSizeMessageHandler(std::exchange(installed.size_message, nullptr));
  kit::ui::SetAlignStepHandler(std::exchange(installed.align_step, nullptr));
  installed.on = false;
}

bool ResizeBugFixInstalled() {
  return Installed().on;
}

bool ResizeBatchRunning() {
  return PendingRealignList != nullptr;
}

unsigned long ResizeBatchesStarted() {
  return batches_started;
}

}  // namespace qv
