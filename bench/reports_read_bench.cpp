// The reports screen's read on a shop with history: `reports_read` of 50,000 local sales (two items
// and one payment each, one cash movement each), 20,000 products and 2,000 customers, answered as
// compact JSON as the command answers it. Its floor is one plain pass over the same sales rows (ids
// and totals only), the least any read of them costs. Its counters: the answer's size, the
// process's peak resident memory while it reads (set back before each read to the memory then
// held) and that peak's growth over the memory held before, also as a ratio to the answer's own
// size, the least the read can hold. VEXUL_REPORTS_ANSWER=<file> also writes one answer there, for
// bench/reports_screen_bench.mjs, and VEXUL_REPORTS_PERIOD_ANSWER=<file> the second year's period
// answer.
//
// Then the same read on the shop in its second year (bench/history_shop.h, 100,000 sales through
// the real sale body and copies of them; VEXUL_HISTORY_SALES=<n> for another size) and on an
// empty store, against the floor of this run: one plain pass over the history's sales and their
// lines. Its first read in the process, which works out every product's kept stock sum, is
// counted apart (first_read_ms); the repetitions read what a later visit of the reports screen
// reads, with those sums kept.
// bench-deps: vexul_desktop_engine vexul_printing vexul_pdv vexul_storage vexul_access vexul_support

#include "desktop_engine/report_bodies.h"
#include "desktop_engine/sale_bodies.h"
#include "engine/desktop_state.h"
#include "engine/engine_frame.h"
#include "storage/establishment_storage.h"
#include "support/shop_calendar.h"

#include "bench_main.h"
#include "bench_shop.h"
#include "common/temp_dir.h"
#include "history_shop.h"
#include "read_memory.h"
#include "reports_shop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>

namespace {

using namespace vexul;
using bench::operator_id;
using bench::store;

struct Shop {
  explicit Shop(const bench::ReportHistory& size = {}) : size(size) { make(); }
  bench::ReportHistory size;
  testing::TempDir dir;
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  std::filesystem::path file = establishment_storage::resolve_establishment_database(legacy, store);
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);

  void make() {
    auto db = establishment_storage::open_establishment_database(legacy, store);
    const std::string terminal = bench::bind_terminal(db);
    bench::mark_catalogue_pulled(db);
    bench::add_operator(db, {{"reports.read", true}, {"sales.read", true}});
    sqlite::Transaction transaction(db);
    bench::add_report_history(db, terminal, operator_id, size, [](int s) {
      char at[32];
      std::snprintf(at, sizeof at, "2026-%02d-%02dT%02d:%02d:00.000Z", 1 + s % 12, 1 + s % 28, s % 24, s % 60);
      return std::string(at);
    });
    transaction.commit();
    bench::sign_in(state, true);
  }
};

Shop& shop() {
  static Shop made;
  return made;
}

void BM_SchemaLoad(benchmark::State& state) {
  auto& s = shop();
  for (auto _ : state) {
    auto db = sqlite::Connection::open(s.file, SQLITE_OPEN_READONLY);
    benchmark::DoNotOptimize(sqlite::query_int64(db, "SELECT count(*) FROM sqlite_master"));
  }
}
BENCHMARK(BM_SchemaLoad)->Unit(benchmark::kMillisecond);

void BM_PlainPassOverTheSales(benchmark::State& state) {
  auto& s = shop();
  auto db = sqlite::Connection::open(s.file, SQLITE_OPEN_READONLY);
  for (auto _ : state) {
    auto rows = db.prepare("SELECT id,total_cents FROM local_sales WHERE establishment_id=?1");
    rows.bind(1, store);
    std::int64_t sum = 0;
    while (rows.step()) sum += rows.column_int64(1);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PlainPassOverTheSales)->Unit(benchmark::kMillisecond);

void BM_ReportsReadOf50000SalesAnd20000Products(benchmark::State& state) {
  auto& s = shop();
  if (const char* file = std::getenv("VEXUL_REPORTS_ANSWER")) {
    std::ofstream(file, std::ios::binary) << report_bodies::reports_read(s.state, store);
  }
  bench::read_memory::timed_read(state, [&] { return report_bodies::reports_read(s.state, store); });
}
BENCHMARK(BM_ReportsReadOf50000SalesAnd20000Products)->Unit(benchmark::kMillisecond)->Iterations(3);

// `sale_history` of the same shop, the whole list the sales screens and the offline status read,
// answered as the command answers it.
void BM_SaleHistoryOf50000Sales(benchmark::State& state) {
  auto& s = shop();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string answer =
        engine_frame::in_store(s.state, store, {.permission = "sales.read"},
                               [](engine_frame::Frame& frame) { return sale_bodies::history_text(frame); });
    bytes = answer.size();
    benchmark::DoNotOptimize(answer.data());
  }
  state.counters["answer_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_SaleHistoryOf50000Sales)->Unit(benchmark::kMillisecond)->Iterations(3);

namespace history = bench::history_shop;

history::Shop& history_shop() { return history::shared(); }

void BM_PlainPassOverTheHistory(benchmark::State& state) {
  auto& s = history_shop();
  auto db = sqlite::Connection::open(s.file, SQLITE_OPEN_READONLY);
  history::plain_pass(db);
  for (auto _ : state) benchmark::DoNotOptimize(history::plain_pass(db));
}
BENCHMARK(BM_PlainPassOverTheHistory)->Unit(benchmark::kMillisecond);

// The reports read of `desktop` timed, with its memory, and the first read's time apart.
void time_reports_read(benchmark::State& state, const desktop_state::DesktopState& desktop, double first_ms) {
  bench::read_memory::timed_read(state, [&] { return report_bodies::reports_read(desktop, store); });
  if (first_ms >= 0) state.counters["first_read_ms"] = first_ms;
}

void BM_ReportsReadOfTheHistoryShop(benchmark::State& state) {
  auto& s = history_shop();
  static const double first_ms = [&] {
    bench::read_memory::reset_peak();
    const auto started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(report_bodies::reports_read(s.state, store).size());
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  }();
  time_reports_read(state, s.state, first_ms);
}
BENCHMARK(BM_ReportsReadOfTheHistoryShop)->Unit(benchmark::kMillisecond)->Iterations(3);

// The reports screen's own read on the same shop: `reports_period_read` of the screen's first
// period, the shop's month so far, as `time_reports_read` counts it.
void BM_ReportsPeriodReadOfTheMonthOnTheHistoryShop(benchmark::State& state) {
  auto& s = history_shop();
  const std::time_t now = std::time(nullptr);
  char instant[32];
  std::strftime(instant, sizeof instant, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  const std::string today = *shop_calendar::ShopCalendar().day_of(instant);
  const std::string from = today.substr(0, 8) + "01";
  if (const char* file = std::getenv("VEXUL_REPORTS_PERIOD_ANSWER")) {
    std::ofstream(file, std::ios::binary) << report_bodies::reports_period_read(s.state, store, from, today);
  }
  bench::read_memory::timed_read(state,
                                 [&] { return report_bodies::reports_period_read(s.state, store, from, today); });
}
BENCHMARK(BM_ReportsPeriodReadOfTheMonthOnTheHistoryShop)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReportsReadOfAnEmptyStore(benchmark::State& state) {
  static Shop empty(bench::ReportHistory{.sales = 0, .products = 0, .customers = 0});
  time_reports_read(state, empty.state, -1);
}
BENCHMARK(BM_ReportsReadOfAnEmptyStore)->Unit(benchmark::kMillisecond);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_PlainPassOverTheHistory")
