// A down payment on a saved order through the real main window, driven through WebKit's own
// WebDriver by the interface's client (ui/e2e/advances_window.mjs): signed in offline on a store
// whose open cash session and saved order were written straight into its file, "Caixa",
// "Receber sinal de pedido", the order, "+ Registrar sinal" of R$ 25,00. The panel shows it, and
// shows it again once the page is loaded anew; the file holds one receipt with its cash operation
// and movement.
#include "documents/document.h"
#include "storage/establishment_storage.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "webdriver_fixture.h"
#include "window_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

namespace vexul::advances_webdriver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* order = "0d000000-0000-4000-8000-000000000001";

bool has(const json& text, const std::string& part) {
  return text.is_string() && text.get<std::string>().find(part) != std::string::npos;
}

class AdvancesWebDriver : public window_store::WebDriverWindow {};

TEST_F(AdvancesWebDriver, ASinalOnASavedOrderShowsInThePanelAndAfterAReload) {
#ifdef VEXUL_TEST_BUILD
  testing::TempDir home;
  const fs::path data = home.path() / "br.com.vexul.desktop";
  fs::create_directories(data);
  const fs::path file = data / "vexul.sqlite3";
  window_store::prepare_sale_store(file);
  {
    document::Document saved;
    saved.status = "open";
    saved.customer = "ANA";
    saved.motorcycle = "CG 160";
    saved.total_cents = 10000;
    saved.occurred_at = "2026-05-01T12:00:00.000Z";
    auto db = establishment_storage::open_establishment_database(file, window_store::store);
    window_store::add_head(db, "order", order, 12, document::document_to_json_text(saved));
  }
  const fs::path shots = window_store::fresh_shots("advances-webdriver-", {"panel", "reloaded"});

  testing::ProcessOptions options = window_store::client_options(home.path(), shots, driver, std::chrono::seconds(540));
  options.env["VEXUL_E2E_STORE"] = window_store::store;
  options.env["VEXUL_E2E_ORDER"] = order;
  const json report = window_store::run_window_client("advances_window.mjs", options, data / "logs" / "startup.log");
  ASSERT_EQ(report.value("ok", false), true) << report.dump(2);

  EXPECT_TRUE(has(report["listed"], "#12 · ANA")) << report["listed"];
  EXPECT_TRUE(has(report["listed"], "Aberto")) << report["listed"];
  EXPECT_TRUE(has(report["dialog"], "Pedido 12 · ANA · CG 160")) << report["dialog"];
  const json before = json::array({"Total R$\u00a0100,00", "Recebidos / crédito R$\u00a00,00", "Saldo R$\u00a0100,00"});
  const json after = json::array({"Total R$\u00a0100,00", "Recebidos / crédito R$\u00a025,00", "Saldo R$\u00a075,00"});
  EXPECT_EQ(report["before"]["figures"], before) << report["before"];
  EXPECT_EQ(report["after"]["figures"], after) << report["after"];
  // Read anew from the file after the reload, the same figures.
  EXPECT_EQ(report["reloaded"]["figures"], after) << report["reloaded"];
  EXPECT_TRUE(has(report["reloaded"]["text"], "1 pagamento(s)")) << report["reloaded"];
  EXPECT_EQ(report["read"]["snapshot"]["available_cents"], 2500) << report["read"].dump(2);
  ASSERT_EQ(report["read"]["snapshot"]["history"].size(), 1u) << report["read"].dump(2);
  EXPECT_EQ(report["read"]["snapshot"]["history"][0]["document"]["method"], "pix");
  window_store::expect_png(report["after_shot"], 600);
  window_store::expect_png(report["reloaded_shot"], 600);

  // In the file: one receipt, one queued cash operation holding the same text, one movement.
  auto db = establishment_storage::open_establishment_database(file, window_store::store);
  EXPECT_EQ(sqlite::query_text(db,
                               "SELECT (SELECT count(*) FROM order_advance_events)||'/'||(SELECT count(*) FROM "
                               "cash_operations WHERE action='order_advance')||'/'||(SELECT components FROM "
                               "cash_movements WHERE kind='order_advance')"),
            "1/1/{\"pix\":2500}");
  EXPECT_EQ(sqlite::query_text(db, "SELECT document FROM order_advance_events"),
            sqlite::query_text(db, "SELECT event FROM cash_operations"));
#endif
}

}  // namespace
}  // namespace vexul::advances_webdriver_test
