#pragma once

// The process's memory around a read, for the benchmarks that time a read whose answer grows with
// the store: its resident figures from /proc/self/status, and a timed read's answer size and the
// peak it grew by, as counters.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace vexul::bench::read_memory {

// A figure of /proc/self/status in MiB ("VmRSS", "VmHWM").
inline double status_mib(std::string_view name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':') {
      return std::strtod(line.c_str() + name.size() + 1, nullptr) / 1024.0;
    }
  }
  return 0;
}

// Gives the free heap back to the system and sets the process's peak resident memory back to what
// it then holds: the pages an earlier read freed would otherwise count for the next one.
inline void reset_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Each iteration's `read` timed, and as counters its answer's size, the process's highest peak, the
// most the peak grew by over what the process held before a read, and that growth over the answer.
template <class Read>
void timed_read(benchmark::State& state, Read read) {
  std::size_t bytes = 0;
  double peak = 0;
  double growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak();
    const double before = status_mib("VmRSS");
    state.ResumeTiming();
    {
      const std::string answer = read();
      bytes = answer.size();
      benchmark::DoNotOptimize(answer.data());
    }
    state.PauseTiming();
    const double high = status_mib("VmHWM");
    peak = std::max(peak, high);
    growth = std::max(growth, high - before);
    state.ResumeTiming();
  }
  const double answer_mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["answer_MB"] = answer_mib;
  state.counters["peak_MB"] = peak;
  state.counters["growth_MB"] = growth;
  state.counters["growth_x_answer"] = answer_mib > 0 ? growth / answer_mib : 0;
}

}  // namespace vexul::bench::read_memory
