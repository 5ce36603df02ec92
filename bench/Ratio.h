// Runs the registered benchmarks and prints how many times slower the subject is than its
// baseline, both measured in the same run.
//
// The machines these run on share their cores, so one benchmark may run through a slow spell
// the other misses. Each benchmark therefore runs in several repetitions, interleaved at random
// with the other benchmarks', and a ratio compares the best repetition of each side.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace qvbench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Wall-clock times when `real_time` (work that waits on other threads or sockets), else CPU.
  explicit RatioReporter(bool real_time = false) : real_time_(real_time) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
      const double t = real_time_ ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
      auto [it, added] = best_.emplace(run.run_name.function_name, t);
      if (!added && t < it->second) it->second = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The best time per iteration of benchmark function `name`, 0 when it did not run.
  double Time(const std::string& name) const {
    auto it = best_.find(name);
    return it == best_.end() ? 0 : it->second;
  }

 private:
  bool real_time_;
  std::map<std::string, double> best_;
};

// Runs the registered benchmarks into `reporter`: five interleaved repetitions unless the
// command line says otherwise.
inline void RunBenchmarks(int argc, char** argv, RatioReporter& reporter) {
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_display_aggregates_only=false";
  args.insert(args.begin() + (argc > 0 ? 1 : 0), {repetitions, interleave, aggregates});
  int count = static_cast<int>(args.size());  // flags given later win
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

// Prints "ratio S / B = r (goal: at most g) OK|ABOVE GOAL", or "not measured" when either side
// did not run or failed; true only when the ratio was measured and meets its goal.
inline bool PrintRatio(const RatioReporter& reporter, const char* subject, const char* baseline,
                       double goal) {
  const double s = reporter.Time(subject), b = reporter.Time(baseline);
  if (s <= 0 || b <= 0) {
    std::printf("ratio %s / %s = - (goal: at most %.1f) NOT MEASURED\n", subject, baseline, goal);
    return false;
  }
  const bool met = s / b <= goal;
  std::printf("ratio %s / %s = %.2f (goal: at most %.1f) %s\n", subject, baseline, s / b, goal,
              met ? "OK" : "ABOVE GOAL");
  return met;
}

// The exit status of a benchmark program: 0 when every ratio met its goal, else 1, so that
// `make bench` fails when one is missed.
inline int GoalsStatus(std::initializer_list<bool> met) {
  for (bool m : met)
    if (!m) return 1;
  return 0;
}

// main() of a benchmark program comparing `subject` with `baseline`; `goal` is the ratio the
// subject should stay under.
inline int RunWithRatio(int argc, char** argv, const char* subject, const char* baseline,
                        double goal, bool real_time = false) {
  RatioReporter reporter(real_time);
  RunBenchmarks(argc, argv, reporter);
  return GoalsStatus({PrintRatio(reporter, subject, baseline, goal)});
}

}  // namespace qvbench
