// The catalogue refresh of a store of 50,000 products from the loopback cloud: terminal status,
// 250 product pages of 200 rows over real HTTPS, each page checked and applied in its own
// transaction, the completion stamp. Time per full pull, the peak resident memory of the process
// during the pull (the fake cloud shares the process, so the figure includes it) and how much
// the pull added to the resident memory it started from.
// Then the two pulls of a connection as the terminal runs them, the catalogue and the product
// administration records of the same 50,000 products (every second one following the store
// markup), over a store that holds both from the run before.
// The floor is the pull of an empty catalogue from the same fake: the status call, one empty
// page of each stream and the completion stamp.
// bench-deps: vexul_sync vexul_catalog vexul_access vexul_storage vexul_support vexul_fake_cloud

#include "storage/catalog_tables.h"
#include "storage/establishment_storage.h"
#include "sync/catalog_pull.h"
#include "sync/product_admin_pull.h"

#include "bench_main.h"
#include "common/temp_dir.h"
#include "fakes/fake_catalog.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace vexul;

constexpr const char* store = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";

// A line of /proc/self/status in MiB: "VmHWM" the high-water mark of resident memory since it
// was last reset, "VmRSS" the resident memory now.
double status_mib(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
  }
  return 0;
}
double peak_resident_mib() { return status_mib("VmHWM"); }
double resident_mib() { return status_mib("VmRSS"); }
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A store bound to this terminal and a cloud whose catalogue holds `products` products.
struct Shop {
  testing::TempDir dir;
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  std::filesystem::path file;
  testing::FakeCloud cloud;
  testing::FakeCatalog catalog{cloud};
  database_gate::DatabaseGate gate;
  local_session::SessionLock sessions;

  explicit Shop(int products) {
    {
      auto db = establishment_storage::open_establishment_database(legacy, store);
      db.prepare("INSERT INTO terminal_bindings(establishment_id,terminal_id,name) VALUES(?1,?2,'Caixa')")
          .bind_all(store, catalog::read_installation_id(db))
          .run();
      db.prepare("INSERT INTO catalog_state(establishment_id) VALUES(?1)").bind_all(store).run();
    }
    file = establishment_storage::resolve_establishment_database(legacy, store);
    for (int n = 1; n <= products; ++n) {
      auto row =
          testing::fake_product(n, "Produto " + std::to_string(n) + " Marca " + std::to_string(n % 97), 100 + n % 9000);
      row["supplier_code"] = "F-" + std::to_string(n % 900);
      row["storage_location"] = "Corredor " + std::to_string(n % 40);
      catalog.add_product(std::move(row));
      auto record = testing::fake_admin_record(store, n, "Produto " + std::to_string(n));
      record["use_store_markup"] = n % 2 == 0;
      catalog.admin.put(std::move(record));
    }
  }

  void pull() {
    const auto connection = cloud_rpc::open_cloud_connection(cloud.settings(), "token-da-conta");
    catalog_pull::pull_catalog(file, gate, sessions, store, connection, std::nullopt, {});
  }

  void pull_admin() {
    const auto connection = cloud_rpc::open_cloud_connection(cloud.settings(), "token-da-conta");
    product_admin_pull::pull_product_admin_pages(file, gate, sessions, store, connection, 0, {});
  }
};

void BM_Floor_EmptyCataloguePull(benchmark::State& state) {
  Shop shop(0);
  for (auto _ : state) shop.pull();
}
BENCHMARK(BM_Floor_EmptyCataloguePull)->Unit(benchmark::kMillisecond);

void BM_FullPullOf50000Products(benchmark::State& state) {
  Shop shop(50'000);
  double peak = 0;
  double added = 0;
  for (auto _ : state) {
    reset_peak_resident();
    const double before = resident_mib();
    shop.pull();
    const double after = peak_resident_mib();
    peak = std::max(peak, after);
    added = std::max(added, after - before);
  }
  // The whole process (the fake cloud's 50,000 rows included), and what the pull added to it.
  state.counters["peak_rss_mib"] = peak;
  state.counters["pull_added_rss_mib"] = added;
  state.counters["pages"] =
      static_cast<double>(shop.catalog.page_calls("products")) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FullPullOf50000Products)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_ConnectPullsOf50000Products(benchmark::State& state) {
  Shop shop(50'000);
  shop.pull();
  shop.pull_admin();
  for (auto _ : state) {
    shop.pull();
    shop.pull_admin();
  }
}
BENCHMARK(BM_ConnectPullsOf50000Products)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_Floor_EmptyCataloguePull")
