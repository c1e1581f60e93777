// The screens' narrow sale reads on the shop in its second year (bench/history_shop.h, 100,000
// sales; VEXUL_HISTORY_SALES=<n> for another size), each beside the whole `sale_history` the screen
// read before: the home screen's day summary, the sync line's waiting count, the receipt's one
// sale, the open session's list and the sale search's last 30 days; and the sale window's read of
// one product with its stock. Each runs in the engine frame
// as its command does; the floor is one plain pass over the sales and their lines.
// bench-deps: vexul_desktop_engine vexul_pdv vexul_access vexul_storage vexul_support

#include "desktop_engine/catalog_bodies.h"
#include "desktop_engine/sale_bodies.h"
#include "desktop_engine/sale_screen_bodies.h"
#include "engine/engine_frame.h"
#include "support/shop_calendar.h"

#include "bench_main.h"
#include "history_shop.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using namespace vexul;
namespace history = bench::history_shop;
using engine_frame::Frame;

history::Shop& shop() { return history::shared(); }

template <class Body>
auto in_frame(Body body) {
  return engine_frame::in_store(shop().state, window_store::store, {.permission = "sales.read"}, body);
}

void BM_PlainPassOverTheSalesAndLines(benchmark::State& state) {
  auto db = sqlite::Connection::open(shop().file, SQLITE_OPEN_READONLY);
  for (auto _ : state) benchmark::DoNotOptimize(history::plain_pass(db));
}
BENCHMARK(BM_PlainPassOverTheSalesAndLines)->Unit(benchmark::kMillisecond);

void BM_SaleHistoryWhole(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) bytes = in_frame([](Frame& frame) { return sale_bodies::history_text(frame); }).size();
  state.counters["MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_SaleHistoryWhole)->Unit(benchmark::kMillisecond);

void BM_DaySummary(benchmark::State& state) {
  // The day of today's sales, which the store holds in the shop's afternoon.
  const std::string day = history::today(1).date;
  sale_screen_bodies::DaySummary summary;
  for (auto _ : state) summary = in_frame([&](Frame& frame) { return sale_screen_bodies::day_summary(frame, day); });
  state.counters["sales"] = static_cast<double>(summary.sales);
}
BENCHMARK(BM_DaySummary)->Unit(benchmark::kMillisecond);

void BM_WaitingCount(benchmark::State& state) {
  std::int64_t waiting = 0;
  for (auto _ : state) waiting = in_frame([](Frame& frame) { return sale_screen_bodies::waiting_count(frame); });
  state.counters["waiting"] = static_cast<double>(waiting);
}
BENCHMARK(BM_WaitingCount)->Unit(benchmark::kMillisecond);

void BM_OneSale(benchmark::State& state) {
  const std::string sale = history::sale_id(1);
  bool found = false;
  for (auto _ : state) {
    found = in_frame([&](Frame& frame) { return sale_screen_bodies::sale_view(frame, sale); }).has_value();
  }
  state.counters["found"] = found;
}
BENCHMARK(BM_OneSale)->Unit(benchmark::kMillisecond);

void BM_OpenSessionList(benchmark::State& state) {
  const std::optional<std::string> session = std::string(history::open_session);
  std::size_t listed = 0;
  for (auto _ : state) {
    listed = in_frame([&](Frame& frame) { return sale_screen_bodies::session_list(frame, session); }).sales.size();
  }
  state.counters["sales"] = static_cast<double>(listed);
}
BENCHMARK(BM_OpenSessionList)->Unit(benchmark::kMillisecond);

void BM_SearchOfTheLastThirtyDays(benchmark::State& state) {
  const std::string today = history::today(1).date;
  const std::optional<std::string> from = shop_calendar::add_days(today, -29), to = today;
  std::size_t found = 0;
  for (auto _ : state) {
    found = in_frame([&](Frame& frame) { return sale_screen_bodies::period_views(frame, from, to); }).size();
  }
  state.counters["sales"] = static_cast<double>(found);
}
BENCHMARK(BM_SearchOfTheLastThirtyDays)->Unit(benchmark::kMillisecond);

// The sale window's read of the one product a line was just added for (by its id), and of a
// product by its code, each with its stock: a sold product's movements are all of its history.
void BM_OneProductById(benchmark::State& state) {
  const catalog_bodies::SaleProductsQuery query{.term = "", .product = history::catalogue_id(70)};
  std::size_t found = 0;
  for (auto _ : state) {
    found = in_frame([&](Frame& frame) { return catalog_bodies::sale_products(frame, query); }).size();
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_OneProductById)->Unit(benchmark::kMillisecond);

void BM_OneProductByCode(benchmark::State& state) {
  std::string code;
  {
    auto db = sqlite::Connection::open(shop().file, SQLITE_OPEN_READONLY);
    auto read = db.prepare("SELECT internal_code FROM products WHERE id=?1");
    read.bind(1, history::catalogue_id(70));
    if (read.step()) code = read.column_text(0);
  }
  const catalog_bodies::SaleProductsQuery query{.term = code, .exact = true};
  std::size_t found = 0;
  for (auto _ : state) {
    found = in_frame([&](Frame& frame) { return catalog_bodies::sale_products(frame, query); }).size();
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_OneProductByCode)->Unit(benchmark::kMillisecond);

// The same reads right after another write to a sale head, as after each sale: whatever a read
// keeps of the history with the connection is read again.
void touch_a_head() {
  auto db = sqlite::Connection::open(shop().file, sqlite::default_open_flags, 5000);
  db.exec("UPDATE pdv_heads SET revision=revision WHERE rowid=(SELECT max(rowid) FROM pdv_heads)");
}

void BM_DaySummaryAfterAWrite(benchmark::State& state) {
  const std::string day = history::today(1).date;
  for (auto _ : state) {
    state.PauseTiming();
    touch_a_head();
    state.ResumeTiming();
    benchmark::DoNotOptimize(in_frame([&](Frame& frame) { return sale_screen_bodies::day_summary(frame, day); }));
  }
}
BENCHMARK(BM_DaySummaryAfterAWrite)->Unit(benchmark::kMillisecond);

void BM_OpenSessionListAfterAWrite(benchmark::State& state) {
  const std::optional<std::string> session = std::string(history::open_session);
  for (auto _ : state) {
    state.PauseTiming();
    touch_a_head();
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        in_frame([&](Frame& frame) { return sale_screen_bodies::session_list(frame, session); }).sales.size());
  }
}
BENCHMARK(BM_OpenSessionListAfterAWrite)->Unit(benchmark::kMillisecond);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_PlainPassOverTheSalesAndLines")
