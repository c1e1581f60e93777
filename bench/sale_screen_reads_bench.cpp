// The screens' narrow sale reads on the shop in its second year (bench/history_shop.h, 100,000
// sales; VEXUL_HISTORY_SALES=<n> for another size), each beside the whole `sale_history` the screen
// read before: the home screen's day summary, the sync line's waiting count, the receipt's one
// sale, the open session's list and the sale search's last 30 days; the open session's list and the
// sale window's search as the first after the store opened; and the sale window's read of one
// product with its stock. Each runs in the engine frame as its command does; the floor is one
// plain pass over the sales and their lines.
// bench-deps: vexul_desktop_engine vexul_pdv vexul_access vexul_storage vexul_support

#include "desktop_engine/catalog_bodies.h"
#include "desktop_engine/sale_bodies.h"
#include "desktop_engine/sale_screen_bodies.h"
#include "engine/engine_frame.h"
#include "support/read_ahead.h"
#include "support/shop_calendar.h"

#include "bench_main.h"
#include "history_benchmarks.h"
#include "history_shop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using namespace vexul;
namespace history = bench::history_shop;
using engine_frame::Frame;

history::Shop& shop() { return history::shared(); }

template <class Body>
auto in_frame(Body body) {
  return history::in_shared_frame("sales.read", body);
}

void BM_PlainPassOverTheSalesAndLines(benchmark::State& state) { history::time_plain_pass(state); }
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

// The same reads right after another connection wrote a sale head anew, as after each sale: its
// document really changes (new notes each time), so whatever a read keeps of that head, its view
// or its parse, is made again.
void touch_a_head() {
  auto db = sqlite::Connection::open(shop().file, sqlite::default_open_flags, 5000);
  db.exec(
      "UPDATE pdv_heads SET document=json_set(document,'$.notes','nota '||abs(random())) WHERE rowid=(SELECT "
      "max(rowid) FROM pdv_heads)");
  if (db.changes() != 1) throw std::runtime_error("no sale head was written");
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

// The same reads as the first after the program opened the store: the connections kept between
// commands are closed before each, so whatever a read keeps with its connection is made anew. Read
// alone (nothing read ahead: the time the fill itself takes), right after the home screen's day
// summary (which starts reading ahead what they keep: the time left of that), or once the reads
// ahead have ended (their time is the counter read_ahead_ms).
void close_the_store() {
  shop().state.database_gate->with_lock("", [](store_connections::StoreConnections& kept) { kept.close_all(); });
}

enum class After { opening, the_day_summary, the_reads_ahead };

// The process's resident memory now, in MiB.
double resident_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

template <class Read>
void first_use(benchmark::State& state, After after, Read read) {
  const std::string day = history::today(1).date;
  double read_ahead_ms = 0;
  double held_mib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    close_the_store();
    const double before = resident_mib();
    if (after != After::opening) in_frame([&](Frame& frame) { return sale_screen_bodies::day_summary(frame, day); });
    if (after == After::the_reads_ahead) {
      const auto started = std::chrono::steady_clock::now();
      in_frame([](Frame& frame) {
        read_ahead::wait_all(frame.db());
        return 0;
      });
      read_ahead_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      held_mib = resident_mib() - before;
    }
    state.ResumeTiming();
    state.counters["answered"] = static_cast<double>(read());
  }
  close_the_store();  // what is still read ahead ends before the next case (the timing has ended)
  if (after == After::the_reads_ahead) {
    state.counters["read_ahead_ms"] = read_ahead_ms;
    state.counters["held_after_MB"] = held_mib;  // resident memory the reads ahead left grown
  }
}

std::size_t open_session_list() {
  const std::optional<std::string> session = std::string(history::open_session);
  return in_frame([&](Frame& frame) { return sale_screen_bodies::session_list(frame, session); }).sales.size();
}

// The sale window's first search, a page of a word of the catalogue with every product's stock.
std::size_t sale_products_page() {
  return in_frame([](Frame& frame) {
           return catalog_bodies::sale_products(frame,
                                                {.term = "par", .exact = false, .product = std::nullopt, .offset = 0});
         })
      .size();
}

void BM_OpenSessionListFirstUse(benchmark::State& state) { first_use(state, After::opening, open_session_list); }
BENCHMARK(BM_OpenSessionListFirstUse)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenSessionListFirstUseAfterTheDaySummary(benchmark::State& state) {
  first_use(state, After::the_day_summary, open_session_list);
}
BENCHMARK(BM_OpenSessionListFirstUseAfterTheDaySummary)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenSessionListFirstUseAfterTheReadsAhead(benchmark::State& state) {
  first_use(state, After::the_reads_ahead, open_session_list);
}
BENCHMARK(BM_OpenSessionListFirstUseAfterTheReadsAhead)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SaleProductsFirstUse(benchmark::State& state) { first_use(state, After::opening, sale_products_page); }
BENCHMARK(BM_SaleProductsFirstUse)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SaleProductsFirstUseAfterTheDaySummary(benchmark::State& state) {
  first_use(state, After::the_day_summary, sale_products_page);
}
BENCHMARK(BM_SaleProductsFirstUseAfterTheDaySummary)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SaleProductsFirstUseAfterTheReadsAhead(benchmark::State& state) {
  first_use(state, After::the_reads_ahead, sale_products_page);
}
BENCHMARK(BM_SaleProductsFirstUseAfterTheReadsAhead)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_PlainPassOverTheSalesAndLines")
