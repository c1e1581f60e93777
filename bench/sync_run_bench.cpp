// A whole sync run with nothing to do against the loopback cloud over real HTTPS: a bound store
// with its catalogue pulled and its operator signed in, every queue empty, the account empty. The
// run opens its two cloud connections, checks the operator twice, refreshes the operator's access,
// runs the operational step twice, pulls heads, catalogue, snapshot, numbers and audit (one empty
// page each) and counts the summary. Beside it, twenty pushes of a PDV operation's size one after
// the other, as a run with queued work sends them: on the run's one connection, and each on a new
// connection (what a fresh connection per push would cost). The floor is one remote procedure call
// on a new connection, the unit the run is made of.
// bench-deps: vexul_sync vexul_fake_cloud

#include "cloud/cloud_rpc.h"
#include "cloud/operator_status.h"

#include "bench_main.h"
#include "fake_sync_shop.h"

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

using namespace vexul;

using bench::store;

using Shop = bench::FakeSyncShop;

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

constexpr int pushes = 20;

// A push body of the size of a sale's PDV operation event (about 2 KB).
nlohmann::json push_body(int n) {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 6; ++i) {
    items.push_back({{"id", "1e000000-0000-4000-8000-00000000000" + std::to_string(i)},
                     {"product_id", "0a000001-0000-4000-8000-000000000001"},
                     {"quantity_milliunits", 1000},
                     {"unit_price_cents", 1990},
                     {"discount_cents", 0},
                     {"name", "PARAFUSO SEXTAVADO 8MM"}});
  }
  return {{"_store", store},
          {"_event",
           {{"operation_id",
             "5a1e0000-0000-4000-8000-" + std::string(12 - std::to_string(n).size(), '0') + std::to_string(n)},
            {"action", "sale"},
            {"document", {{"items", items}, {"total_cents", 11'940}}}}}};
}

void answer_pushes(testing::FakeCloud& cloud) {
  cloud.on_rpc("sync_pdv_operation_zip23", [](const testing::RecordedRequest&) {
    return testing::FakeReply::json({{"status", "accepted"}});
  });
}

void BM_TwentyPushesOnTheRunsConnection(benchmark::State& state) {
  Shop shop;
  answer_pushes(shop.cloud);
  for (auto _ : state) {
    const auto connection = cloud_rpc::open_cloud_connection(shop.cloud.settings(), "token-da-ana");
    for (int n = 0; n < pushes; ++n) {
      benchmark::DoNotOptimize(cloud_rpc::call_cloud_rpc(connection, "sync_pdv_operation_zip23", push_body(n)));
    }
  }
}
BENCHMARK(BM_TwentyPushesOnTheRunsConnection)->Unit(benchmark::kMillisecond);

void BM_TwentyPushesEachOnANewConnection(benchmark::State& state) {
  Shop shop;
  answer_pushes(shop.cloud);
  for (auto _ : state) {
    for (int n = 0; n < pushes; ++n) {
      const auto connection = cloud_rpc::open_cloud_connection(shop.cloud.settings(), "token-da-ana");
      benchmark::DoNotOptimize(cloud_rpc::call_cloud_rpc(connection, "sync_pdv_operation_zip23", push_body(n)));
    }
  }
}
BENCHMARK(BM_TwentyPushesEachOnANewConnection)->Unit(benchmark::kMillisecond);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_Floor_OneRemoteCallOnANewConnection")
