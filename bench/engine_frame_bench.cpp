// The engine frame's own cost and its fairness:
// - one empty body in the frame (gate, store open, guard, permission, BEGIN/COMMIT), directly and
//   as a whole command through the dispatcher on the headless backend;
// - the longest time a command on the window thread waits for the gate while a pool task applies
//   long work one unit (a page of 200 rows) at a time, taking the gate once per unit.
// The floor is one schema load of the same store file.
// bench-deps: vexul_app vexul_desktop_headless

#include "access/terminal_queries.h"
#include "app/command_dispatcher.h"
#include "config/generated_context.h"
#include "desktop/headless/headless_backend.h"
#include "engine/engine_frame.h"
#include "platform/clock.h"
#include "storage/establishment_storage.h"

#include "bench_main.h"
#include "bench_shop.h"
#include "common/temp_dir.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace vexul;
using Clock = std::chrono::steady_clock;

using bench::operator_id;
using bench::store;

// A bound store with a synced catalogue, an operator allowed to read sales, and that operator
// signed in.
struct SignedIn {
  testing::TempDir dir;
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);

  SignedIn() {
    auto db = establishment_storage::open_establishment_database(legacy, store);
    bench::bind_terminal(db);
    bench::mark_catalogue_pulled(db);
    bench::add_operator(db, {{"sales.read", true}});
    db.exec("CREATE TABLE IF NOT EXISTS bench_rows(id INTEGER PRIMARY KEY, page INTEGER, body TEXT)");
    db.exec("CREATE INDEX IF NOT EXISTS bench_rows_page ON bench_rows(page)");
    bench::sign_in(state);
  }
  std::filesystem::path store_file() const { return dir / "establishments" / store / "vexul.sqlite3"; }
};

void BM_SchemaLoad(benchmark::State& state) {
  SignedIn shop;
  for (auto _ : state) {
    auto db = sqlite::Connection::open(shop.store_file(), SQLITE_OPEN_READONLY);
    benchmark::DoNotOptimize(sqlite::query_int64(db, "SELECT count(*) FROM sqlite_master"));
  }
}
BENCHMARK(BM_SchemaLoad)->Unit(benchmark::kMicrosecond);

void BM_EmptyBodyInTheFrame(benchmark::State& state) {
  SignedIn shop;
  for (auto _ : state) {
    engine_frame::in_store(shop.state, store, {.permission = "sales.read"}, [](engine_frame::Frame&) {});
  }
}
BENCHMARK(BM_EmptyBodyInTheFrame)->Unit(benchmark::kMicrosecond);

// `local_session` from the page to the answer: permission-free dispatch, origin check, the gate,
// the session's store opened and its standing read.
void BM_LocalSessionCommandEndToEnd(benchmark::State& state) {
  SignedIn shop;
  auto backend = std::make_shared<desktop::headless::HeadlessBackend>();
  desktop::Builder builder;
  builder.command_handler(command_dispatcher::command_dispatcher);
  auto app = builder.build(generated_context::generated_context_for_run(), backend);
  app->manage(std::make_shared<desktop_state::DesktopState>(shop.state));
  app->run();
  for (auto _ : state) {
    auto reply =
        backend->invoke_and_wait("main", "app://localhost/desktop.html", "local_session", nlohmann::json::object());
    if (!reply.ok) state.SkipWithError(reply.text.c_str());
  }
}
BENCHMARK(BM_LocalSessionCommandEndToEnd)->Unit(benchmark::kMicrosecond);

// One unit of long work: a page of 200 rows written in the frame. `in_unit`, when given, is true
// while the body runs, so the gate is held whenever it reads true.
void apply_page(SignedIn& shop, int page, std::atomic<bool>* in_unit = nullptr) {
  engine_frame::in_store(shop.state, store, {}, [&](engine_frame::Frame& frame) {
    if (in_unit) *in_unit = true;
    auto insert = frame.db().prepare("INSERT INTO bench_rows(page, body) VALUES(?1, ?2)");
    for (int row = 0; row < 200; ++row) {
      insert.bind_all(page, std::string(200, static_cast<char>('a' + row % 26)));
      insert.run();
      insert.reset();
    }
    if (in_unit) *in_unit = false;
  });
}

void BM_OnePageUnit(benchmark::State& state) {
  SignedIn shop;
  int page = 0;
  for (auto _ : state) apply_page(shop, page++);
}
BENCHMARK(BM_OnePageUnit)->Unit(benchmark::kMicrosecond);

// The wait of a window-thread command for the gate while the long task runs: each command asks
// only once the long task is inside a unit, holding the gate, so every measured wait is one behind
// long work. The reported time is the wait, and `longest_wait_ms` the worst one seen.
void BM_CommandWaitBehindLongWork(benchmark::State& state) {
  SignedIn shop;
  std::atomic<bool> stop{false};
  std::atomic<bool> in_unit{false};
  std::thread long_task([&] {
    for (int page = 0; !stop; ++page) apply_page(shop, page, &in_unit);
  });
  double longest = 0;
  for (auto _ : state) {
    while (!in_unit) std::this_thread::yield();
    const auto asked = Clock::now();
    engine_frame::with_gate(shop.state, [&] {
      const std::chrono::duration<double> waited = Clock::now() - asked;
      state.SetIterationTime(waited.count());
      longest = std::max(longest, waited.count());
    });
  }
  stop = true;
  long_task.join();
  state.counters["longest_wait_ms"] = longest * 1000.0;
}
BENCHMARK(BM_CommandWaitBehindLongWork)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_SchemaLoad");
