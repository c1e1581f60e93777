// Opening an already-migrated establishment database the way every command call does: resolve
// the store's file, open it, check the version, ensure the every-open tables and the identity,
// then close it when the call ends.
// bench-deps: vexul_storage

#include "common/temp_dir.h"
#include "storage/establishment_storage.h"
#include "storage/local_store.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace vexul;

constexpr const char* store = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

struct DataFolder {
  testing::TempDir dir;
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  std::filesystem::path store_file;
  DataFolder() {
    local_store::open_local_store(legacy);
    store_file = establishment_storage::resolve_establishment_database(legacy, store);
    local_store::open_local_store(store_file);
  }
};

// The whole per-command open: the bindings of the legacy file (one read-only connection), then the
// store's file opened once read-write, its bindings checked on that connection before it is
// migrated. Two schema loads at most.
void BM_OpenEstablishmentDatabase(benchmark::State& state) {
  DataFolder folder;
  for (auto _ : state) {
    auto db = establishment_storage::open_establishment_database(folder.legacy, store);
    benchmark::DoNotOptimize(db.handle());
  }
}
BENCHMARK(BM_OpenEstablishmentDatabase)->Unit(benchmark::kMicrosecond);

// The read-write open alone, on a path already resolved (rollback journal, SQLite's default).
void BM_OpenLocalStore(benchmark::State& state) {
  DataFolder folder;
  for (auto _ : state) {
    auto db = local_store::open_local_store(folder.store_file, true);
    benchmark::DoNotOptimize(db.handle());
  }
}
BENCHMARK(BM_OpenLocalStore)->Unit(benchmark::kMicrosecond);

// The same open of a file kept in WAL mode with synchronous=FULL, to weigh the journal choice.
void BM_OpenLocalStoreWal(benchmark::State& state) {
  DataFolder folder;
  { local_store::open_local_store(folder.store_file).exec("PRAGMA journal_mode = WAL"); }
  for (auto _ : state) {
    auto db = local_store::open_local_store(folder.store_file, true);
    db.exec("PRAGMA synchronous = FULL");
    benchmark::DoNotOptimize(db.handle());
  }
}
BENCHMARK(BM_OpenLocalStoreWal)->Unit(benchmark::kMicrosecond);

// What SQLite alone spends reading the version-34 schema on a new connection: the floor under
// every open above.
void BM_SchemaLoad(benchmark::State& state) {
  DataFolder folder;
  for (auto _ : state) {
    auto db = sqlite::Connection::open(folder.store_file, SQLITE_OPEN_READONLY);
    benchmark::DoNotOptimize(sqlite::query_int64(db, "SELECT count(*) FROM sqlite_master"));
  }
}
BENCHMARK(BM_SchemaLoad)->Unit(benchmark::kMicrosecond);

// The per-command open and one schema load taken in turns, each iteration timing both, so a busy
// machine slows both alike; `ratio` is the median of the per-iteration ratios.
void BM_OpenAgainstSchemaLoadInTurns(benchmark::State& state) {
  DataFolder folder;
  std::vector<double> ratios;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      auto db = sqlite::Connection::open(folder.store_file, SQLITE_OPEN_READONLY);
      benchmark::DoNotOptimize(sqlite::query_int64(db, "SELECT count(*) FROM sqlite_master"));
    }
    const auto loaded = Clock::now();
    {
      auto db = establishment_storage::open_establishment_database(folder.legacy, store);
      benchmark::DoNotOptimize(db.handle());
    }
    const auto opened = Clock::now();
    const std::chrono::duration<double> load = loaded - start;
    const std::chrono::duration<double> open = opened - loaded;
    state.SetIterationTime(open.count());
    ratios.push_back(open.count() / load.count());
  }
  std::sort(ratios.begin(), ratios.end());
  if (!ratios.empty()) state.counters["ratio"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_OpenAgainstSchemaLoadInTurns)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_SchemaLoad");
