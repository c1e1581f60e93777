// The cash reads the counter makes after every sale, on the shop in its second year
// (bench/history_shop.h, 100,000 sales and some 730 cash sessions; VEXUL_HISTORY_SALES=<n> for
// another size): the whole overview, which the cash screen shows, beside the open cash's state,
// which the home screen, the sale window's indicator and the sales list need. Each runs in the
// engine frame as its command does; the floor is one plain pass over the sales and their lines.
// bench-deps: vexul_desktop_engine vexul_cash vexul_pdv vexul_access vexul_storage vexul_support

#include "desktop_engine/cash_bodies.h"
#include "engine/engine_frame.h"

#include "bench_main.h"
#include "history_benchmarks.h"
#include "history_shop.h"

#include <benchmark/benchmark.h>

namespace {

using namespace vexul;
namespace history = bench::history_shop;
using engine_frame::Frame;

template <class Body>
auto in_frame(Body body) {
  return history::in_shared_frame("cash.manage", body);
}

void BM_PlainPassOverTheSalesAndLines(benchmark::State& state) { history::time_plain_pass(state); }
BENCHMARK(BM_PlainPassOverTheSalesAndLines)->Unit(benchmark::kMillisecond);

void BM_CashOverviewWhole(benchmark::State& state) {
  std::size_t sessions = 0;
  for (auto _ : state)
    sessions = in_frame([](Frame& frame) { return cash_bodies::overview(frame); })["sessions"].size();
  state.counters["sessions"] = static_cast<double>(sessions);
}
BENCHMARK(BM_CashOverviewWhole)->Unit(benchmark::kMillisecond);

void BM_CashState(benchmark::State& state) {
  bool active = false;
  for (auto _ : state) active = in_frame([](Frame& frame) { return cash_bodies::state(frame); })["active"];
  state.counters["active"] = active;
}
BENCHMARK(BM_CashState)->Unit(benchmark::kMillisecond);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_PlainPassOverTheSalesAndLines")
