// bench-deps: vexul_engine vexul_access vexul_storage vexul_platform vexul_support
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
#include "bench_shop.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using namespace vexul;

using bench::operator_id;
using bench::store;

void prepare(const std::filesystem::path& legacy) {
  auto db = establishment_storage::open_establishment_database(legacy, store);
  bench::bind_terminal(db);
  bench::mark_catalogue_pulled(db);
  bench::add_operator(db, {{"sales.read", true}}, "caixa.ana");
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
