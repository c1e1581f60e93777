// A whole sync run with nothing to do against the loopback cloud over real HTTPS: a bound store
// with its catalogue pulled and its operator signed in, every queue empty, the account empty. The
// run opens its two cloud connections, checks the operator twice, refreshes the operator's access,
// runs the operational step twice, pulls heads, catalogue, snapshot, numbers and audit (one empty
// page each) and counts the summary. The floor is one remote procedure call on a new connection,
// the unit the run is made of.
// bench-deps: vexul_sync vexul_fake_cloud

#include "catalog/catalog_tables.h"
#include "engine/desktop_state.h"
#include "storage/establishment_storage.h"
#include "sync/operator_status.h"
#include "sync/sync_run.h"

#include "bench_main.h"
#include "common/temp_dir.h"
#include "fakes/fake_shop.h"

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

using namespace vexul;

constexpr const char* store = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
constexpr const char* operator_id = "11111111-1111-4111-8111-111111111111";

struct Shop {
  testing::TempDir dir;
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  testing::FakeCloud cloud;
  testing::FakeShop shop{cloud};
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);

  Shop() {
    auto db = establishment_storage::open_establishment_database(legacy, store);
    db.prepare("INSERT INTO terminal_bindings(establishment_id,terminal_id,name) VALUES(?1,?2,'Caixa')")
        .bind_all(store, catalog::read_installation_id(db))
        .run();
    db.prepare("INSERT INTO catalog_state(establishment_id,last_completed_at) VALUES(?1,'2026-01-01T00:00:00.000Z')")
        .bind_all(store)
        .run();
    nlohmann::json permissions = {
        {"sales.read", true}, {"users.manage", true}, {"sellers.manage", true}, {"reports.read", true}};
    shop.account.set_access(
        {{"kind", "user"},
         {"id", operator_id},
         {"revision", 1},
         {"document", {{"name", "Ana"}, {"role", "admin"}, {"active", true}, {"permissions", permissions}}}});
    state.session_state->with_lock("x", [](local_session::SessionState& s) {
      return local_session::install_local_session(s, store, "Loja", operator_id, true);
    });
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
