// The native half of a 50,000-row catalogue import into a store that already holds 10,000
// products with their administration documents:
// - the begin of the job in the engine frame (plan checked and stored, full copy of the store);
// - the 500 chunks of the job through the command body, as the interface asks for them: the gate,
//   the store opened, the session guard, then each row identity-checked, linked to its brand and
//   saved by the product save with its stock. The counters give the median and the longest chunk:
//   a chunk runs whole under the database gate, so the longest chunk is the longest gate hold.
// The floor is one plain scan of the cached documents (their count), measured in the same run.
// bench-deps: vexul_desktop_engine vexul_catalog vexul_access vexul_storage vexul_support

#include "catalog/catalog_import.h"
#include "catalog/catalog_import_chunks.h"
#include "desktop_engine/import_bodies.h"
#include "storage/establishment_storage.h"
#include "support/uuid.h"

#include "bench_main.h"
#include "bench_shop.h"
#include "common/temp_dir.h"
#include "import_shop.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

using namespace vexul;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

using bench::existing_products;
using bench::store;
// VEXUL_IMPORT_BENCH_ROWS takes a smaller plan, for a run under a profiler.
const int plan_rows = [] {
  const char* given = std::getenv("VEXUL_IMPORT_BENCH_ROWS");
  return given ? std::clamp(std::atoi(given), 100, 50'000) : 50'000;
}();

std::string product_id(int run, int n) { return bench::import_product_id(run, n); }

// A plan of new products, each with its own SKU and barcode, half of them naming a brand the
// store already has.
json plan_of(int run) {
  json rows = json::array();
  for (int n = 0; n < plan_rows; ++n) {
    json related = json::object();
    if (n % 2 == 0) related["brand"] = "BOA VISTA";
    rows.push_back({{"row", n + 2},
                    {"action", "create"},
                    {"id", product_id(run, n)},
                    {"operation", uuid::new_v4()},
                    {"revision", 0},
                    {"available", 0},
                    {"target", 1000 * (n % 7)},
                    {"stock_policy", "balance"},
                    {"document",
                     {{"name", "PRODUTO IMPORTADO " + std::to_string(run) + "-" + std::to_string(n)},
                      {"external_sku", "IMP-" + std::to_string(run) + "-" + std::to_string(n)},
                      {"barcode", std::to_string(7'800'000'000'000LL + run * 100'000LL + n)},
                      {"storage_location", ""},
                      {"notes", ""},
                      {"price_cents", 100 + n % 9000},
                      {"cost_cents", 50 + n % 4000},
                      {"unit", "un"},
                      {"status", "active"},
                      {"minimum_quantity", 0}}},
                    {"related", related},
                    {"reason", ""},
                    {"warnings", json::array()}});
  }
  return {{"rows", rows}, {"file", "produtos.xlsx"}};
}

struct Shop {
  testing::TempDir dir;
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  sqlite::Connection db;
  int runs = 0;

  Shop() {
    db = establishment_storage::open_establishment_database(legacy, store);
    bench::bind_terminal(db);
    bench::mark_catalogue_pulled(db);
    sqlite::Transaction transaction(db);
    bench::add_import_catalogue(db);
    bench::add_operator(db, {{"products.manage", true}, {"stock.adjust", true}});
    transaction.commit();
    db.exec("ANALYZE");
    bench::sign_in(state, /*online=*/true);
  }

  // Takes the products and jobs of one run away again, so every run starts from the same store.
  void forget(int run) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08d-%%", run);
    db.prepare("DELETE FROM product_admin_cache WHERE establishment_id=?1 AND id LIKE ?2")
        .bind_all(store, prefix)
        .run();
    db.prepare("DELETE FROM products WHERE establishment_id=?1 AND id LIKE ?2").bind_all(store, prefix).run();
    db.prepare("DELETE FROM product_admin_movements WHERE product_id LIKE ?1").bind_all(prefix).run();
    db.prepare("DELETE FROM product_admin_outbox WHERE product LIKE ?1").bind_all(prefix).run();
    std::filesystem::remove_all(legacy.parent_path() / import_bodies::backup_folder);
  }
};

Shop& shop() {
  static auto* shared = new Shop();  // built once for every benchmark of the run
  return *shared;
}

double milliseconds(Clock::duration elapsed) { return std::chrono::duration<double, std::milli>(elapsed).count(); }

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_Floor_PlainScanOfTheDocuments(benchmark::State& state) {
  auto& s = shop();
  auto scan = s.db.prepare("SELECT count(*) FROM product_admin_cache WHERE establishment_id=?1 AND document<>''");
  for (auto _ : state) {
    scan.bind_all(store);
    scan.step();
    benchmark::DoNotOptimize(scan.column_int64(0));
    scan.reset();
  }
}
BENCHMARK(BM_Floor_PlainScanOfTheDocuments)->Unit(benchmark::kMillisecond);

void BM_BeginWithItsCopy(benchmark::State& state) {
  auto& s = shop();
  for (auto _ : state) {
    state.PauseTiming();
    const int run = ++s.runs;
    const json plan = plan_of(run);
    state.ResumeTiming();
    benchmark::DoNotOptimize(import_bodies::begin(s.state, store, uuid::new_v4(), plan));
    state.PauseTiming();
    s.forget(run);
    state.ResumeTiming();
  }
  state.counters["peak_rss_mib"] = static_cast<double>(peak_kib()) / 1024.0;
}
BENCHMARK(BM_BeginWithItsCopy)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FiveHundredChunks(benchmark::State& state) {
  auto& s = shop();
  std::vector<double> chunks;
  for (auto _ : state) {
    state.PauseTiming();
    const int run = ++s.runs;
    const std::string job = uuid::new_v4();
    catalog_import::begin_catalog_import(s.db, store, bench::operator_id, job, plan_of(run), "/copia");
    state.ResumeTiming();
    for (std::uint64_t offset = 0; offset < static_cast<std::uint64_t>(plan_rows);
         offset += catalog_import::chunk_rows) {
      const auto started = Clock::now();
      const json result = import_bodies::chunk(s.state, store, job, offset);
      chunks.push_back(milliseconds(Clock::now() - started));
      if (result["created"].get<int>() != 100) {
        std::fprintf(stderr, "chunk at %llu: %s\n", static_cast<unsigned long long>(offset),
                     result["rows"][0].dump().c_str());
        state.SkipWithError("a chunk did not create its rows");
        return;
      }
    }
    state.PauseTiming();
    s.forget(run);
    state.ResumeTiming();
  }
  std::sort(chunks.begin(), chunks.end());
  state.counters["chunk_median_ms"] = chunks[chunks.size() / 2];
  state.counters["chunk_longest_ms"] = chunks.back();
  state.counters["peak_rss_mib"] = static_cast<double>(peak_kib()) / 1024.0;
}
BENCHMARK(BM_FiveHundredChunks)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_Floor_PlainScanOfTheDocuments")
