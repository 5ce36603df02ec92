// Runs the registered benchmarks and prints how many times slower the subject is than its
// baseline, both measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace qvbench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        cpu_ns_[run.run_name.function_name] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double Time(const std::string& name) const {
    auto it = cpu_ns_.find(name);
    return it == cpu_ns_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> cpu_ns_;
};

// main() of a benchmark program comparing `subject` with `baseline`; `goal` is the ratio the
// subject should stay under.
inline int RunWithRatio(int argc, char** argv, const char* subject, const char* baseline,
                        double goal) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double s = reporter.Time(subject), b = reporter.Time(baseline);
  if (s > 0 && b > 0)
    std::printf("ratio %s / %s = %.2f (goal: at most %.1f) %s\n", subject, baseline, s / b, goal,
                s / b <= goal ? "OK" : "ABOVE GOAL");
  benchmark::Shutdown();
  return 0;
}

}  // namespace qvbench
