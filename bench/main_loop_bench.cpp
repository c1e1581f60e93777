// The windows' loop while a long store command runs: a GLib main loop on the main thread with a
// heartbeat every 5 ms, which also runs the headless backend's main queue (every millisecond, as
// the web view's messages and the framework's posts would come), and the real assembly (setup,
// permission set, dispatcher, command functions, engine frame) answering `sale_history` from the
// main window on a shop of VEXUL_HEARTBEAT_SALES sales (20,000 unless set; two items and a cash
// payment each). Each repetition first runs the loop 300 ms with no command, the floor, then sends
// the command from inside the loop and runs it until the answer is back; the gaps between two
// heartbeats give the longest block of the loop and its 95th percentile, as ratios to the floor's.
// Meanwhile a short command without the store and one with it are sent every 50 ms; their longest
// wait from the moment each was due to its answer is `plain_cmd_max_ms` / `store_cmd_max_ms` (the
// store's waits for the long read before it, which keeps the order the page sent them in).
// - `...OffTheLoop`: the program as it is, the store command on the command order's worker;
// - `...OnTheLoop`: the same assembly but for its command handler, which runs every command on
//   the main thread as the program did before, for the figure of what the loop then waited.
// VEXUL_HEARTBEAT_TRACE=1 writes each gap over 9 ms, and when the long answer came, to stderr.
// The time each case reports is its longest gap, so the ratios printed at the end are to the
// floor's longest gap.
// bench-deps: vexul_app vexul_desktop_headless PkgConfig::webkit

#include "app/command_dispatcher.h"
#include "app/context_thread.h"
#include "app/setup_hook.h"
#include "config/permission_set.h"
#include "desktop/headless/headless_backend.h"
#include "engine/desktop_state.h"
#include "storage/establishment_storage.h"
#include "updates/desktop_updater.h"

#include "bench_main.h"
#include "bench_shop.h"
#include "common/temp_dir.h"
#include "reports_shop.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vexul;
using Clock = std::chrono::steady_clock;
using bench::store;

constexpr const char* page = "app://localhost/desktop.html";

int history_sales() {
  const char* given = std::getenv("VEXUL_HEARTBEAT_SALES");
  return given ? std::max(1, std::atoi(given)) : 20'000;
}

// The store in the program's data folder under `dir`, with its history, and an operator who may
// read the sales.
struct Shop {
  testing::TempDir dir;
  Shop() {
    const auto legacy = bench::data_folder_in(dir.path()) / "vexul.sqlite3";
    auto db = establishment_storage::open_establishment_database(legacy, store);
    const std::string terminal = bench::bind_terminal(db);
    bench::mark_catalogue_pulled(db);
    bench::add_operator(db, {{"sales.read", true}, {"reports.read", true}});
    sqlite::Transaction transaction(db);
    bench::ReportHistory size;
    size.sales = history_sales();
    size.products = 2'000;
    size.customers = 200;
    bench::add_report_history(db, terminal, bench::operator_id, size, [](int s) {
      char at[32];
      std::snprintf(at, sizeof at, "2026-%02d-%02dT%02d:%02d:00.000Z", 1 + s % 12, 1 + s % 28, s % 24, s % 60);
      return std::string(at);
    });
    transaction.commit();
  }
};

Shop& shop() {
  static Shop made;
  return made;
}

// Every command on the main thread, inside the page's call, as the dispatcher ran sync commands.
bool on_the_loop(desktop::CommandCall call) {
  const auto* command = command_table::find(call.command());
  if (command == nullptr) return false;
  command_dispatcher::run_command(*command, *command_registration::find(command->name), call, 0);
  return true;
}

// The program started on the shop's data folder, its operator signed in.
struct Program {
  std::shared_ptr<desktop::headless::HeadlessBackend> backend = std::make_shared<desktop::headless::HeadlessBackend>();
  std::shared_ptr<desktop::Application> app;

  explicit Program(desktop::CommandHandler handler) {
    ::setenv("LOCALAPPDATA", shop().dir.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (shop().dir.path() / "roaming").c_str(), 1);
    desktop::Builder builder;
    builder.command_handler(std::move(handler))
        .permission_check([](const desktop::PermissionRequest& request) {
          return permission_set::check(request.window_label, request.page_url, request.command);
        })
        .setup(setup_hook::setup_hook);
    app = builder.build(context_thread::build_context(generated_context::generated_context_for_run), backend);
    app->manage(std::make_shared<desktop_updater::UpdateDownload>());
    if (app->run() != 0) throw std::runtime_error("the application did not start");
    backend->run_until_idle();
    bench::sign_in(*app->try_state<desktop_state::DesktopState>());
    backend->open_page("main", page);
    backend->take_events();
  }
  ~Program() {
    backend->run_until_idle();
    app.reset();
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
};

struct Gaps {
  double max_ms = 0;
  double p95_ms = 0;
  double run_ms = 0;
};

// Runs a main loop on this thread with the heartbeat and the backend's queue until `turn` answers
// true; `turn` runs after each run of the queue, the first time at the loop's first turn.
template <class Turn>
Gaps heartbeat(desktop::headless::HeadlessBackend& backend, Turn turn) {
  struct Loop {
    desktop::headless::HeadlessBackend* backend = nullptr;
    Turn* turn = nullptr;
    GMainLoop* loop = nullptr;
    Clock::time_point first;
    Clock::time_point last;
    std::vector<double> gaps;
  };
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Loop state;
  state.backend = &backend;
  state.turn = &turn;
  state.loop = g_main_loop_new(context, FALSE);
  state.first = state.last = Clock::now();

  GSource* beat = g_timeout_source_new(5);
  g_source_set_callback(
      beat,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Loop*>(data);
        const auto now = Clock::now();
        s->gaps.push_back(std::chrono::duration<double, std::milli>(now - s->last).count());
        if (std::getenv("VEXUL_HEARTBEAT_TRACE") && s->gaps.back() > 9)
          std::fprintf(stderr, "gap %.1f ms at %.1f ms\n", s->gaps.back(),
                       std::chrono::duration<double, std::milli>(now - s->first).count());
        s->last = now;
        return G_SOURCE_CONTINUE;
      },
      &state, nullptr);
  g_source_attach(beat, context);

  GSource* queue = g_timeout_source_new(1);
  g_source_set_callback(
      queue,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Loop*>(data);
        s->backend->pump();
        if ((*s->turn)()) g_main_loop_quit(s->loop);
        return G_SOURCE_CONTINUE;
      },
      &state, nullptr);
  g_source_attach(queue, context);

  g_main_loop_run(state.loop);
  const auto ended = Clock::now();
  g_source_destroy(beat);
  g_source_destroy(queue);
  g_source_unref(beat);
  g_source_unref(queue);
  g_main_loop_unref(state.loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  // The time since the last heartbeat is a gap too: a block at the end would otherwise not show.
  state.gaps.push_back(std::chrono::duration<double, std::milli>(ended - state.last).count());
  std::sort(state.gaps.begin(), state.gaps.end());
  Gaps out;
  out.max_ms = state.gaps.back();
  out.p95_ms = state.gaps[std::min(state.gaps.size() - 1, state.gaps.size() * 95 / 100)];
  out.run_ms = std::chrono::duration<double, std::milli>(ended - state.first).count();
  return out;
}

Gaps idle_loop(desktop::headless::HeadlessBackend& backend, std::chrono::milliseconds length) {
  const auto until = Clock::now() + length;
  return heartbeat(backend, [&] { return Clock::now() >= until; });
}

// A short command the page sends every 50 ms while the long one runs, from the moment it was due
// to its answer: the longest of its waits.
struct Probe {
  explicit Probe(const char* command)
      : message(nlohmann::json{{"cmd", command}, {"args", nlohmann::json::object()}}.dump()) {}
  std::string message;
  struct Sent {
    Clock::time_point due;
    std::shared_ptr<const desktop::headless::Reply> reply;
  };
  std::vector<Sent> waiting;
  Clock::time_point next_due;
  double longest_ms = 0;

  // At each turn of the loop: the answers that came are timed, and those due before `until` (the
  // long command's answer) are sent; one due while the loop was held is sent late, as the page's
  // message would be taken late.
  void turn(desktop::headless::HeadlessBackend& backend, Clock::time_point until) {
    const auto now = Clock::now();
    std::erase_if(waiting, [&](const Sent& sent) {
      if (!sent.reply->answered) return false;
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(now - sent.due).count());
      return true;
    });
    while (next_due <= now && next_due < until) {
      waiting.push_back({next_due, backend.invoke_message("main", page, message)});
      next_due += std::chrono::milliseconds(50);
    }
  }
};

// The floor, then the command sent from inside the loop and run until its answer is back, with a
// command without the store (`cloud_configuration`) and one with it (`local_session`, which waits
// for the store commands before it) sent every 50 ms meanwhile.
void while_the_history_is_read(benchmark::State& state, desktop::CommandHandler handler) {
  Program program(std::move(handler));
  const std::string message = nlohmann::json{{"cmd", "sale_history"}, {"args", {{"store", store}}}}.dump();
  Gaps floor, during;
  std::size_t answer = 0;
  double plain_ms = 0, store_ms = 0, command_ms = 0;
  for (auto _ : state) {
    floor = idle_loop(*program.backend, std::chrono::milliseconds(300));
    std::shared_ptr<const desktop::headless::Reply> reply;
    Probe plain("cloud_configuration");
    Probe store_probe("local_session");
    Clock::time_point sent, answered;
    during = heartbeat(*program.backend, [&] {
      if (!reply) {
        sent = Clock::now();
        plain.next_due = store_probe.next_due = sent + std::chrono::milliseconds(50);
        reply = program.backend->invoke_message("main", page, message);
      }
      if (reply->answered && answered == Clock::time_point{}) {
        answered = Clock::now();
        if (std::getenv("VEXUL_HEARTBEAT_TRACE"))
          std::fprintf(stderr, "answered at %.1f ms\n",
                       std::chrono::duration<double, std::milli>(answered - sent).count());
      }
      const auto until = answered == Clock::time_point{} ? Clock::time_point::max() : answered;
      plain.turn(*program.backend, until);
      store_probe.turn(*program.backend, until);
      return reply->answered && plain.waiting.empty() && store_probe.waiting.empty();
    });
    if (!reply->ok) {
      std::fprintf(stderr, "sale_history: %s\n", reply->text.c_str());
      std::exit(1);
    }
    answer = reply->text.size();
    command_ms = std::chrono::duration<double, std::milli>(answered - sent).count();
    plain_ms = plain.longest_ms;
    store_ms = store_probe.longest_ms;
    state.SetIterationTime(during.max_ms / 1000.0);
    program.backend->run_until_idle();
    program.backend->take_events();
  }
  state.counters["command_ms"] = command_ms;
  state.counters["answer_MB"] = static_cast<double>(answer) / (1024.0 * 1024.0);
  state.counters["gap_max_ms"] = during.max_ms;
  state.counters["gap_p95_ms"] = during.p95_ms;
  state.counters["floor_gap_max_ms"] = floor.max_ms;
  state.counters["floor_gap_p95_ms"] = floor.p95_ms;
  state.counters["max_x_floor"] = during.max_ms / floor.max_ms;
  state.counters["p95_x_floor"] = during.p95_ms / floor.p95_ms;
  state.counters["plain_cmd_max_ms"] = plain_ms;
  state.counters["store_cmd_max_ms"] = store_ms;
}

// The floor alone: the loop's heartbeat with no command, as long as a command would take.
void BM_Floor_HeartbeatIdle(benchmark::State& state) {
  Program program(command_dispatcher::command_dispatcher);
  Gaps gaps;
  for (auto _ : state) {
    gaps = idle_loop(*program.backend, std::chrono::milliseconds(1000));
    state.SetIterationTime(gaps.max_ms / 1000.0);
  }
  state.counters["gap_max_ms"] = gaps.max_ms;
  state.counters["gap_p95_ms"] = gaps.p95_ms;
}
BENCHMARK(BM_Floor_HeartbeatIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HeartbeatWhileTheSaleHistoryIsReadOffTheLoop(benchmark::State& state) {
  while_the_history_is_read(state, command_dispatcher::command_dispatcher);
}
BENCHMARK(BM_HeartbeatWhileTheSaleHistoryIsReadOffTheLoop)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_HeartbeatWhileTheSaleHistoryIsReadOnTheLoop(benchmark::State& state) {
  while_the_history_is_read(state, on_the_loop);
}
BENCHMARK(BM_HeartbeatWhileTheSaleHistoryIsReadOnTheLoop)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_Floor_HeartbeatIdle")
