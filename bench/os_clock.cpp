// The cost of reading the time through the current Env, as the servers' and clients' deadlines
// do on every wait, against reading the system's monotonic clock directly.
#include <chrono>

#include "Ratio.h"
#include "kit/os/MonotonicClock.h"

namespace {

void BM_SteadyClock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}

void BM_MonotonicClock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kit::os::MonotonicClock::now());
}

BENCHMARK(BM_SteadyClock);
BENCHMARK(BM_MonotonicClock);

}  // namespace

int main(int argc, char** argv) {
  return qvbench::RunWithRatio(argc, argv, "BM_MonotonicClock", "BM_SteadyClock", 1.3);
}
