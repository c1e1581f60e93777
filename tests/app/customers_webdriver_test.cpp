// The customer module driven through WebKit's own WebDriver by the interface's client
// (ui/e2e/customers_window.mjs): an administrator signed in offline types a customer into the
// form, finds it listed (screenshot), excludes it and reactivates it; the store's file holds the
// one customer, active again, with its three changes queued.
#include "storage/establishment_storage.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "webdriver_fixture.h"
#include "window_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

namespace vexul::customers_webdriver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_store::program;

class CustomersWebDriver : public window_store::WebDriverWindow {};

TEST_F(CustomersWebDriver, ACustomerTypedIntoTheFormIsListedThenExcludedAndReactivated) {
#ifdef VEXUL_TEST_BUILD
  const auto node = program("node");
  ASSERT_TRUE(node) << "node missing";

  testing::TempDir home;
  const fs::path data = home.path() / "br.com.vexul.desktop";
  fs::create_directories(data);
  {
    auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", window_store::store);
    window_store::prepare_signed_in_store(db, {"sales.read", "sales.write", "clients.manage"});
  }
  const fs::path shots = fs::path(VEXUL_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  fs::remove(shots / "customers-list.png");

  testing::ProcessOptions options;
  window_store::aim_at_home(options, home.path());
  options.env["VEXUL_E2E_EXE"] = std::string(VEXUL_EXE);
  options.env["VEXUL_E2E_SHOTS"] = shots.string();
  options.env["VEXUL_E2E_EMAIL"] = "ana@loja.com";
  options.env["VEXUL_E2E_PASSWORD"] = "senha-da-ana";
  options.env["VEXUL_E2E_DRIVER"] = driver;
  for (const char* name : {"VEXUL_TEST_PDV_SNAPSHOTS", "VEXUL_TEST_PDV_PROBE", "VEXUL_TEST_PDV_SIGNIN",
                           "VEXUL_TEST_SNAPSHOT", "VEXUL_TEST_STAY_OPEN"})
    options.env[name] = std::nullopt;
  options.timeout = std::chrono::seconds(400);
  const auto result =
      testing::run_process(*node, {std::string(VEXUL_SOURCE_DIR) + "/ui/e2e/customers_window.mjs"}, options);
  const std::string log = testing::read_text_file((data / "logs" / "startup.log").string());
  ASSERT_FALSE(result.timed_out) << result.out << result.err << log;
  const json report = window_store::last_json_line(result.out);
  ASSERT_TRUE(report.is_object()) << result.out << result.err;
  ASSERT_EQ(report.value("ok", false), true) << report.dump(2) << "\n" << result.err << log;

  // Listed with its masked phone, then in the inactive view as excluded, then active again.
  ASSERT_EQ(report["listed"].size(), 1u) << report["listed"];
  EXPECT_NE(report["listed"][0].get<std::string>().find("(11) 98765-4321"), std::string::npos) << report["listed"];
  EXPECT_NE(report["inactive"][0].get<std::string>().find("Apagado"), std::string::npos) << report["inactive"];
  EXPECT_NE(report["active"][0].get<std::string>().find("Ativo"), std::string::npos) << report["active"];
  const std::string png = testing::read_text_file(report["listed_shot"].get<std::string>());
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  // The file holds the one customer, active at its third revision, and its three queued changes.
  auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", window_store::store);
  EXPECT_EQ(sqlite::query_text(db, "SELECT name||' '||phone||' '||active||' '||revision FROM ux_customers"),
            "CARLA DIAS 11987654321 1 3");
  EXPECT_EQ(sqlite::query_int64(db, "SELECT count(*) FROM ux_outbox WHERE pref_key LIKE 'customer:%'"), 3);
#endif
}

}  // namespace
}  // namespace vexul::customers_webdriver_test
