// The current Env's monotonic clock as a std::chrono clock, so code that keeps deadlines as
// time points (servers' limits, clients' time-outs) reads its time where a test's machine can
// move it. A reading costs one virtual call over the clock itself (bench_os_clock).
#pragma once

#include <chrono>

#include "kit/os/CurrentEnv.h"

namespace kit::os {

struct MonotonicClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<MonotonicClock>;
  static constexpr bool is_steady = true;

  static time_point now() { return time_point(CurrentEnv().Monotonic()); }
};

}  // namespace kit::os
