// Applying catalogue pages as a sync run does: 500 products in pages of 200, 200 and 100, each
// page read from the cloud's JSON text, checked, and applied with its cursor in one transaction
// of its own. The products are written anew in every iteration (the table emptied and the pass
// restarted outside the timing). The floor is one committed write transaction on the same file:
// the least a page's apply can cost.
// bench-deps: vexul_catalog vexul_storage vexul_support vexul_fake_cloud

#include "catalog/catalog_page.h"
#include "catalog/catalog_store.h"
#include "storage/catalog_tables.h"
#include "storage/establishment_storage.h"

#include "bench_main.h"
#include "common/temp_dir.h"
#include "fakes/fake_catalog.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace vexul;

constexpr const char* store = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";

struct Store {
  testing::TempDir dir;
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  sqlite::Connection db;

  Store() {
    db = establishment_storage::open_establishment_database(legacy, store);
    db.prepare("INSERT INTO terminal_bindings(establishment_id,terminal_id,name) VALUES(?1,?2,'Caixa')")
        .bind_all(store, catalog::read_installation_id(db))
        .run();
    db.prepare("INSERT INTO catalog_state(establishment_id) VALUES(?1)").bind_all(store).run();
  }
};

// The three pages as the cloud sends them.
std::vector<std::string> pages() {
  std::vector<std::string> texts;
  int n = 1;
  for (const int size : {200, 200, 100}) {
    nlohmann::json page = nlohmann::json::array();
    for (int i = 0; i < size; ++i, ++n) {
      auto row = testing::fake_product(n, "Produto " + std::to_string(n) + " Marca " + std::to_string(n % 97));
      row["supplier_code"] = "F-" + std::to_string(n % 900);
      row["storage_location"] = "Corredor " + std::to_string(n % 40);
      page.push_back(std::move(row));
    }
    texts.push_back(page.dump());
  }
  return texts;
}

void BM_Floor_OneCommittedWriteTransaction(benchmark::State& state) {
  Store shop;
  auto touch = shop.db.prepare("UPDATE catalog_state SET products_id=products_id WHERE establishment_id=?1");
  touch.bind(1, store);
  for (auto _ : state) {
    sqlite::Transaction transaction(shop.db, sqlite::Transaction::Mode::Immediate);
    touch.run();
    touch.reset();
    transaction.commit();
  }
}
BENCHMARK(BM_Floor_OneCommittedWriteTransaction)->Unit(benchmark::kMillisecond);

void BM_Apply500ProductsInPagesOf200_200_100(benchmark::State& state) {
  Store shop;
  const auto texts = pages();
  for (auto _ : state) {
    state.PauseTiming();
    shop.db.prepare("DELETE FROM products WHERE establishment_id=?1").bind_all(store).run();
    catalog::reset_products_cursor(shop.db, store);
    state.ResumeTiming();
    for (const auto& text : texts) {
      const auto page = catalog::check_catalog_page(catalog::kind_products, text);
      catalog::apply_product_reconciliation_page(shop.db, store, std::get<std::vector<catalog::ProductRow>>(page.rows));
    }
  }
  state.counters["products"] = static_cast<double>(*sqlite::query_int64(shop.db, "SELECT count(*) FROM products"));
}
BENCHMARK(BM_Apply500ProductsInPagesOf200_200_100)->Unit(benchmark::kMillisecond);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_Floor_OneCommittedWriteTransaction")
