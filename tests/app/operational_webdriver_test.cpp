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
#include <sstream>

namespace vexul::operational_webdriver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_store::program;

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
  const auto node = program("node");
  ASSERT_TRUE(node) << "node missing";

  testing::TempDir home;
  const fs::path data = home.path() / "br.com.vexul.desktop";
  fs::create_directories(data);
  {
    auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", window_store::store);
    window_store::prepare_signed_in_store(db, {"sales.read", "sales.write", "sellers.manage", "users.manage"});
    add_seller(db, "5e110000-0000-4000-8000-000000000001", "V01", "Bruno Lima");
    add_seller(db, "5e110000-0000-4000-8000-000000000002", "V02", "Carla Souza");
  }
  const fs::path shots = fs::path(VEXUL_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  for (const char* name : {"operational-sellers", "operational-report"})
    fs::remove(shots / (std::string(name) + ".png"));

  testing::ProcessOptions options;
  window_store::aim_at_home(options, home.path());
  options.env["VEXUL_E2E_EXE"] = std::string(VEXUL_EXE);
  options.env["VEXUL_E2E_SHOTS"] = shots.string();
  options.env["VEXUL_E2E_EMAIL"] = "ana@loja.com";
  options.env["VEXUL_E2E_PASSWORD"] = "senha-da-ana";
  options.env["VEXUL_E2E_CODE"] = "codigo-da-ana-2026";
  options.env["VEXUL_E2E_DRIVER"] = driver;
  for (const char* name : {"VEXUL_TEST_PDV_SNAPSHOTS", "VEXUL_TEST_PDV_PROBE", "VEXUL_TEST_PDV_SIGNIN",
                           "VEXUL_TEST_SNAPSHOT", "VEXUL_TEST_STAY_OPEN"})
    options.env[name] = std::nullopt;
  options.timeout = std::chrono::seconds(400);
  const auto result =
      testing::run_process(*node, {std::string(VEXUL_SOURCE_DIR) + "/ui/e2e/operational_window.mjs"}, options);
  const std::string log = testing::read_text_file((data / "logs" / "startup.log").string());
  ASSERT_FALSE(result.timed_out) << result.out << result.err << log;
  std::string last;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("{")) last = line;
  }
  const json report = json::parse(last, nullptr, false);
  ASSERT_TRUE(report.is_object()) << result.out << result.err;
  ASSERT_EQ(report.value("ok", false), true) << report.dump(2) << "\n" << result.err << log;

  // The sellers, from `operational_read`, and their report with its summary.
  ASSERT_EQ(report["sellers"].size(), 2u) << report["sellers"];
  EXPECT_NE(report["sellers"][0].get<std::string>().find("Bruno Lima"), std::string::npos) << report["sellers"];
  EXPECT_NE(report["sellers"][1].get<std::string>().find("Carla Souza"), std::string::npos) << report["sellers"];
  EXPECT_EQ(report["report"]["title"], "Vendedores — desempenho");
  EXPECT_EQ(report["report"]["total"], "Total vendido: R$\u00a00,00");
  ASSERT_EQ(report["report"]["notes"].size(), 5u) << report["report"];
  EXPECT_EQ(report["report"]["notes"][0], "Filtro de vendedor: Todos");
  EXPECT_EQ(report["report"]["rows"].size(), 2u) << report["report"];
  for (const char* shot : {"sellers_shot", "report_shot"}) {
    const std::string png = testing::read_text_file(report[shot].get<std::string>());
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << shot;
  }

  // The own code was saved without a refusal, and signs the same e-mail in offline.
  EXPECT_EQ(report["code_saved"]["alerts"], json::array()) << report["code_saved"];
  EXPECT_EQ(report["ready_with_code"], true);
#endif
}

}  // namespace
}  // namespace vexul::operational_webdriver_test
