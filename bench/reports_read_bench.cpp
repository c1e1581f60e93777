// The reports screen's read on a shop with history: `reports_read` of 50,000 local sales (two items
// and one payment each, one cash movement each), 20,000 products and 2,000 customers, answered as
// compact JSON as the command answers it. Its floor is one plain pass over the same sales rows (ids
// and totals only), the least any read of them costs. Its counters: the answer's size, the
// process's peak resident memory while it reads (set back before each read to the memory then
// held) and that peak's growth over the memory held before, also as a ratio to the answer's own
// size, the least the read can hold. VEXUL_REPORTS_ANSWER=<file> also writes one answer there, for
// bench/reports_screen_bench.mjs.
// bench-deps: vexul_desktop_engine vexul_printing vexul_storage vexul_access vexul_support

#include "desktop_engine/report_bodies.h"
#include "engine/desktop_state.h"
#include "storage/establishment_storage.h"

#include "bench_main.h"
#include "bench_shop.h"
#include "common/temp_dir.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

using namespace vexul;
using nlohmann::json;

using bench::operator_id;
using bench::store;
const auto id = bench::uuid;

constexpr int sales = 50'000;
constexpr int products = 20'000;
constexpr int customers = 2'000;
constexpr const char* session_id = "a1111111-1111-4111-8111-111111111111";

struct Shop {
  testing::TempDir dir;
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  std::filesystem::path file = establishment_storage::resolve_establishment_database(legacy, store);
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);

  Shop() {
    auto db = establishment_storage::open_establishment_database(legacy, store);
    const std::string terminal = bench::bind_terminal(db);
    bench::mark_catalogue_pulled(db);
    bench::add_operator(db, {{"reports.read", true}});
    sqlite::Transaction transaction(db);
    auto product = db.prepare(
        "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,stock_milliunits,status,"
        "version,updated_at,cost_cents,catalog_details_valid,storage_location) "
        "VALUES(?1,?2,?3,?4,'un',?5,?6,'active',1,'2026-01-01T00:00:00.000Z',?7,1,?8)");
    for (int p = 1; p <= products; ++p) {
      product.reset();
      product
          .bind_all(store, id("9d000000", p), "P" + std::to_string(p), "Produto " + std::to_string(p), 100 + p % 900,
                    1000 * (p % 50), 50 + p % 400, "Corredor " + std::to_string(p % 30))
          .run();
    }
    auto customer = db.prepare(
        "INSERT INTO ux_customers(establishment_id,id,name,phone,active,revision,document) "
        "VALUES(?1,?2,?3,'11987654321',1,1,'{}')");
    for (int c = 1; c <= customers; ++c) {
      customer.reset();
      customer.bind_all(store, id("c0000000", c), "CLIENTE " + std::to_string(c)).run();
    }
    db.prepare("INSERT INTO cash_sessions VALUES(?1,?2,?3,'open',1,'{}','')")
        .bind_all(store, session_id, terminal)
        .run();
    auto sale = db.prepare(
        "INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents,created_at,notes,"
        "total_discount_cents,cash_session_id) VALUES(?1,?2,?3,?4,?5,?6,'',0,?7)");
    auto outbox =
        db.prepare("INSERT INTO local_sale_outbox(establishment_id,operation_id,terminal_id) VALUES(?1,?2,?3)");
    auto item = db.prepare(
        "INSERT INTO local_sale_items(establishment_id,sale_id,id,product_id,quantity_milliunits,unit_price_cents,"
        "discount_cents,catalog_version,stock_at_capture_milliunits,unit,notes) "
        "VALUES(?1,?2,?3,?4,1000,?5,0,1,0,'un','')");
    auto payment = db.prepare("INSERT INTO local_payments VALUES(?1,?2,?3,'cash',?4,?4)");
    auto movement = db.prepare("INSERT INTO cash_movements VALUES(?1,?2,?3,?2,?4,?5,'sale',?6,'',?7,?8,0)");
    for (int s = 1; s <= sales; ++s) {
      const std::string sale_id = id("5a1e0000", s);
      char at[32];
      std::snprintf(at, sizeof at, "2026-%02d-%02dT%02d:%02d:00.000Z", 1 + s % 12, 1 + s % 28, s % 24, s % 60);
      const int first = 1 + s % products;
      const int second = 1 + (s * 7) % products;
      const std::int64_t total = 200 + first % 900 + second % 900;
      sale.reset();
      sale.bind_all(store, sale_id, terminal, operator_id, total, at, session_id).run();
      outbox.reset();
      outbox.bind_all(store, sale_id, terminal).run();
      for (const auto& [n, p] : {std::pair{1, first}, std::pair{2, second}}) {
        item.reset();
        item.bind_all(store, sale_id, id("1e000000", 2 * s + n), id("9d000000", p), 100 + p % 900).run();
      }
      payment.reset();
      payment.bind_all(store, sale_id, id("9a000000", s), total).run();
      movement.reset();
      movement
          .bind_all(store, id("0e000000", s), session_id, terminal, operator_id, at, json{{"cash", total}}.dump(),
                    sale_id)
          .run();
    }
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

// Gives the free heap back to the system and sets the process's peak resident memory back to what
// it then holds: the pages an earlier read freed would otherwise count for the next one.
void reset_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_ReportsReadOf50000SalesAnd20000Products(benchmark::State& state) {
  auto& s = shop();
  if (const char* file = std::getenv("VEXUL_REPORTS_ANSWER")) {
    std::ofstream(file, std::ios::binary) << report_bodies::reports_read(s.state, store);
  }
  std::size_t bytes = 0;
  double peak = 0;
  double growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak();
    const double before = status_mib("VmRSS");
    state.ResumeTiming();
    {
      const std::string answer = report_bodies::reports_read(s.state, store);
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
BENCHMARK(BM_ReportsReadOf50000SalesAnd20000Products)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_PlainPassOverTheSales")
