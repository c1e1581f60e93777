// The store profile's postal-code lookup in the real main window, driven through WebKit's own
// WebDriver by the interface's client (ui/e2e/store_profile_window.mjs), against a loopback
// stand-in of the postal-code service that holds its first answer until the client lets it go.
#include "storage/establishment_storage.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "fakes/fake_cloud.h"
#include "webdriver_fixture.h"
#include "window_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace vexul::store_profile_webdriver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeReply;
using testing::RecordedRequest;

class StoreProfileWebDriver : public window_store::WebDriverWindow {};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(StoreProfileWebDriver, APostalCodeIsLookedUpFillingOnlyTheEmptyFields) {
#ifdef VEXUL_TEST_BUILD
  testing::TempDir home;
  const fs::path data = home.path() / "br.com.vexul.desktop";
  fs::create_directories(data);
  {
    auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", window_store::store);
    window_store::prepare_signed_in_store(db, {"settings.manage"});
  }
  testing::FakeCloud service;
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::int64_t asked_at = 0;
  service.on("GET", "/ws/50050000/json/", [&](const RecordedRequest&) {
    std::unique_lock lock(mutex);
    asked_at = now_ms();
    // Held until the client has read the running lookup; bounded so a failed client ends the test.
    changed.wait_for(lock, std::chrono::seconds(120), [&] { return released; });
    return FakeReply::json({{"cep", "50050-000"},
                            {"logradouro", "Rua da Aurora"},
                            {"bairro", "Boa Vista"},
                            {"localidade", "Recife"},
                            {"uf", "PE"}});
  });
  service.on("GET", "/release", [&](const RecordedRequest&) {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    return FakeReply::json(true);
  });
  service.on("GET", "/ws/99999999/json/", [](const RecordedRequest&) { return FakeReply::json({{"erro", true}}); });
  const fs::path ca = home.path() / "postal-ca.pem";
  service.write_ca_file(ca);
  const fs::path shots = window_store::fresh_shots("store-profile-webdriver-", {"busy", "filled", "failure"});

  testing::ProcessOptions options = window_store::client_options(home.path(), shots, driver, std::chrono::seconds(400));
  options.env["VEXUL_TEST_POSTAL_URL"] = service.base_url() + "/ws";
  options.env["VEXUL_TEST_POSTAL_CA"] = ca.string();
  options.env["VEXUL_E2E_RELEASE"] = service.base_url() + "/release";
  options.env["NODE_EXTRA_CA_CERTS"] = ca.string();
  const json report =
      window_store::run_window_client("store_profile_window.mjs", options, data / "logs" / "startup.log");
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  ASSERT_EQ(report.value("ok", false), true) << report.dump(2);

  // The eighth digit started a wait of half a second before the service was asked.
  EXPECT_GE(asked_at - report["last_key_at"].get<std::int64_t>(), 500) << report.dump(2);
  EXPECT_EQ(report["busy"], "Consultando CEP…");
  EXPECT_EQ(report["released"], 200);
  EXPECT_EQ(report["filled"], json({{"address", "Rua da Aurora"},
                                    {"province", "Boa Vista"},
                                    {"city", "Olinda"},
                                    {"state", "PE"},
                                    {"number", "120"}}));
  EXPECT_EQ(report["summary"], "Consulta: Rua da Aurora · Boa Vista · Recife · PE");
  EXPECT_EQ(report["applied"], json({{"address", "Rua da Aurora"},
                                     {"province", "Boa Vista"},
                                     {"city", "Recife"},
                                     {"state", "PE"},
                                     {"number", "120"}}));
  EXPECT_EQ(report["failure"],
            "Não foi possível consultar o CEP. Você pode preencher e salvar o endereço manualmente.");
  for (const char* shot : {"busy_shot", "filled_shot", "failure_shot"}) window_store::expect_png(report[shot], 600);

  // Only the eight digits were ever sent: no partial code, nothing the form held.
  std::vector<std::string> asked;
  for (const auto& request : service.requests()) {
    if (request.path != "/release") asked.push_back(request.method + " " + request.target);
  }
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), "GET /ws/50050000/json/");
  for (const auto& line : asked) {
    EXPECT_TRUE(line == "GET /ws/50050000/json/" || line == "GET /ws/99999999/json/") << line;
  }
#endif
}

}  // namespace
}  // namespace vexul::store_profile_webdriver_test
