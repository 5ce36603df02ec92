// What the host units set up when a program starts and release when it ends: the resize-loop
// guard, in place before the first window exists, and the interactive user's process-wide state.
#pragma once

#include "host/uQvResizeBugFix64Bits.h"
#include "host/uQvWinUser.h"

namespace qv {

class THostStartup {
 public:
  THostStartup() {
    TQvWinUser::Initialize();
    InstallResizeBugFix();
  }
  ~THostStartup() {
    UninstallResizeBugFix();
    TQvWinUser::Finalize();
  }
  THostStartup(const THostStartup&) = delete;
  THostStartup& operator=(const THostStartup&) = delete;
};

}  // namespace qv
