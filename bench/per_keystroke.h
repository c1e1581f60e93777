#pragma once
// One keystroke of a search per benchmark iteration, the terms taken in turn; the median, the 95th
// percentile and the worst keystroke are reported as counters. `prepare(term)`, when given, runs
// before each keystroke outside both the benchmark's timing and the keystroke's own: a write the
// search then follows, for instance.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace vexul::bench {

template <class Search, class Prepare>
void per_keystroke(benchmark::State& state, const std::vector<std::string>& terms, Search search, Prepare prepare) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> samples;
  std::size_t next = 0;
  for (auto _ : state) {
    const auto& term = terms[next++ % terms.size()];
    state.PauseTiming();
    prepare(term);
    state.ResumeTiming();
    const auto started = Clock::now();
    benchmark::DoNotOptimize(search(term));
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  std::sort(samples.begin(), samples.end());
  state.counters["keystroke_median_ms"] = samples[samples.size() / 2];
  state.counters["keystroke_p95_ms"] = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
  state.counters["keystroke_worst_ms"] = samples.back();
}

template <class Search>
void per_keystroke(benchmark::State& state, const std::vector<std::string>& terms, Search search) {
  per_keystroke(state, terms, search, [](const std::string&) {});
}

}  // namespace vexul::bench
