// A whole sync run with nothing to do against the loopback cloud over real HTTPS: a bound store
// with its catalogue pulled and its operator signed in, every queue empty, the account empty. The
// run opens its two cloud connections, checks the operator twice, refreshes the operator's access,
// runs the operational step twice, pulls heads, catalogue, snapshot, numbers and audit (one empty
// page each) and counts the summary. The floor is one remote procedure call on a new connection,
// the unit the run is made of.
// bench-deps: vexul_sync vexul_fake_cloud

#include "cloud/operator_status.h"
#include "engine/desktop_state.h"
#include "storage/catalog_tables.h"
#include "storage/establishment_storage.h"
#include "sync/sync_run.h"

#include "bench_main.h"
#include "bench_shop.h"
#include "common/temp_dir.h"
#include "fakes/fake_shop.h"

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

using namespace vexul;

using bench::operator_id;
using bench::store;

struct Shop {
  testing::TempDir dir;
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  testing::FakeCloud cloud;
  testing::FakeShop shop{cloud};
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);

  Shop() {
    auto db = establishment_storage::open_establishment_database(legacy, store);
    bench::bind_terminal(db);
    bench::mark_catalogue_pulled(db, "2026-01-01T00:00:00.000Z");
    nlohmann::json permissions = {
        {"sales.read", true}, {"users.manage", true}, {"sellers.manage", true}, {"reports.read", true}};
    shop.account.set_access(
        {{"kind", "user"},
         {"id", operator_id},
         {"revision", 1},
         {"document", {{"name", "Ana"}, {"role", "admin"}, {"active", true}, {"permissions", permissions}}}});
    bench::sign_in(state, true);
  }

  void run() { sync_run::open_sync_run(state, store, "token-da-ana", {}, cloud.settings()); }
};

void BM_Floor_OneRemoteCallOnANewConnection(benchmark::State& state) {
  Shop shop;
  for (auto _ : state) {
    const auto connection = cloud_rpc::open_cloud_connection(shop.cloud.settings(), "token-da-ana");
    benchmark::DoNotOptimize(operator_status::fetch_operator_status(connection, store));
  }
}
BENCHMARK(BM_Floor_OneRemoteCallOnANewConnection)->Unit(benchmark::kMillisecond);

void BM_WholeRunWithNothingToDo(benchmark::State& state) {
  Shop shop;
  shop.run();  // the first run writes the operator's record; every later one finds it in place
  shop.cloud.clear_requests();
  for (auto _ : state) shop.run();
  state.counters["calls"] = static_cast<double>(shop.cloud.request_count()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WholeRunWithNothingToDo)->Unit(benchmark::kMillisecond);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_Floor_OneRemoteCallOnANewConnection")
