// What the host units set up when a program starts and release when it ends: the resize-loop
// guard, in place before the first window exists, the interactive user's process-wide state and
// the system information service's answer caches.
#pragma once

#include "host/uQvResizeBugFix64Bits.h"
#include "host/uQvSysInfoStub.h"
#include "host/uQvWinUser.h"

namespace qv {

class THostStartup {
 public:
  THostStartup() {
    TQvWinUser::Initialize();
    TQvSysInfoStub::CreateCaches();
    InstallResizeBugFix();
  }
  ~THostStartup() {
    UninstallResizeBugFix();
    TQvSysInfoStub::FreeCaches();
    TQvWinUser::Finalize();
  }
  THostStartup(const THostStartup&) = delete;
  THostStartup& operator=(const THostStartup&) = delete;
};

}  // namespace qv
