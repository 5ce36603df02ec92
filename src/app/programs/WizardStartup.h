// What the wizard's units set up when it starts, beside the host's (THostStartup): the
// framework's error hooks, for the platform's components and the framework's controls that rely
// on them. The wizard's own flow never calls them.
#pragma once

#include "errors/UExceptionDriver_Client.h"

namespace qv {

inline void WizardUnitsStartup() {
  InstallExceptionDriverHooks();
}

}  // namespace qv
