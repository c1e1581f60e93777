// The interface's commands through the command channel: the very message text the page's bridge
// posts (JSON.stringify of {cmd, args}, in the form the screens send), handed to the real assembly
// (the program's own setup, the permission set, the dispatcher, the command functions and the
// engine frame) on the headless backend where the web view's script-message handler hands it on,
// and the answer text read back as the reply channel gets it, the main queue pumped as the main
// loop would. WebKit's own half (the page's postMessage, the message made text from its JSCValue,
// the reply made a JavaScript string for the page) needs a real window and is not measured.
// - `lookup` (the catalogue window's search) and `sale_products` (the first page, as the sale
//   window asks for it on each keystroke), warm, typed into 50,000 products: each repetition types
//   the keystroke sequence once;
// - `pdv_commit` of a sale of 5 lines paid in 2 payments from the sale window, on a new store and
//   once today's cash session holds 1,500 sales.
// - on the shop in its second year (bench/history_shop.h: 100,000 sales, 2,005 products;
//   VEXUL_HISTORY_SALES=<n> for another size) and, in the same repetition, on the same shop
//   without sales: `pdv_commit` of that sale, and `lookup` and `sale_products` typing words of its
//   catalogue (and `sale_products` again, each keystroke after a sale), each with its median and
//   95th percentile as ratios to the empty shop's.
// The floor is the channel's own round trip: `cloud_configuration`, a command without arguments
// or store, from the same window. Each case measures it again in its own repetition (the commits
// one fsync too) and reports its median and 95th percentile as ratios to it.
// bench-deps: vexul_app vexul_desktop_headless

#include "app/application.h"
#include "app/context_thread.h"
#include "desktop/headless/headless_backend.h"
#include "engine/desktop_state.h"
#include "support/uuid.h"

#include "bench_main.h"
#include "bench_shop.h"
#include "catalogue_shop.h"
#include "history_shop.h"
#include "per_keystroke.h"
#include "sale_shop.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vexul;
using Clock = std::chrono::steady_clock;
// The page's JSON.stringify keeps the keys in the order the screen wrote them.
using Message = nlohmann::ordered_json;

using bench::store;

// A window and the page it shows, as the program opens them.
struct Page {
  std::string label;
  std::string url;
};

const Page catalogue_window{"catalog", "vexul-catalog://localhost/catalog.html"};
const Page sale_window{"pdv-sale-0f000000-0000-4000-8000-000000000001",
                       "app://localhost/desktop.html?pdv=sale&operation=0f000000-0000-4000-8000-000000000001"};

std::string message(const char* command, const Message& args) {
  return Message{{"cmd", command}, {"args", args}}.dump();
}

// The catalogue window's search: its secret field is empty once the first search has cleared it.
std::string lookup_message(const std::string& term) {
  return message("lookup", {{"store", store}, {"secret", ""}, {"term", term}});
}

// The sale window's first page of a keystroke, as its product search asks for it.
std::string sale_products_message(const std::string& term) {
  return message("sale_products", {{"store", store}, {"secret", ""}, {"term", term}, {"exact", false}, {"offset", 0}});
}

// The program started on the data folder under `local_app_data` as it starts for the cashier, with
// the shop's operator signed in.
struct Channel {
  std::shared_ptr<desktop::headless::HeadlessBackend> backend = std::make_shared<desktop::headless::HeadlessBackend>();
  std::shared_ptr<desktop::Application> app;

  explicit Channel(const std::filesystem::path& local_app_data) {
    ::setenv("LOCALAPPDATA", local_app_data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (local_app_data / "roaming").c_str(), 1);
    app = application::assemble_application(context_thread::build_context(generated_context::generated_context_for_run),
                                            backend);
    if (app->run() != 0) throw std::runtime_error("the application did not start");
    drain();
    bench::sign_in(*app->try_state<desktop_state::DesktopState>());
  }
  ~Channel() {
    drain();
    app.reset();
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // What a command left behind it (the events it sent, pool work), run and taken as the window
  // would take them: between two timed messages, never inside one.
  void drain() {
    backend->run_until_idle();
    backend->take_events();
  }

  // One message from `page`, returned once its answer is back; a refusal ends the run, since a
  // figure of refusals would measure nothing.
  std::string post(const Page& page, const std::string& text) {
    const auto reply = backend->invoke_message(page.label, page.url, text);
    while (!reply->answered && backend->pump() > 0) {
    }
    if (!reply->answered) backend->run_until_idle();
    if (!reply->answered || !reply->ok) {
      std::fprintf(stderr, "%s: %s\n", text.substr(0, 80).c_str(), reply->answered ? reply->text.c_str() : "-");
      std::exit(1);
    }
    return reply->text;
  }

  // The channel's own round trip from `page`: the median of a few, in milliseconds.
  double floor_ms(const Page& page) {
    const std::string text = message("cloud_configuration", Message::object());
    std::vector<double> samples;
    for (int n = 0; n < 15; ++n) {
      drain();
      const auto started = Clock::now();
      benchmark::DoNotOptimize(post(page, text));
      samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
  }
};

void BM_Floor_ChannelRoundTrip(benchmark::State& state) {
  bench::Shop shop(local_store::store_journal);
  Channel channel(shop.dir.path());
  const std::string text = message("cloud_configuration", Message::object());
  for (auto _ : state) {
    benchmark::DoNotOptimize(channel.post(sale_window, text));
    state.PauseTiming();
    channel.drain();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Floor_ChannelRoundTrip)->Unit(benchmark::kMicrosecond);

// The program on the catalogue of 50,000 products, its search made warm by the whole sequence
// typed once in each window.
Channel& catalogue_channel() {
  static auto* shared = [] {
    auto* channel = new Channel(bench::catalogue().dir.path());
    for (const auto& term : bench::keystrokes()) {
      channel->post(catalogue_window, lookup_message(term));
      channel->post(sale_window, sale_products_message(term));
    }
    channel->drain();
    return channel;
  }();
  return *shared;
}

// The keystroke counters of the repetition as ratios to the channel's floor, measured again now.
void keystroke_ratios(benchmark::State& state, Channel& channel, const Page& page) {
  const double floor = channel.floor_ms(page);
  state.counters["floor_ms"] = floor;
  state.counters["median_x_floor"] = state.counters["keystroke_median_ms"] / floor;
  state.counters["p95_x_floor"] = state.counters["keystroke_p95_ms"] / floor;
}

void BM_LookupPerKeystrokeThroughTheChannel(benchmark::State& state) {
  auto& channel = catalogue_channel();
  bench::per_keystroke(
      state, bench::keystrokes(),
      [&](const std::string& term) { return channel.post(catalogue_window, lookup_message(term)); },
      [&](const std::string&) { channel.drain(); });
  keystroke_ratios(state, channel, catalogue_window);
}
BENCHMARK(BM_LookupPerKeystrokeThroughTheChannel)->Unit(benchmark::kMicrosecond)->Iterations(bench::keystroke_count());

void BM_SaleProductsPerKeystrokeThroughTheChannel(benchmark::State& state) {
  auto& channel = catalogue_channel();
  bench::per_keystroke(
      state, bench::keystrokes(),
      [&](const std::string& term) { return channel.post(sale_window, sale_products_message(term)); },
      [&](const std::string&) { channel.drain(); });
  keystroke_ratios(state, channel, sale_window);
}
BENCHMARK(BM_SaleProductsPerKeystrokeThroughTheChannel)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(bench::keystroke_count());

// The sale of bench::Shop::sale() (5 lines of one to five units, part in cash with change, the rest
// by pix) as the sale window's finalising sends it: a new operation, every field of the editor's
// document.
std::string sale_message() {
  const std::string operation = uuid::new_v4();
  Message items = Message::array();
  std::int64_t total = 0;
  for (int n = 1; n <= 5; ++n) {
    total += 100 * n * n;
    items.push_back({{"id", uuid::new_v4()},
                     {"product_id", bench::product_id(n)},
                     {"quantity_milliunits", 1000 * n},
                     {"unit_price_cents", 100 * n},
                     {"discount_cents", 0},
                     {"notes", ""},
                     {"name", "Produto " + std::to_string(n)},
                     {"code", "P" + std::to_string(n)},
                     {"unit", "un"},
                     {"storage_location", ""},
                     {"price_edited", false},
                     {"discount_mode", "money"},
                     {"discount_percent", ""}});
  }
  const Message payments = Message::array({
      {{"method", "cash"}, {"amount_cents", 1000}, {"tendered_cents", 2000}},
      {{"method", "pix"}, {"amount_cents", total - 1000}, {"tendered_cents", total - 1000}},
  });
  const Message document = {{"items", items},
                            {"payments", payments},
                            {"notes", ""},
                            {"customer", ""},
                            {"motorcycle", ""},
                            {"plate", ""},
                            {"status", "completed"},
                            {"total_cents", 0},
                            {"converted_sale_id", nullptr},
                            {"cancellation_reason", ""},
                            {"seller_id", nullptr}};
  const Message command = {
      {"operation", operation},         {"action", "sale"},     {"entity", operation}, {"expected_revision", 0},
      {"operator", bench::operator_id}, {"document", document}, {"reason", ""}};
  return message("pdv_commit", {{"store", store}, {"command", command}});
}

// One commit per iteration from the sale window, each one's own time kept: the median and the 95th
// percentile of the repetition as counters, and as ratios to one fsync and to the channel's round
// trip measured again in the repetition; `over_goal_ms` is the median beyond 2 ms + one fsync.
void commits_through_the_channel(benchmark::State& state, bench::Shop& shop) {
  Channel channel(shop.dir.path());
  std::vector<double> samples;
  for (auto _ : state) {
    state.PauseTiming();
    channel.drain();
    const std::string text = sale_message();
    state.ResumeTiming();
    const auto started = Clock::now();
    benchmark::DoNotOptimize(channel.post(sale_window, text));
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  std::sort(samples.begin(), samples.end());
  const double median = samples[samples.size() / 2];
  const double p95 = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
  const double fsync = bench::FsyncProbe().median_ms();
  const double floor = channel.floor_ms(sale_window);
  state.counters["commit_median_ms"] = median;
  state.counters["commit_p95_ms"] = p95;
  state.counters["fsync_ms"] = fsync;
  state.counters["median_x_fsync"] = median / fsync;
  state.counters["p95_x_fsync"] = p95 / fsync;
  state.counters["floor_ms"] = floor;
  state.counters["median_x_floor"] = median / floor;
  state.counters["over_goal_ms"] = median - (2.0 + fsync);
}

void BM_PdvCommitThroughTheChannel(benchmark::State& state) {
  bench::Shop shop(local_store::store_journal);
  commits_through_the_channel(state, shop);
}
BENCHMARK(BM_PdvCommitThroughTheChannel)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_PdvCommitThroughTheChannelAfter1500Sales(benchmark::State& state) {
  bench::BusySessionShop shop;
  commits_through_the_channel(state, shop);
}
BENCHMARK(BM_PdvCommitThroughTheChannelAfter1500Sales)->Unit(benchmark::kMicrosecond)->Iterations(200);

// The shop in its second year and the same shop without sales, each on a program of its own, their
// searches made warm by the words typed once in each window.
// Words of the shop's catalogue (bench::history_shop::catalogue_name), a key at a time, and a code.
const std::vector<std::string>& history_keystrokes() {
  static const auto made = [] {
    std::vector<std::string> out;
    for (const std::string word : {"parafuso", "lampada led", "registro", "c1234"}) {
      for (std::size_t n = 1; n <= word.size(); ++n) out.push_back(word.substr(0, n));
    }
    return out;
  }();
  return made;
}

struct HistoryChannel {
  std::unique_ptr<bench::history_shop::Shop> shop;
  std::unique_ptr<Channel> channel;

  explicit HistoryChannel(int sales) : shop(bench::history_shop::open(sales)) {
    channel = std::make_unique<Channel>(shop->dir.path());
    for (const auto& term : history_keystrokes()) {
      channel->post(catalogue_window, lookup_message(term));
      channel->post(sale_window, sale_products_message(term));
    }
    channel->drain();
  }
};

// The programs stay up to the end of the run, past the benchmarks' own objects; their shops'
// folders (the second year's copy is 1.5 GB) go when the run ends, where a leaked shop left them.
void remove_at_exit(const std::filesystem::path& folder) {
  static std::vector<std::filesystem::path> folders;
  static const bool registered = (std::atexit([] {
                                    for (const auto& each : folders) {
                                      std::error_code ignored;
                                      std::filesystem::remove_all(each, ignored);
                                    }
                                  }),
                                  true);
  (void)registered;
  folders.push_back(folder);
}

HistoryChannel& history_channel() {
  static auto* shared = new HistoryChannel(bench::history_shop::named_sales());
  static const bool removed = (remove_at_exit(shared->shop->dir.path()), true);
  (void)removed;
  return *shared;
}
HistoryChannel& empty_history_channel() {
  static auto* shared = new HistoryChannel(0);
  static const bool removed = (remove_at_exit(shared->shop->dir.path()), true);
  (void)removed;
  return *shared;
}

double median_of(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}
double p95_of(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
}

// One message per iteration on each shop, the very same text (the same sale, the same keystroke) on
// both, each timed alone outside the benchmark's own timing, the shop that goes first changing from
// one iteration to the next so that neither always runs on what the other left warm or cold (the
// benchmark's time is the shop with history's, set by hand): both
// shops' medians and 95th percentiles, and their ratios. (`after_a_sale`: each message follows a
// sale committed from the sale window, untimed.)
template <class Message>
void history_against_empty(benchmark::State& state, const Page& page, Message make, bool after_a_sale = false) {
  HistoryChannel* shops[2] = {&history_channel(), &empty_history_channel()};
  std::vector<double> samples[2];
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string text = make(next);
    for (int turn = 0; turn < 2; ++turn) {
      const int which = (turn + static_cast<int>(next)) % 2;
      auto& channel = *shops[which]->channel;
      channel.drain();
      if (after_a_sale) {
        channel.post(sale_window, sale_message());
        channel.drain();
      }
      const auto started = Clock::now();
      benchmark::DoNotOptimize(channel.post(page, text));
      samples[which].push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    ++next;
    // The benchmark's own time is the shop with history's.
    state.SetIterationTime(samples[0].back() / 1000.0);
  }
  const double median = median_of(samples[0]);
  const double p95 = p95_of(samples[0]);
  const double empty_median = median_of(samples[1]);
  const double empty_p95 = p95_of(samples[1]);
  state.counters["median_ms"] = median;
  state.counters["p95_ms"] = p95;
  state.counters["empty_median_ms"] = empty_median;
  state.counters["empty_p95_ms"] = empty_p95;
  state.counters["median_x_empty"] = median / empty_median;
  state.counters["p95_x_empty"] = p95 / empty_p95;
  state.counters["sales"] = history_channel().shop->sales;
}

void BM_PdvCommitOnTheSecondYearsShop(benchmark::State& state) {
  history_against_empty(state, sale_window, [](std::size_t) { return sale_message(); });
}
BENCHMARK(BM_PdvCommitOnTheSecondYearsShop)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);

void BM_LookupPerKeystrokeOnTheSecondYearsShop(benchmark::State& state) {
  history_against_empty(state, catalogue_window, [](std::size_t n) {
    const auto& terms = history_keystrokes();
    return lookup_message(terms[n % terms.size()]);
  });
}
BENCHMARK(BM_LookupPerKeystrokeOnTheSecondYearsShop)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(static_cast<std::int64_t>(history_keystrokes().size()));

void BM_SaleProductsPerKeystrokeOnTheSecondYearsShop(benchmark::State& state) {
  history_against_empty(state, sale_window, [](std::size_t n) {
    const auto& terms = history_keystrokes();
    return sale_products_message(terms[n % terms.size()]);
  });
}
BENCHMARK(BM_SaleProductsPerKeystrokeOnTheSecondYearsShop)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(static_cast<std::int64_t>(history_keystrokes().size()));

// A keystroke after each sale: what the sale wrote (its products' stock) is all the search reads again.
void BM_SaleProductsAfterASaleOnTheSecondYearsShop(benchmark::State& state) {
  history_against_empty(
      state, sale_window,
      [](std::size_t n) {
        const auto& terms = history_keystrokes();
        return sale_products_message(terms[n % terms.size()]);
      },
      /*after_a_sale=*/true);
}
BENCHMARK(BM_SaleProductsAfterASaleOnTheSecondYearsShop)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(static_cast<std::int64_t>(history_keystrokes().size()));

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_Floor_ChannelRoundTrip")
