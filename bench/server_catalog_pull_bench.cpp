// A whole sync run of a terminal against the shop's own cloud (vexul-cloud, the real executable,
// over a private PostgreSQL cluster) for a store of 50,000 products: the terminal is bound once by
// vexul-driver (`connect` and a first `sync_cycle`), then each run is a new driver process that
// unlocks it and runs one `sync_cycle`, which pulls the whole catalogue page by page (products are
// reconciled whole on every run) and every other stream. Time per process, its start included;
// beside it the time the server says it spent and its request count. The floor is the same run for
// the demonstration store of twenty products.
// bench-deps: vexul_server

#include "bench_main.h"
#include "common/driver.h"
#include "common/temp_dir.h"
#include "server_e2e/served_cloud.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <sstream>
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
    // In transactions of a few thousand: each new product takes the advisory lock of its waiting
    // stock, and PostgreSQL's lock table holds some 6,400 at its default size.
    constexpr int per_transaction = 2'000;
    for (int first = 1; first <= extra; first += per_transaction) {
      cloud.exec(
          "insert into public.products (establishment_id, id, internal_code, barcode, name, unit, price_cents,"
          " cost_cents, stock_milliunits)"
          " select $1::uuid, gen_random_uuid(), 'B' || lpad(i::text, 6, '0'), '7899' || lpad(i::text, 9, '0'),"
          " 'PRODUTO DE TESTE ' || i, 'un', 100 + i % 5000, 50 + i % 2500, 1000 * (i % 100)"
          " from generate_series($2::integer, $3::integer) as i",
          {cloud.store, std::to_string(first), std::to_string(std::min(extra, first + per_transaction - 1))});
    }
    token = cloud.sign_in(cloud.admin_email, cloud.admin_password);
  }

  testing::TempDir home;

  // One driver process over the terminal's data folder with these requests; every reply must
  // be a success.
  void drive(const std::vector<json>& requests) const {
    // run_driver's minute is too short a bound for a pull this size on a loaded machine.
    testing::ProcessOptions options;
    options.env = cloud.program_environment();
    options.env.emplace("LOCALAPPDATA", home.path().string());
    options.env.emplace("XDG_CONFIG_HOME", (home.path() / "roaming").string());
    options.timeout = std::chrono::minutes(10);
    for (const auto& line : requests) options.input += line.dump() + "\n";
    const auto process = testing::run_process(testing::driver_exe, {}, options);
    std::istringstream out(process.out);
    std::size_t replies = 0;
    for (std::string text; std::getline(out, text);) {
      const json line = json::parse(text, nullptr, false);
      if (line.contains("event")) continue;
      if (!line.contains("ok")) throw std::runtime_error("refused: " + text + "\n" + process.err.substr(0, 2000));
      ++replies;
    }
    if (replies != requests.size()) throw std::runtime_error("the driver ended early: " + process.err.substr(0, 2000));
  }

  // The terminal bound by the program itself, its first sync run done.
  void bind() const {
    std::filesystem::create_directories(home.path() / testing::identifier_folder);
    drive({testing::request("connect",
                            {{"store", cloud.store}, {"name", "Caixa"}, {"token", token}, {"secret", "codigo-1"}}),
           sync_cycle()});
  }
  json sync_cycle() const { return testing::request("sync_cycle", {{"store", cloud.store}, {"token", token}}); }

  // A new process unlocks the terminal and runs one whole sync: the catalogue's products are
  // pulled whole on every run (the terminal reconciles them), so this is the full pull.
  void sync_run() const {
    drive({testing::request("verify_offline_access", {{"store", cloud.store}, {"secret", "codigo-1"}}), sync_cycle()});
  }
};

// The time the server says it spent answering, summed from its log lines ("POST <path> 200 <n>ms"),
// and the number of requests: what of a run is the server's and what the program's.
std::pair<double, int> server_time(const std::string& log) {
  double total = 0;
  int requests = 0;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" POST /") == std::string::npos || !line.ends_with("ms")) continue;
    const auto space = line.rfind(' ');
    total += std::stod(line.substr(space + 1, line.size() - space - 3));
    ++requests;
  }
  return {total, requests};
}

void sync_runs(benchmark::State& state, int extra) {
  const Store store(extra);
  store.bind();
  const auto before = server_time(store.cloud.log());
  for (auto _ : state) store.sync_run();
  const auto after = server_time(store.cloud.log());
  state.counters["products"] = 20 + extra;
  state.counters["server_ms"] = (after.first - before.first) / static_cast<double>(state.iterations());
  state.counters["requests"] = (after.second - before.second) / static_cast<double>(state.iterations());
}

void BM_Floor_SyncRunOfTheDemonstrationStore(benchmark::State& state) { sync_runs(state, 0); }
BENCHMARK(BM_Floor_SyncRunOfTheDemonstrationStore)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SyncRunOfAStoreOf50000Products(benchmark::State& state) { sync_runs(state, large_catalogue - 20); }
BENCHMARK(BM_SyncRunOfAStoreOf50000Products)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_Floor_SyncRunOfTheDemonstrationStore")
