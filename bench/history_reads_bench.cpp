// The reads that walk a shop's history, on the shop in its second year (bench/history_shop.h:
// 100,000 sales; VEXUL_HISTORY_SALES=<n> for another size), each answered as its command answers
// it: `sale_history` (the whole list), `print_context` of one sale of the first day, of yesterday
// and of today, `customer_history` of the customer on most sales and of one on none, and `reports_read`, with the
// answer's size and the process's peak resident memory while it reads (set back before each read
// to the memory then held) as counters. The floor is one plain pass over the sales and their lines.
// bench-deps: vexul_desktop_engine vexul_printing vexul_pdv vexul_access vexul_storage vexul_support

#include "desktop_engine/customer_bodies.h"
#include "desktop_engine/print_bodies.h"
#include "desktop_engine/report_bodies.h"
#include "desktop_engine/sale_bodies.h"

#include "bench_main.h"
#include "history_shop.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

using namespace vexul;
namespace history = bench::history_shop;
using bench::store;

history::Shop& shop() { return history::shared(); }

// A figure of /proc/self/status in MiB ("VmRSS", "VmHWM").
double status_mib(std::string_view name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':') {
      return std::strtod(line.c_str() + name.size() + 1, nullptr) / 1024.0;
    }
  }
  return 0;
}

// Each iteration's read timed, the peak memory it grew by, and its answer's size, as counters.
template <class Read>
void read_with_memory(benchmark::State& state, Read read) {
  std::size_t bytes = 0;
  double growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = status_mib("VmRSS");
    state.ResumeTiming();
    {
      const std::string answer = read();
      bytes = answer.size();
      benchmark::DoNotOptimize(answer.data());
    }
    state.PauseTiming();
    growth = std::max(growth, status_mib("VmHWM") - before);
    state.ResumeTiming();
  }
  state.counters["answer_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["growth_MB"] = growth;
  state.counters["sales"] = shop().sales;
}

void BM_PlainPassOverTheSalesAndLines(benchmark::State& state) {
  auto db = sqlite::Connection::open(shop().file, SQLITE_OPEN_READONLY);
  for (auto _ : state) benchmark::DoNotOptimize(history::plain_pass(db));
}
BENCHMARK(BM_PlainPassOverTheSalesAndLines)->Unit(benchmark::kMillisecond);

void BM_SaleHistory(benchmark::State& state) {
  read_with_memory(state, [] {
    return engine_frame::in_store(shop().state, store, {.permission = "sales.read"},
                                  [](engine_frame::Frame& frame) { return sale_bodies::history_text(frame); });
  });
}
BENCHMARK(BM_SaleHistory)->Unit(benchmark::kMillisecond)->Iterations(1);

// The sale `s` of today (0), yesterday (1) or the first day (the oldest).
std::string sale_of_day(int day, int s) { return history::sale_of_day(day, s); }

void print_context_of(benchmark::State& state, const std::string& sale) {
  read_with_memory(state, [&] {
    return engine_frame::in_store(
               shop().state, store, {.permission = "sales.read"},
               [&](engine_frame::Frame& frame) { return print_bodies::print_context(frame, "sale", sale); })
        .dump();
  });
}

void BM_PrintContextOfTodaysSale(benchmark::State& state) { print_context_of(state, sale_of_day(0, 3)); }
BENCHMARK(BM_PrintContextOfTodaysSale)->Unit(benchmark::kMillisecond);

void BM_PrintContextOfYesterdaysSale(benchmark::State& state) { print_context_of(state, sale_of_day(1, 3)); }
BENCHMARK(BM_PrintContextOfYesterdaysSale)->Unit(benchmark::kMillisecond);

void BM_PrintContextOfTheFirstDaysSale(benchmark::State& state) {
  const int days = (shop().sales - history::day_sales + history::day_sales - 1) / history::day_sales;
  print_context_of(state, sale_of_day(std::max(days, 0), 1));
}
BENCHMARK(BM_PrintContextOfTheFirstDaysSale)->Unit(benchmark::kMillisecond);

// The customer named on the most sales of the history, or, with `fewest`, a customer on file named
// on none.
std::string customer_with(bool fewest) {
  auto db = sqlite::Connection::open(shop().file, SQLITE_OPEN_READONLY);
  const std::string sql =
      fewest ? "SELECT id FROM ux_customers c WHERE NOT EXISTS(SELECT 1 FROM pdv_heads h WHERE "
               "json_extract(h.document,'$.customer_id')=c.id) ORDER BY id LIMIT 1"
             : "SELECT json_extract(document,'$.customer_id') AS c FROM pdv_heads WHERE c IS NOT NULL GROUP BY c "
               "ORDER BY count(*) DESC LIMIT 1";
  auto row = db.prepare(sql);
  return row.step() ? row.column_text(0) : history::customer_id(1);
}

void customer_history_of(benchmark::State& state, const std::string& customer) {
  read_with_memory(state, [&] { return customer_bodies::customer_history(shop().state, store, customer).dump(); });
}

void BM_CustomerHistoryOfARegular(benchmark::State& state) {
  static const std::string customer = customer_with(false);
  customer_history_of(state, customer);
}
BENCHMARK(BM_CustomerHistoryOfARegular)->Unit(benchmark::kMillisecond);

void BM_CustomerHistoryOfANewCustomer(benchmark::State& state) {
  static const std::string customer = customer_with(true);
  customer_history_of(state, customer);
}
BENCHMARK(BM_CustomerHistoryOfANewCustomer)->Unit(benchmark::kMillisecond);

void BM_ReportsRead(benchmark::State& state) {
  read_with_memory(state, [] { return report_bodies::reports_read(shop().state, store); });
}
BENCHMARK(BM_ReportsRead)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_PlainPassOverTheSalesAndLines")
