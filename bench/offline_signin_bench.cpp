// bench-deps: vexul_engine_frame vexul_access vexul_storage vexul_platform vexul_support
//
// One offline sign-in as the counter sees it: database gate, opening the store's database,
// login resolution, the Argon2id verification of the account password (19 MiB, two passes), the
// standing check and the session install.

#include "access/local_session.h"
#include "access/offline_access.h"
#include "access/offline_signin.h"
#include "access/terminal_queries.h"
#include "engine/engine_frame.h"
#include "platform/clock.h"
#include "storage/establishment_storage.h"

#include "common/temp_dir.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using namespace vexul;

constexpr const char* store = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
constexpr const char* operator_id = "11111111-1111-4111-8111-111111111111";

void prepare(const std::filesystem::path& legacy) {
  auto db = establishment_storage::open_establishment_database(legacy, store);
  const std::string terminal = terminal_queries::read_installation_id(db);
  db.prepare("INSERT INTO terminal_bindings(establishment_id,terminal_id,name) VALUES(?1,?2,'Caixa')")
      .bind_all(store, terminal)
      .run();
  db.prepare("INSERT INTO catalog_state(establishment_id,last_completed_at) VALUES(?1,'2026-12-01T10:00:00.000Z')")
      .bind_all(store)
      .run();
  const nlohmann::json user = {{"name", "Ana"},
                               {"login", "caixa.ana"},
                               {"role", "operator"},
                               {"active", true},
                               {"permissions", {{"sales.read", true}}}};
  db.prepare("INSERT INTO operational_records VALUES(?1,'user',?2,1,?3)")
      .bind_all(store, operator_id, user.dump())
      .run();
  db.prepare("INSERT INTO operational_policy_state VALUES(?1,?2,?3)")
      .bind_all(store, operator_id, clock::unix_seconds_now())
      .run();
  offline_access::save_operator_offline_password(db, store, operator_id, "ana@loja.com", "senha-da-ana");
}

void BM_OfflineSignIn(benchmark::State& state) {
  testing::TempDir dir;
  const auto legacy = dir / "vexul.sqlite3";
  prepare(legacy);
  const auto desktop = desktop_state::make_desktop_state(legacy, nullptr);
  for (auto _ : state) {
    auto session =
        engine_frame::in_store(desktop, store, {.guard = false, .transaction = false}, [&](engine_frame::Frame& frame) {
          return offline_signin::open_operator_offline(frame.db(), *desktop.session_state, store, "ana@loja.com",
                                                       "senha-da-ana");
        });
    benchmark::DoNotOptimize(session);
  }
}
BENCHMARK(BM_OfflineSignIn)->Unit(benchmark::kMillisecond);

void BM_VerifierOnly(benchmark::State& state) {
  const std::string verifier = offline_access::make_verifier("senha-da-ana");
  for (auto _ : state) benchmark::DoNotOptimize(offline_access::verifier_matches(verifier, "senha-da-ana"));
}
BENCHMARK(BM_VerifierOnly)->Unit(benchmark::kMillisecond);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_VerifierOnly");
