// The reads that walk a shop's history, on the shop in its second year (bench/history_shop.h:
// 100,000 sales; VEXUL_HISTORY_SALES=<n> for another size), each answered as its command answers
// it: `sale_history` (the whole list), `print_context` of one sale of the first day, of yesterday
// and of today, `customer_history` of the customer on most sales and of one on none, and `reports_read`, with the
// answer's size and the process's peak resident memory while it reads (set back before each read
// to the memory then held) as counters; `print_context` and `customer_history` again as the first
// read after the program opened the store, with nothing read ahead and once the home screen's day
// summary had it read ahead. The floor is one plain pass over the sales and their lines (the floor
// history_floor_bench measures).
// bench-deps: vexul_desktop_engine vexul_printing vexul_pdv vexul_access vexul_storage vexul_support

#include "desktop_engine/customer_bodies.h"
#include "desktop_engine/print_bodies.h"
#include "desktop_engine/report_bodies.h"
#include "desktop_engine/sale_bodies.h"
#include "desktop_engine/sale_screen_bodies.h"
#include "support/read_ahead.h"

#include "bench_main.h"
#include "history_benchmarks.h"
#include "history_shop.h"
#include "read_memory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

using namespace vexul;
namespace history = bench::history_shop;
using bench::store;

history::Shop& shop() { return history::shared(); }

// Each iteration's read timed, with its answer's size and the peak it grew by, and the store's size.
template <class Read>
void read_with_memory(benchmark::State& state, Read read) {
  bench::read_memory::timed_read(state, read);
  state.counters["sales"] = shop().sales;
}

void BM_PlainPassOverTheSalesAndLines(benchmark::State& state) { history::time_plain_pass(state); }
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

// The same reads as the first after the program opened the store: the connections kept between
// commands are closed before each, so that what the history's narrow reads keep is made anew, read
// by the read itself (nothing read ahead) or ahead, once the home screen's day summary asked.
void close_the_store() {
  shop().state.database_gate->with_lock("", [](store_connections::StoreConnections& kept) { kept.close_all(); });
}

template <class Read>
void first_use(benchmark::State& state, bool read_ahead, Read read) {
  const std::string day = history::today(1).date;
  for (auto _ : state) {
    state.PauseTiming();
    close_the_store();
    if (read_ahead) {
      engine_frame::in_store(shop().state, store, {.permission = "sales.read"}, [&](engine_frame::Frame& frame) {
        sale_screen_bodies::day_summary(frame, day);
        read_ahead::wait_all(frame.db());
        return 0;
      });
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(read());
  }
  close_the_store();  // the timing has ended
  state.counters["sales"] = shop().sales;
}

std::string print_context_of_today() {
  return engine_frame::in_store(
             shop().state, store, {.permission = "sales.read"},
             [](engine_frame::Frame& frame) { return print_bodies::print_context(frame, "sale", sale_of_day(0, 3)); })
      .dump();
}

void BM_PrintContextFirstUseAfterOpening(benchmark::State& state) { first_use(state, false, print_context_of_today); }
BENCHMARK(BM_PrintContextFirstUseAfterOpening)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PrintContextFirstUseAfterTheReadsAhead(benchmark::State& state) {
  first_use(state, true, print_context_of_today);
}
BENCHMARK(BM_PrintContextFirstUseAfterTheReadsAhead)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CustomerHistoryFirstUseAfterOpening(benchmark::State& state) {
  static const std::string customer = customer_with(false);
  first_use(state, false, [] { return customer_bodies::customer_history(shop().state, store, customer).dump(); });
}
BENCHMARK(BM_CustomerHistoryFirstUseAfterOpening)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CustomerHistoryFirstUseAfterTheReadsAhead(benchmark::State& state) {
  static const std::string customer = customer_with(false);
  first_use(state, true, [] { return customer_bodies::customer_history(shop().state, store, customer).dump(); });
}
BENCHMARK(BM_CustomerHistoryFirstUseAfterTheReadsAhead)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReportsRead(benchmark::State& state) {
  read_with_memory(state, [] { return report_bodies::reports_read(shop().state, store); });
}
BENCHMARK(BM_ReportsRead)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_PlainPassOverTheSalesAndLines")
