// Downloading a 100 MB update package from the loopback update server over HTTPS: every chunk
// counted for the progress event, the package gathered in memory and checked against its minisign
// signature. Reports the time and how far the process's resident memory rose above where it stood
// (counter peak_rise_MiB). The floor is a plain HTTPS GET of the same bytes into memory through the
// same client, measured in the same run.
// bench-deps: vexul_updates vexul_fake_updates

#include "cloud/https_client.h"
#include "fakes/fake_update_server.h"
#include "fakes/minisign_signer.h"
#include "updates/desktop_updater.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

using namespace vexul;

constexpr std::size_t package_size = 100u * 1000u * 1000u;

struct Channel {
  testing::FakeUpdateServer server;
  testing::MinisignKey key;
  update_settings::UpdateSettings settings;
  update_manifest::AvailableUpdate update;

  Channel() {
    std::string package(package_size, '\0');
    std::mt19937_64 random(25);
    for (std::size_t i = 0; i + 8 <= package.size(); i += 8) {
      const auto value = random();
      std::memcpy(package.data() + i, &value, 8);
    }
    update.version = "0.3.0";
    update.download_url = server.package_url();
    update.signature = key.signature_base64(package, "version:0.3.0");
    update.timeout = desktop_updater::download_timeout;
    server.set_package("vexul.zip", testing::PackageReply::of(std::move(package)));
    settings = server.settings(key.public_key_base64());
  }
};

Channel& channel() {
  static Channel made;
  return made;
}

// The kernel's own account: resident set now, and its peak since the last reset of that peak.
std::size_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::string(field).size()));
  }
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_DownloadPackage(benchmark::State& state) {
  auto& ch = channel();
  double rise = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak();
    const std::size_t before = status_kib("VmRSS:");
    state.ResumeTiming();
    std::uint64_t events = 0;
    auto bytes = desktop_updater::download_package(ch.update, ch.settings,
                                                   [&](const desktop_updater::UpdateDownloadProgress&) { ++events; });
    benchmark::DoNotOptimize(bytes.data());
    state.PauseTiming();
    rise = std::max(rise, static_cast<double>(status_kib("VmHWM:") - before) / 1024.0);
    state.counters["chunks"] = static_cast<double>(events);
    bytes = std::string();
    state.ResumeTiming();
  }
  state.counters["peak_rise_MiB"] = rise;
}
BENCHMARK(BM_DownloadPackage)->Unit(benchmark::kMillisecond)->Iterations(1);

// The floor: the same bytes through the same client, gathered whole, nothing checked.
void BM_PlainHttpsGet(benchmark::State& state) {
  auto& ch = channel();
  double rise = 0;
  auto client = https_client::HttpsClient::create({std::chrono::seconds(300), 512u << 20}, ch.settings.trusted_ca_pem);
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak();
    const std::size_t before = status_kib("VmRSS:");
    state.ResumeTiming();
    auto result = client->send({"GET", ch.update.download_url, {}, std::nullopt, {}});
    benchmark::DoNotOptimize(result.index());
    state.PauseTiming();
    rise = std::max(rise, static_cast<double>(status_kib("VmHWM:") - before) / 1024.0);
    if (!std::holds_alternative<https_client::HttpResponse>(result)) state.SkipWithError("download failed");
    result = https_client::HttpFailure{};
    state.ResumeTiming();
  }
  state.counters["peak_rise_MiB"] = rise;
}
BENCHMARK(BM_PlainHttpsGet)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_PlainHttpsGet")
