// The floor of the history benchmarks, on the shop in its second year (bench/history_shop.h, 100,000
// sales; VEXUL_HISTORY_SALES=<n> for another size): one plain pass over the sales and their lines,
// beside the schema load; what the store holds as counters (sales, lines, payments by kind,
// cancellations, card settlements, cash sessions), and the time the first run took to make it.
// bench-deps: vexul_desktop_engine vexul_pdv vexul_access vexul_storage vexul_support

#include "bench_main.h"
#include "history_shop.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace vexul;
namespace history = bench::history_shop;

history::Shop& shop() { return history::shared(); }

void BM_SchemaLoad(benchmark::State& state) {
  auto& s = shop();
  for (auto _ : state) {
    auto db = sqlite::Connection::open(s.file, SQLITE_OPEN_READONLY);
    benchmark::DoNotOptimize(sqlite::query_int64(db, "SELECT count(*) FROM sqlite_master"));
  }
}
BENCHMARK(BM_SchemaLoad)->Unit(benchmark::kMillisecond);

void BM_PlainPassOverTheSalesAndLines(benchmark::State& state) {
  auto& s = shop();
  auto db = sqlite::Connection::open(s.file, SQLITE_OPEN_READONLY);
  for (auto _ : state) benchmark::DoNotOptimize(history::plain_pass(db));
  const auto count = [&](const char* sql) { return static_cast<double>(sqlite::query_int64(db, sql).value_or(-1)); };
  state.counters["sales"] = count("SELECT count(*) FROM local_sales");
  state.counters["lines"] = count("SELECT count(*) FROM local_sale_items");
  state.counters["cash"] = count("SELECT count(*) FROM local_payments WHERE method='cash'");
  state.counters["pix"] = count("SELECT count(*) FROM local_payments WHERE method='pix'");
  state.counters["card"] = count("SELECT count(*) FROM local_payments WHERE method IN('debit','credit')");
  state.counters["customers"] =
      count("SELECT count(*) FROM pdv_heads WHERE entity_kind='sale' AND document LIKE '%\"customer_id\":\"c%'");
  state.counters["cancelled"] =
      count("SELECT count(*) FROM pdv_heads WHERE entity_kind='sale' AND document LIKE '%\"status\":\"cancelled\"%'");
  state.counters["settlements"] = count("SELECT count(*) FROM card_settlements");
  state.counters["sessions"] = count("SELECT count(*) FROM cash_sessions");
  state.counters["days"] = count("SELECT count(DISTINCT substr(created_at,1,10)) FROM local_sales");
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(s.file)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_PlainPassOverTheSalesAndLines)->Unit(benchmark::kMillisecond);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_PlainPassOverTheSalesAndLines")
