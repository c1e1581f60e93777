// A whole sync run with nothing to do against the shop's own cloud (vexul-cloud, the real
// executable, over a private PostgreSQL cluster) beside the same run against the loopback fake
// cloud, its floor: the fake answers from memory, so the difference is what the server and its
// database add. The server's store has the demonstration catalogue pulled and its terminal bound by
// the program itself (vexul-driver's `connect` and one `sync_cycle`); the fake's shop is the one of
// sync_run_bench. Then each remote procedure of the run on its own, on one warm connection, against
// both: the requests are the ones the run sent to the fake, aimed at the server's store and terminal.
// bench-deps: vexul_sync vexul_fake_cloud vexul_server vexul_app

#include "cloud/cloud_rpc.h"
#include "engine/desktop_state.h"
#include "storage/establishment_storage.h"
#include "sync/sync_run.h"

#include "bench_main.h"
#include "bench_shop.h"
#include "common/driver.h"
#include "common/temp_dir.h"
#include "fake_sync_shop.h"
#include "server_e2e/served_cloud.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <set>
#include <stdexcept>

namespace {

using namespace vexul;
using nlohmann::json;

// The floor's shop; its first run writes the operator's record, every later one finds it in place.
struct FakeRoad : bench::FakeSyncShop {
  FakeRoad() { run(); }
};

struct ServerRoad {
  server_e2e::ServedCloud cloud;
  testing::TempDir home;
  std::filesystem::path legacy = home.path() / testing::identifier_folder / "vexul.sqlite3";
  std::string token;
  std::string terminal;
  std::unique_ptr<desktop_state::DesktopState> state;

  ServerRoad() {
    std::filesystem::create_directories(legacy.parent_path());
    cloud.exec("select vexul_private.seed_demo_catalog($1::uuid)", {cloud.store});
    token = cloud.sign_in(cloud.admin_email, cloud.admin_password);
    const auto bound = testing::run_driver(
        home.path(),
        {testing::request("connect",
                          {{"store", cloud.store}, {"name", "Caixa 1"}, {"token", token}, {"secret", "codigo-1"}}),
         testing::request("sync_cycle", {{"store", cloud.store}, {"token", token}})},
        cloud.program_environment());
    const auto replies = bound.replies();
    if (replies.size() != 2 || !replies[0].contains("ok") || !replies[1].contains("ok")) {
      throw std::runtime_error("the terminal could not be bound: " + bound.process.out + bound.process.err);
    }
    terminal =
        cloud.column("select id::text from public.terminals where establishment_id = $1::uuid", {cloud.store}).at(0);
    state = std::make_unique<desktop_state::DesktopState>(desktop_state::make_desktop_state(legacy, nullptr));
    state->session_state->with_lock("bench", [&](local_session::SessionState& s) {
      return local_session::install_local_session(s, cloud.store, "Loja E2E", cloud.admin_id, true);
    });
    run();
  }
  cloud_settings::CloudSettings settings() const {
    return {cloud.url, cloud.key, testing::read_text_file(cloud.trust.string()), cloud.url};
  }
  void run() { sync_run::open_sync_run(*state, cloud.store, token, {}, settings()); }
};

FakeRoad& fake_road() {
  static FakeRoad road;
  return road;
}
ServerRoad& server_road() {
  static ServerRoad road;
  return road;
}

void BM_Floor_FakeWholeRunWithNothingToDo(benchmark::State& state) {
  auto& road = fake_road();
  for (auto _ : state) road.run();
}
BENCHMARK(BM_Floor_FakeWholeRunWithNothingToDo)->Unit(benchmark::kMillisecond);

void BM_ServerWholeRunWithNothingToDo(benchmark::State& state) {
  auto& road = server_road();
  for (auto _ : state) road.run();
}
BENCHMARK(BM_ServerWholeRunWithNothingToDo)->Unit(benchmark::kMillisecond);

// Every occurrence of `from` in `text` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// One benchmark per remote procedure of the fake's run, against each side.
void register_calls() {
  auto& fake = fake_road();
  fake.cloud.clear_requests();
  fake.run();
  std::set<std::string> seen;
  for (const auto& request : fake.cloud.requests()) {
    const std::string prefix = "/rest/v1/rpc/";
    if (request.path.rfind(prefix, 0) != 0) continue;
    const std::string name = request.path.substr(prefix.size());
    if (!seen.insert(name).second) continue;
    const json body = request.json_body();
    benchmark::RegisterBenchmark(("BM_Call_Fake_" + name).c_str(), [name, body](benchmark::State& state) {
      auto& road = fake_road();
      const auto connection = cloud_rpc::open_cloud_connection(road.cloud.settings(), "token-da-ana");
      for (auto _ : state) benchmark::DoNotOptimize(cloud_rpc::call_cloud_rpc(connection, name, body));
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Call_Server_" + name).c_str(), [name, body](benchmark::State& state) {
      auto& road = server_road();
      const auto& fake_side = fake_road();
      const json aimed = json::parse(
          replaced(replaced(replaced(body.dump(), bench::store, road.cloud.store), fake_side.terminal, road.terminal),
                   bench::operator_id, road.cloud.admin_id));
      const auto connection = cloud_rpc::open_cloud_connection(road.settings(), road.token);
      // A refusal would time the wrong thing: the request must be one the server answers.
      if (!std::holds_alternative<json>(cloud_rpc::call_cloud_rpc(connection, name, aimed))) {
        state.SkipWithError(("the server refused " + aimed.dump()).c_str());
        return;
      }
      for (auto _ : state) {
        const auto answer = cloud_rpc::call_cloud_rpc(connection, name, aimed);
        benchmark::DoNotOptimize(answer);
      }
    })->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_calls();
  return vexul::bench::run_with_floor(argc, argv, "BM_Floor_FakeWholeRunWithNothingToDo");
}
