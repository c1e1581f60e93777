// The Operacional screen driven through WebKit's own WebDriver by the interface's client
// (ui/e2e/operational_window.mjs): an administrator signed in offline on a store written straight
// into its file sees the sellers and their performance report, sets a personal code with "Salvar
// meu código", and, signed out, reaches the ready screen offline with that code.
#include "storage/establishment_storage.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "webdriver_fixture.h"
#include "window_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

namespace vexul::operational_webdriver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void add_seller(sqlite::Connection& db, const char* id, const char* code, const char* name) {
  const json seller = {{"code", code}, {"name", name},          {"phone", ""},
                       {"email", ""},  {"commission_bps", 250}, {"active", true}};
  window_store::run(db,
                    "INSERT INTO operational_records(establishment_id,kind,id,revision,document) "
                    "VALUES(?1,'seller',?2,1,?3)",
                    {window_store::store, id, seller.dump()});
}

class OperationalWebDriver : public window_store::WebDriverWindow {};

TEST_F(OperationalWebDriver, SellersAndTheirReportThenTheOwnCodeSignsInOffline) {
#ifdef VEXUL_TEST_BUILD
  testing::TempDir home;
  const fs::path data = home.path() / "br.com.vexul.desktop";
  fs::create_directories(data);
  {
    auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", window_store::store);
    window_store::prepare_signed_in_store(db, {"sales.read", "sales.write", "sellers.manage", "users.manage"});
    add_seller(db, "5e110000-0000-4000-8000-000000000001", "V01", "Bruno Lima");
    add_seller(db, "5e110000-0000-4000-8000-000000000002", "V02", "Carla Souza");
  }
  const fs::path shots = window_store::fresh_shots("", {"operational-sellers", "operational-report"});

  testing::ProcessOptions options = window_store::client_options(home.path(), shots, driver, std::chrono::seconds(400));
  options.env["VEXUL_E2E_CODE"] = "codigo-da-ana-2026";
  const json report = window_store::run_window_client("operational_window.mjs", options, data / "logs" / "startup.log");
  ASSERT_EQ(report.value("ok", false), true) << report.dump(2);

  // The sellers, from `operational_read`, and their report with its summary.
  ASSERT_EQ(report["sellers"].size(), 2u) << report["sellers"];
  EXPECT_NE(report["sellers"][0].get<std::string>().find("Bruno Lima"), std::string::npos) << report["sellers"];
  EXPECT_NE(report["sellers"][1].get<std::string>().find("Carla Souza"), std::string::npos) << report["sellers"];
  EXPECT_EQ(report["report"]["title"], "Vendedores — desempenho");
  EXPECT_EQ(report["report"]["total"], "Total vendido: R$\u00a00,00");
  ASSERT_EQ(report["report"]["notes"].size(), 5u) << report["report"];
  EXPECT_EQ(report["report"]["notes"][0], "Filtro de vendedor: Todos");
  EXPECT_EQ(report["report"]["rows"].size(), 2u) << report["report"];
  for (const char* shot : {"sellers_shot", "report_shot"}) window_store::expect_png(report[shot]);

  // The own code was saved without a refusal, and signs the same e-mail in offline.
  EXPECT_EQ(report["code_saved"]["alerts"], json::array()) << report["code_saved"];
  EXPECT_EQ(report["ready_with_code"], true);
#endif
}

}  // namespace
}  // namespace vexul::operational_webdriver_test
