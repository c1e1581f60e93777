#pragma once

// The main of every benchmark here: each benchmark runs in repetitions (9 unless the command line
// says otherwise) and the report ends with each one's median and its ratio to the floor measured
// in the same run (one schema load, one fsync, one Argon2 verify), since these machines are noisy
// and only the ratio travels from one machine to another.
//
//   VEXUL_BENCHMARK_MAIN("BM_SchemaLoad")

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vexul::bench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[run.run_name.function_name] = {run.GetAdjustedRealTime(), benchmark::GetTimeUnitString(run.time_unit)};
        order_.push_back(run.run_name.function_name);
      }
    }
  }

  void print_ratios(const std::string& floor) const {
    auto base = medians_.find(floor);
    std::printf("\nMedians, and their ratio to the floor %s:\n", floor.c_str());
    for (const auto& name : order_) {
      const auto& [time, unit] = medians_.at(name);
      if (base == medians_.end() || base->second.second != unit || base->second.first <= 0) {
        std::printf("  %-48s %12.3f %s\n", name.c_str(), time, unit.c_str());
      } else {
        std::printf("  %-48s %12.3f %s  %8.2f x floor\n", name.c_str(), time, unit.c_str(), time / base->second.first);
      }
    }
  }

 private:
  std::map<std::string, std::pair<double, std::string>> medians_;
  std::vector<std::string> order_;
};

inline int run_with_floor(int argc, char** argv, const char* floor) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=9";
  bool given = false;
  for (int i = 1; i < argc; ++i) given = given || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
  if (!given) args.push_back(repetitions.data());
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.push_back(aggregates.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios(floor);
  benchmark::Shutdown();
  return 0;
}

}  // namespace vexul::bench

#define VEXUL_BENCHMARK_MAIN(floor) \
  int main(int argc, char** argv) { return vexul::bench::run_with_floor(argc, argv, floor); }
