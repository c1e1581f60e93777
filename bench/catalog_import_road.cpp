// The native half of bench/catalog_import_road.mjs: a 50,000-row catalogue import through the real
// application assembly (setup hook, dispatcher, command functions) on the headless backend, fed the
// very message text the interface's bridge posts. Not a Google Benchmark: one run per process, so
// that the process's peak memory is the product's own.
//
//   catalog_import_road make FOLDER
//     writes the data folder of a store of 10,000 products, an administrator who signs in offline
//     and the brand "Boa Vista" (a process of its own: building it is not measured);
//   catalog_import_road run FOLDER MESSAGE JOB
//     signs in, measures the floor (one plain scan of the cached documents, the median of nine),
//     posts MESSAGE (the begin, with its copy of the store) and then every chunk of JOB in order,
//     and writes one JSON line: each phase's time, the chunks' median and longest, and the peak
//     memory of the process after signing in, over the begin and over the chunks.

#include "access/offline_access.h"
#include "app/application.h"
#include "app/context_thread.h"
#include "desktop/headless/headless_backend.h"
#include "storage/establishment_storage.h"
#include "support/sqlite.h"

#include "bench_shop.h"
#include "import_shop.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace vexul;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* login = "dono@loja.com";
constexpr const char* secret = "senha-do-dono";
constexpr const char* page = "app://localhost/desktop.html";

fs::path data_folder(const fs::path& local_app_data) { return local_app_data / "br.com.vexul.desktop"; }

int make(const fs::path& local_app_data) {
  fs::create_directories(data_folder(local_app_data));
  auto db =
      establishment_storage::open_establishment_database(data_folder(local_app_data) / "vexul.sqlite3", bench::store);
  sqlite::Transaction transaction(db);
  bench::bind_terminal(db);
  bench::mark_catalogue_pulled(db);
  bench::add_import_catalogue(db);
  bench::add_operator(db, {{"products.manage", true}, {"stock.adjust", true}}, "dono");
  transaction.commit();
  offline_access::save_operator_offline_password(db, bench::store, bench::operator_id, login, secret);
  db.exec("ANALYZE");
  return 0;
}

double milliseconds(Clock::duration elapsed) { return std::chrono::duration<double, std::milli>(elapsed).count(); }

// The process's peak resident memory in MiB since it started or since the last reset.
double peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Road {
  std::shared_ptr<desktop::headless::HeadlessBackend> backend = std::make_shared<desktop::headless::HeadlessBackend>();
  std::shared_ptr<desktop::Application> app;

  // The answer of one posted message, the events it sent taken as the window would take them.
  desktop::headless::Reply post(const std::string& message) {
    const auto reply = backend->invoke_message("main", page, message);
    backend->run_until_idle(std::chrono::minutes(5));
    backend->take_events();
    if (!reply->answered || !reply->ok) {
      std::fprintf(stderr, "%s: %s\n", message.substr(0, 60).c_str(), reply->answered ? reply->text.c_str() : "-");
      std::exit(1);
    }
    return *reply;
  }
  json command(const std::string& name, const json& args) {
    return json::parse(post(json{{"cmd", name}, {"args", args}}.dump()).text);
  }
};

double floor_ms(const fs::path& local_app_data) {
  auto db = sqlite::Connection::open(
      (data_folder(local_app_data) / "establishments" / bench::store / "vexul.sqlite3").string(), SQLITE_OPEN_READONLY);
  auto scan = db.prepare("SELECT count(*) FROM product_admin_cache WHERE establishment_id=?1 AND document<>''");
  std::vector<double> times;
  for (int n = 0; n < 9; ++n) {
    const auto started = Clock::now();
    scan.bind_all(bench::store);
    scan.step();
    if (scan.column_int64(0) < bench::existing_products) std::exit(1);
    scan.reset();
    times.push_back(milliseconds(Clock::now() - started));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

int run(const fs::path& local_app_data, const std::string& message_file, const std::string& job) {
  ::setenv("LOCALAPPDATA", local_app_data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (local_app_data / "roaming").c_str(), 1);
  Road road;
  road.app = application::assemble_application(
      context_thread::build_context(generated_context::generated_context_for_run), road.backend);
  if (road.app->run() != 0) return 1;
  road.backend->run_until_idle();
  road.backend->take_events();
  road.command("open_operator_offline", {{"store", bench::store}, {"login", login}, {"secret", secret}});
  const double floor = floor_ms(local_app_data);
  const double signed_in_peak = peak_mib();

  std::string message;
  {
    std::ifstream in(message_file, std::ios::binary);
    message.assign(std::istreambuf_iterator<char>(in), {});
  }
  reset_peak();
  auto started = Clock::now();
  {
    // As the web view's handler: the message text lives until the call is handed on.
    const auto reply = road.backend->invoke_message("main", page, message);
    std::string().swap(message);
    road.backend->run_until_idle(std::chrono::minutes(5));
    road.backend->take_events();
    if (!reply->ok) {
      std::fprintf(stderr, "begin: %s\n", reply->text.c_str());
      return 1;
    }
  }
  const double begin_ms = milliseconds(Clock::now() - started);
  const double begin_peak = peak_mib();

  reset_peak();
  std::vector<double> chunks;
  int created = 0;
  started = Clock::now();
  for (std::uint64_t offset = 0;;) {
    const auto chunk_started = Clock::now();
    const json result =
        road.command("catalog_import_chunk", {{"store", bench::store}, {"job", job}, {"offset", offset}});
    chunks.push_back(milliseconds(Clock::now() - chunk_started));
    created += result["created"].get<int>();
    offset = result["next"].get<std::uint64_t>();
    if (offset >= result["total"].get<std::uint64_t>()) break;
  }
  const double chunks_ms = milliseconds(Clock::now() - started);
  const double chunks_peak = peak_mib();
  std::sort(chunks.begin(), chunks.end());
  std::cout << json{{"scan_floor_ms", floor},
                    {"begin_ms", begin_ms},
                    {"chunks_ms", chunks_ms},
                    {"chunk_count", chunks.size()},
                    {"chunk_median_ms", chunks[chunks.size() / 2]},
                    {"chunk_longest_ms", chunks.back()},
                    {"created", created},
                    {"signed_in_peak_mib", signed_in_peak},
                    {"begin_peak_mib", begin_peak},
                    {"chunks_peak_mib", chunks_peak}}
                   .dump()
            << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "make") return make(args[1]);
  if (args.size() == 4 && args[0] == "run") return run(args[1], args[2], args[3]);
  std::fputs("catalog_import_road make FOLDER | run FOLDER MESSAGE JOB\n", stderr);
  return 2;
}
