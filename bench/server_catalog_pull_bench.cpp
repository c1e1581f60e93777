// The first sync run of a new terminal against the shop's own cloud (vexul-cloud, the real
// executable, over a private PostgreSQL cluster) for a store of 50,000 products: vexul-driver over
// a fresh data folder binds the terminal (`connect`) and runs one whole `sync_cycle`, which pulls
// the whole catalogue, page by page, and every other stream. Time per whole process, its start
// included. The floor is the same first run for the demonstration store of twenty products.
// bench-deps: vexul_server

#include "bench_main.h"
#include "common/driver.h"
#include "common/temp_dir.h"
#include "server_e2e/served_cloud.h"

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

using namespace vexul;
using nlohmann::json;

constexpr int large_catalogue = 50'000;

// A store of the server with the demonstration catalogue and `extra` more products.
struct Store {
  server_e2e::ServedCloud cloud;
  std::string token;

  explicit Store(int extra) {
    cloud.exec("select vexul_private.seed_demo_catalog($1::uuid)", {cloud.store});
    cloud.exec(
        "insert into public.products (establishment_id, id, internal_code, barcode, name, unit, price_cents,"
        " cost_cents, stock_milliunits)"
        " select $1::uuid, gen_random_uuid(), 'B' || lpad(i::text, 6, '0'), '7899' || lpad(i::text, 9, '0'),"
        " 'PRODUTO DE TESTE ' || i, 'un', 100 + i % 5000, 50 + i % 2500, 1000 * (i % 100)"
        " from generate_series(1, $2::integer) as i",
        {cloud.store, std::to_string(extra)});
    token = cloud.sign_in(cloud.admin_email, cloud.admin_password);
  }

  // Binds a new terminal and runs the first sync; answers the number of products it pulled.
  void first_run() const {
    testing::TempDir home;
    std::filesystem::create_directories(home.path() / testing::identifier_folder);
    const auto run = testing::run_driver(
        home.path(),
        {testing::request("connect",
                          {{"store", cloud.store}, {"name", "Caixa"}, {"token", token}, {"secret", "codigo-1"}}),
         testing::request("sync_cycle", {{"store", cloud.store}, {"token", token}})},
        cloud.program_environment());
    const auto replies = run.replies();
    if (replies.size() != 2 || replies[0] != testing::ok(true) || !replies[1].contains("ok")) {
      throw std::runtime_error("the first run failed: " + run.process.out + run.process.err);
    }
  }
};

void first_runs(benchmark::State& state, int extra) {
  const Store store(extra);
  for (auto _ : state) store.first_run();
  state.counters["products"] = 20 + extra;
}

void BM_Floor_FirstRunOfTheDemonstrationStore(benchmark::State& state) { first_runs(state, 0); }
BENCHMARK(BM_Floor_FirstRunOfTheDemonstrationStore)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FirstRunOfAStoreOf50000Products(benchmark::State& state) { first_runs(state, large_catalogue - 20); }
BENCHMARK(BM_FirstRunOfAStoreOf50000Products)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_Floor_FirstRunOfTheDemonstrationStore")
