// The product administration over a store of 50,000 products, each with its cached document
// (every second one following the store markup), and 50,000 sales not yet confirmed by the cloud,
// one stock movement each:
// - one edit of a product saved in its own transaction (the checks, the product's cached
//   revision and document, its stock and unconfirmed movements read, the cached document, the
//   queued edit and the catalogue row written, the commit), a different product each time;
// - the plan of a mass markup change over the whole catalogue (what would change, the examples);
// - the mass repricing once confirmed, in its own transaction, the markup moving between two
//   values so that every linked product changes price in every repetition.
// The floors are one fsync of a 4 KiB write on the same file system, and one plain scan of the
// cached documents, measured in the same run.
// bench-deps: vexul_catalog vexul_access vexul_storage vexul_support

#include "catalog/catalog_store.h"
#include "catalog/pricing_mass.h"
#include "catalog/product_admin_save.h"
#include "storage/establishment_storage.h"
#include "support/uuid.h"

#include "bench_main.h"
#include "bench_shop.h"
#include "common/temp_dir.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using namespace vexul;
using nlohmann::json;

using bench::store;
constexpr int products = 50'000;
constexpr int movements = 50'000;

std::string product_id(int n) { return bench::uuid("0b000000", n); }

json document_of(int n) {
  return {{"name", "PRODUTO " + std::to_string(n)},
          {"barcode", std::to_string(7'890'000'000'000LL + n)},
          {"storage_location", ""},
          {"notes", ""},
          {"price_cents", 1250 + n % 5000},
          {"cost_cents", 900 + n % 3000},
          {"unit", "un"},
          {"status", "active"},
          {"minimum_quantity", 0},
          {"use_store_markup", n % 2 == 0},
          {"no_stock_control", false}};
}

void set_markup(sqlite::Connection& db, std::uint64_t markup, std::int64_t revision) {
  db.prepare("INSERT OR REPLACE INTO ux_preferences(establishment_id,pref_key,revision,document) VALUES(?1,?2,?3,?4)")
      .bind_all(store, "pricing", revision, json{{"markup_basis_points", markup}}.dump())
      .run();
}

struct Shop {
  testing::TempDir dir;
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  sqlite::Connection db;
  std::string terminal;
  // The cache revision each product is at, by product number.
  std::vector<std::int64_t> revisions = std::vector<std::int64_t>(products, 1);
  // The stored store markup and its revision: kept across the runs of a benchmark, since each run
  // must move the markup away from where the last one left it.
  std::uint64_t markup = 2500;
  std::int64_t markup_revision = 1;

  Shop() {
    db = establishment_storage::open_establishment_database(legacy, store);
    terminal = bench::bind_terminal(db);
    bench::mark_catalogue_pulled(db);
    set_markup(db, markup, markup_revision);
    sqlite::Transaction transaction(db);
    for (int n = 0; n < products; ++n) {
      const json document = document_of(n);
      catalog::ProductRow row;
      row.id = product_id(n);
      row.internal_code = "P-" + std::to_string(n);
      row.name = document["name"];
      row.unit = "un";
      row.price_cents = document["price_cents"];
      row.cost_cents = document["cost_cents"];
      row.stock_milliunits = 100'000;
      row.status = "active";
      row.version = 1;
      row.updated_at = "2026-01-01T00:00:00.000Z";
      catalog::upsert_catalog_product(db, store, row);
      db.prepare("INSERT INTO product_admin_cache VALUES(?1,?2,1,?3)").bind_all(store, row.id, document.dump()).run();
    }
    for (int n = 0; n < movements; ++n) {
      const std::string sale = bench::uuid("0c000000", n);
      db.prepare(
            "INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents) VALUES(?1,?2,?3,?4,0)")
          .bind_all(store, sale, terminal, bench::operator_id)
          .run();
      db.prepare("INSERT INTO local_stock_movements VALUES(?1,?2,?3,-1000)")
          .bind_all(store, sale, product_id(n % products))
          .run();
    }
    bench::add_operator(db, {{"products.manage", true}});
    transaction.commit();
    db.exec("ANALYZE");
  }
};

Shop& shop() {
  static auto* shared = new Shop();  // built once for every benchmark of the run
  return *shared;
}

void BM_Floor_OneFsync(benchmark::State& state) {
  testing::TempDir dir;
  const std::string path = (dir / "fsync.bin").string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  std::string block(4096, 'x');
  for (auto _ : state) {
    if (::pwrite(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size()) || ::fsync(fd) != 0) {
      state.SkipWithError("write or fsync failed");
      break;
    }
  }
  ::close(fd);
}
BENCHMARK(BM_Floor_OneFsync)->Unit(benchmark::kMillisecond);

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

void BM_OneSave(benchmark::State& state) {
  auto& s = shop();
  int next = 1;  // an odd product: its price is its own, not the markup's
  for (auto _ : state) {
    const int n = next;
    next = (next + 2) % products;
    json document = document_of(n);
    document["notes"] = "revisão " + std::to_string(s.revisions[n]);
    const std::string product = product_id(n);
    const std::string operation = uuid::new_v4();
    // The product's available stock is its confirmed 100 units less its one unconfirmed sale.
    product_admin::save_product_admin_transaction(s.db, {.store = store,
                                                         .operator_id = bench::operator_id,
                                                         .terminal = s.terminal,
                                                         .product = product,
                                                         .operation = operation,
                                                         .expected = s.revisions[n],
                                                         .available = 99'000,
                                                         .target = 99'000,
                                                         .document = document});
    ++s.revisions[n];
  }
}
BENCHMARK(BM_OneSave)->Unit(benchmark::kMillisecond);

void BM_MassMarkupPlan(benchmark::State& state) {
  auto& s = shop();
  std::uint64_t next = 3000;
  for (auto _ : state) {
    const json plan = pricing_mass::compute_markup_reprice_candidates(s.db, store, next);
    if (plan["affected"].get<int>() == 0) {
      state.SkipWithError("the plan changes no price");
      break;
    }
    next = next == 3000 ? 3500 : 3000;
  }
}
BENCHMARK(BM_MassMarkupPlan)->Unit(benchmark::kMillisecond);

void BM_MassMarkupApply(benchmark::State& state) {
  auto& s = shop();
  for (auto _ : state) {
    state.PauseTiming();
    s.markup = s.markup == 4000 ? 4500 : 4000;
    set_markup(s.db, s.markup, ++s.markup_revision);
    const json before = {{"markup_basis_points", s.markup}};
    state.ResumeTiming();
    sqlite::Transaction transaction(s.db);
    const auto changed = pricing_mass::apply_mass_markup_reprice(s.db, store, uuid::new_v4(), before);
    transaction.commit();
    if (changed == 0) {
      state.SkipWithError("the repricing changed no price");
      break;
    }
  }
}
BENCHMARK(BM_MassMarkupApply)->Unit(benchmark::kMillisecond);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_Floor_OneFsync")
