// Shared by the benchmarks: every figure is printed beside a bare baseline measured in the same
// run, so the ratio holds on a noisy machine.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bw::bench {

// Console reporter that remembers each run's real time per iteration and, at the end, prints
// "measured / baseline" for the declared pairs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
      : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
        units_[run.run_name.function_name] = benchmark::GetTimeUnitString(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-69s %14s %14s %8s\n", "measured / baseline", "measured", "baseline", "ratio");
    for (const auto& [measured, baseline] : pairs_) {
      if (!times_.count(measured) || !times_.count(baseline)) continue;
      std::printf("%-32s / %-34s %11.1f %-2s %11.1f %-2s %7.2fx\n", measured.c_str(), baseline.c_str(), times_[measured],
                  units_[measured].c_str(), times_[baseline], units_[baseline].c_str(),
                  times_[measured] / times_[baseline]);
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> times_;
  std::map<std::string, std::string> units_;
};

// Runs the registered benchmarks with a RatioReporter; use as the body of main.
inline int runWithRatios(int argc, char** argv, std::vector<std::pair<std::string, std::string>> pairs) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bw::bench
