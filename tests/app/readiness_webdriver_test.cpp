// The readiness tile in the real main window, driven through WebKit's own WebDriver by the
// interface's client (ui/e2e/readiness_window.mjs): an administrator signed in offline on a store
// with one unsent PDV operation and one unsent support message opens "Configurações", reads the
// report's blockers and warnings with their sentences and codes, the digest's first 12 digits (the
// report of the same file's) and the counts per queue, and is told why the confirmation was not
// carried out.
#include "readiness/primary_choice.h"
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

namespace vexul::readiness_webdriver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_store::program;
using window_store::run;
using window_store::store;

constexpr const char* pdv_operation = "0e000000-0000-4000-8000-000000000001";
constexpr const char* support_message = "51000000-0000-4000-8000-000000000001";

void expect_png(const json& file) {
  ASSERT_TRUE(file.is_string()) << file;
  const std::string png = testing::read_text_file(file.get<std::string>());
  ASSERT_GT(png.size(), 24u) << file;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << file;
}

class ReadinessWebDriver : public window_store::WebDriverWindow {};

TEST_F(ReadinessWebDriver, TheTileListsWhatBlocksAndWhyTheConfirmationWasRefused) {
  testing::TempDir home;
  const fs::path data = home.path() / "br.com.vexul.desktop";
  const fs::path shots = fs::path(VEXUL_BINARY_DIR) / "screenshots";
  fs::create_directories(data);
  fs::create_directories(shots);
  std::string digest;
  {
    auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", store);
    const std::string terminal = window_store::prepare_signed_in_store(db, {"sales.read"});
    run(db,
        "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
        "expected_revision,action,before_document,after_document) VALUES(?1,?2,?3,?4,'order',?2,0,'order','{}','{}')",
        {store, pdv_operation, terminal, window_store::cashier});
    run(db,
        "INSERT INTO patch30_outbox(operation,establishment_id,operator_id,terminal_id,scope,document_key,intent,"
        "captured_at) VALUES(?1,?2,?3,?4,'support_message',?1,?5,1)",
        {support_message, store, window_store::cashier, terminal,
         json{{"action", "message"}, {"text", "Olá"}, {"ticket", "eeeeeeee-0000-4000-8000-000000000001"}}.dump()});
    digest = primary_choice::build_readiness_report(db, store).snapshot_hash;
  }

  testing::ProcessOptions options;
  window_store::aim_at_home(options, home.path());
  options.env["VEXUL_E2E_EXE"] = std::string(VEXUL_EXE);
  options.env["VEXUL_E2E_SHOTS"] = shots.string();
  options.env["VEXUL_E2E_EMAIL"] = "ana@loja.com";
  options.env["VEXUL_E2E_PASSWORD"] = "senha-da-ana";
  options.env["VEXUL_E2E_DRIVER"] = driver;
  for (const char* name : {"VEXUL_TEST_PDV_SNAPSHOTS", "VEXUL_TEST_PDV_PROBE", "VEXUL_TEST_PDV_SIGNIN",
                           "VEXUL_TEST_SNAPSHOT", "VEXUL_TEST_STAY_OPEN", "VEXUL_TEST_SAVE_AS_SNAPSHOT"})
    options.env[name] = std::nullopt;
  options.timeout = std::chrono::seconds(400);
  const auto node = program("node");
  ASSERT_TRUE(node) << "node missing";
  const auto result =
      testing::run_process(*node, {std::string(VEXUL_SOURCE_DIR) + "/ui/e2e/readiness_window.mjs"}, options);
  std::string last;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("{")) last = line;
  }
  const json report = json::parse(last, nullptr, false);
  ASSERT_TRUE(report.is_object()) << result.out << result.err;
  ASSERT_EQ(report.value("ok", false), true) << report.dump(2) << result.err;

  const json& tile = report["tile"];
  EXPECT_EQ(tile["digest"], digest.substr(0, 12));
  EXPECT_EQ(tile["blockers"],
            json::array({std::string("Operação ainda não enviada à nuvem. PENDING_OR_UNPROVEN_OPERATION Operações do "
                                     "PDV · ") +
                         pdv_operation}))
      << tile.dump(2);
  EXPECT_EQ(tile["warnings"], json::array({std::string("Mensagem de suporte que não foi enviada. "
                                                       "UNSENT_SUPPORT_MESSAGE Perfil da loja e suporte · ") +
                                           support_message}))
      << tile.dump(2);
  EXPECT_EQ(tile["counts"], json::array({"Perfil da loja e suporte 0 1", "Operações do PDV 1 0"})) << tile.dump(2);
  EXPECT_EQ(report["refusal"],
            "LOCAL_OPERATIONS_PENDING: a prontidão não foi confirmada. pdv_operations: 1. Advertências preservadas: 1. "
            "Não apague registros nem marque sincronizado manualmente.");
  for (const char* shot : {"tile_shot", "refusal_shot"}) expect_png(report[shot]);
}

}  // namespace
}  // namespace vexul::readiness_webdriver_test
