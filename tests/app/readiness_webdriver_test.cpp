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

namespace vexul::readiness_webdriver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_store::run;
using window_store::store;

constexpr const char* pdv_operation = "0e000000-0000-4000-8000-000000000001";
constexpr const char* support_message = "51000000-0000-4000-8000-000000000001";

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

  testing::ProcessOptions options = window_store::client_options(home.path(), shots, driver, std::chrono::seconds(400));
  const json report = window_store::run_window_client("readiness_window.mjs", options, data / "logs" / "startup.log");
  ASSERT_EQ(report.value("ok", false), true) << report.dump(2);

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
  for (const char* shot : {"tile_shot", "refusal_shot"}) window_store::expect_png(report[shot]);
}

}  // namespace
}  // namespace vexul::readiness_webdriver_test
