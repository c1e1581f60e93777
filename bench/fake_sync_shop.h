#pragma once

// The shop of the sync run benchmarks against the loopback cloud: a bound store with its
// catalogue pulled and its administrator signed in, every queue empty, the account empty.

#include "engine/desktop_state.h"
#include "storage/establishment_storage.h"
#include "sync/sync_run.h"

#include "bench_shop.h"
#include "common/temp_dir.h"
#include "fakes/fake_shop.h"

namespace vexul::bench {

struct FakeSyncShop {
  testing::TempDir dir;
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  testing::FakeCloud cloud;
  testing::FakeShop shop{cloud};
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  std::string terminal;

  FakeSyncShop() {
    auto db = establishment_storage::open_establishment_database(legacy, store);
    terminal = bind_terminal(db);
    mark_catalogue_pulled(db, "2026-01-01T00:00:00.000Z");
    nlohmann::json permissions = {
        {"sales.read", true}, {"users.manage", true}, {"sellers.manage", true}, {"reports.read", true}};
    shop.account.set_access(
        {{"kind", "user"},
         {"id", operator_id},
         {"revision", 1},
         {"document", {{"name", "Ana"}, {"role", "admin"}, {"active", true}, {"permissions", permissions}}}});
    sign_in(state, true);
  }

  void run() { sync_run::open_sync_run(state, store, "token-da-ana", {}, cloud.settings()); }
};

}  // namespace vexul::bench
