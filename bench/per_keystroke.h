#pragma once
// One keystroke of a search per benchmark iteration, the terms taken in turn; the median and the
// worst keystroke are reported as counters.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace vexul::bench {

template <class Search>
void per_keystroke(benchmark::State& state, const std::vector<std::string>& terms, Search search) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> samples;
  std::size_t next = 0;
  for (auto _ : state) {
    const auto& term = terms[next++ % terms.size()];
    const auto started = Clock::now();
    benchmark::DoNotOptimize(search(term));
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  std::sort(samples.begin(), samples.end());
  state.counters["keystroke_median_ms"] = samples[samples.size() / 2];
  state.counters["keystroke_worst_ms"] = samples.back();
}

}  // namespace vexul::bench
