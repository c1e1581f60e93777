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

class CustomersWebDriver : public window_store::WebDriverWindow {};

TEST_F(CustomersWebDriver, ACustomerTypedIntoTheFormIsListedThenExcludedAndReactivated) {
#ifdef VEXUL_TEST_BUILD
  testing::TempDir home;
  const fs::path data = home.path() / "br.com.vexul.desktop";
  fs::create_directories(data);
  {
    auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", window_store::store);
    window_store::prepare_signed_in_store(db, {"sales.read", "sales.write", "clients.manage"});
  }
  const fs::path shots = window_store::fresh_shots("customers-", {"list"});

  testing::ProcessOptions options = window_store::client_options(home.path(), shots, driver, std::chrono::seconds(400));
  const json report = window_store::run_window_client("customers_window.mjs", options, data / "logs" / "startup.log");
  ASSERT_EQ(report.value("ok", false), true) << report.dump(2);

  // Listed with its masked phone, then in the inactive view as excluded, then active again.
  ASSERT_EQ(report["listed"].size(), 1u) << report["listed"];
  EXPECT_NE(report["listed"][0].get<std::string>().find("(11) 98765-4321"), std::string::npos) << report["listed"];
  EXPECT_NE(report["inactive"][0].get<std::string>().find("Apagado"), std::string::npos) << report["inactive"];
  EXPECT_NE(report["active"][0].get<std::string>().find("Ativo"), std::string::npos) << report["active"];
  window_store::expect_png(report["listed_shot"]);

  // The file holds the one customer, active at its third revision, and its three queued changes.
  auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", window_store::store);
  EXPECT_EQ(sqlite::query_text(db, "SELECT name||' '||phone||' '||active||' '||revision FROM ux_customers"),
            "CARLA DIAS 11987654321 1 3");
  EXPECT_EQ(sqlite::query_int64(db, "SELECT count(*) FROM ux_outbox WHERE pref_key LIKE 'customer:%'"), 3);
#endif
}

}  // namespace
}  // namespace vexul::customers_webdriver_test
