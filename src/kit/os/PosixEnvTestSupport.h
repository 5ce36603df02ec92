// The pieces of PosixEnv's answers that read files, open for tests with made-up files.
#pragma once

#include <cstdint>
#include <string>

#include "kit/os/Env.h"

namespace kit::os::posix {

// "/proc/PID/stat" fields 48 and 49: where the argument memory starts and ends.
bool ArgumentAreaOf(const std::string& stat, uintptr_t& start, uintptr_t& end);
// "/proc/PID/status": the value of a "Name:\tvalue" line.
std::string StatusField(const std::string& status, const std::string& name);
// The logind session in a "/proc/PID/cgroup" text ("session-N.scope"); -1 when none.
int64_t SessionOfCgroup(const std::string& cgroup);
// The state of a `systemctl show -p LoadState,ActiveState,SubState` answer.
ServiceState ServiceStateOfSystemd(const std::string& show);

}  // namespace kit::os::posix
