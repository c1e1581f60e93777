// The catalogue refresh of a store of 50,000 products from the loopback cloud: terminal status,
// 250 product pages of 200 rows over real HTTPS, each page checked and applied in its own
// transaction, the completion stamp. Time per full pull, and the peak resident memory of the
// process during the pull (the fake cloud shares the process, so the figure includes it).
// The floor is the pull of an empty catalogue from the same fake: the status call, one empty
// page of each stream and the completion stamp.
// bench-deps: vexul_sync vexul_catalog vexul_access vexul_storage vexul_support vexul_fake_cloud

#include "catalog/catalog_tables.h"
#include "storage/establishment_storage.h"
#include "sync/catalog_pull.h"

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

// The high-water mark of resident memory, in MiB, since it was last reset.
double peak_resident_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}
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
    }
  }

  void pull() {
    const auto connection = cloud_rpc::open_cloud_connection(cloud.settings(), "token-da-conta");
    catalog_pull::pull_catalog(file, gate, sessions, store, connection, std::nullopt, {});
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
  for (auto _ : state) {
    reset_peak_resident();
    shop.pull();
    peak = std::max(peak, peak_resident_mib());
  }
  state.counters["peak_rss_mib"] = peak;
  state.counters["pages"] =
      static_cast<double>(shop.catalog.page_calls("products")) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FullPullOf50000Products)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_Floor_EmptyCataloguePull")
