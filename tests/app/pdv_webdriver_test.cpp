// The sale and edit windows driven through WebKit's own WebDriver by the interface's client
// (ui/e2e/pdv_window.mjs), with clicks and key presses as a cashier makes them: signed in offline
// on a store whose catalogue and open cash session were written straight into its file, F3 opens
// the sale window, reached by its own window handle; one product by name and one by code, PIX
// and cash with change, the sale under "Concluídas" and in `sale_history`. The edit of that sale
// changes a line and the program is killed; started again, the edit restores the change.
#include "storage/establishment_storage.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "webdriver_fixture.h"
#include "window_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace vexul::pdv_webdriver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool has(const json& text, const std::string& part) {
  return text.is_string() && text.get<std::string>().find(part) != std::string::npos;
}

class PdvWebDriver : public window_store::WebDriverWindow {};

TEST_F(PdvWebDriver, ACashierSellsThroughTheSaleWindowsHandleAndAKilledEditComesBackFromItsDraft) {
#ifdef VEXUL_TEST_BUILD
  testing::TempDir home;
  const fs::path data = home.path() / "br.com.vexul.desktop";
  fs::create_directories(data);
  window_store::prepare_sale_store(data / "vexul.sqlite3");
  const fs::path shots =
      window_store::fresh_shots("pdv-webdriver-", {"dimmed", "lines", "payment", "concluidas", "edited", "restored"});

  // Neither the in-process probe nor a kept-open window: the driver owns this run.
  testing::ProcessOptions options = window_store::client_options(home.path(), shots, driver, std::chrono::seconds(540));
  options.env["VEXUL_E2E_STORE"] = window_store::store;
  options.env["VEXUL_E2E_OPERATOR"] = window_store::cashier;
  const json report = window_store::run_window_client("pdv_window.mjs", options, data / "logs" / "startup.log");
  ASSERT_EQ(report.value("ok", false), true) << report.dump(2);
  const json& sale = report["sale"];
  const json& restore = report["restore"];

  // F3 made a second window the session's handles list, and dimmed the main one.
  EXPECT_EQ(sale["handles"], 2) << "the sale window is reached by its own window handle";
  EXPECT_EQ(sale["dimmed"], json({{"dimmed", true}, {"pointer", "none"}}));
  EXPECT_EQ(sale["ready"]["title"], "Nova Venda");
  EXPECT_EQ(sale["focused"], true) << "the product field has the focus without a click";

  // By name, then by code; the focus back in the product field after each line.
  EXPECT_EQ(sale["listed"], json::array({"PARAFUSO SEXTAVADO"}));
  ASSERT_EQ(sale["lines"]["lines"].size(), 2u) << sale.dump(2);
  EXPECT_TRUE(has(sale["lines"]["lines"][0], "PARAFUSO SEXTAVADO")) << sale["lines"];
  EXPECT_TRUE(has(sale["lines"]["lines"][1], "PORCA ZINCADA")) << sale["lines"];
  EXPECT_EQ(sale["lines"]["total"], "R$\u00a028,20");

  // Misto: R$ 10,00 by PIX, the R$ 18,20 left in cash from R$ 20,00.
  EXPECT_EQ(sale["dialog"], "Pagamento");
  EXPECT_EQ(sale["cash_filled"], "18,20");
  EXPECT_EQ(sale["figures"],
            json::array({"Total: R$ 28,20", "Pago: R$ 28,20", "Falta pagar: R$ 0,00", "Troco: R$ 1,80"}));
  // This machine has no default printer: the cashier is told where to print again.
  EXPECT_EQ(sale["notice"],
            "Aviso Venda salva. Não foi possível enviar o comprovante: Impressora padrão indisponível. Use o "
            "Histórico para imprimir. OK");
  EXPECT_EQ(sale["after_close"], 1) << "the sale window ends after the sale";

  // The sale in `sale_history` and in "Concluídas".
  ASSERT_TRUE(sale["history"].is_array()) << sale["history"];
  ASSERT_EQ(sale["history"].size(), 1u);
  const json& view = sale["history"][0];
  const std::string sale_id = view.value("id", "");
  EXPECT_EQ(view["total_cents"], 2820);
  EXPECT_EQ(view["cash_session_id"], window_store::till_session);
  EXPECT_EQ(view["payments"], window_store::misto_sale_payments()) << view.dump(2);
  EXPECT_EQ(sale["concluded"]["tab"], "Concluídas");
  EXPECT_EQ(sale["concluded"]["sales"], json::array({sale_id}));
  ASSERT_EQ(sale["concluded"]["rows"].size(), 1u);
  for (const char* part : {"R$ 28,20", "Dinheiro + PIX", "Concluída"})
    EXPECT_TRUE(has(sale["concluded"]["rows"][0], part)) << sale["concluded"]["rows"][0];

  // The edit window, its own handle too; 2 → 3 units, and the draft held it when the power went.
  EXPECT_EQ(sale["edit_handles"], 2);
  EXPECT_EQ(sale["edit_ready"], json({{"title", "Editar venda concluída"}, {"quantities", {"2", "1"}}}));
  EXPECT_EQ(sale["changed"]["total"], "R$\u00a040,70");
  EXPECT_EQ(sale["draft"], json::array({3, 1}));
  EXPECT_EQ(sale["killed"], true);
  EXPECT_EQ(sale["sale_id"], sale_id);

  // Started again, the same edit restores the change.
  EXPECT_EQ(restore["edit_ready"]["title"], "Editar venda concluída");
  EXPECT_EQ(restore["restored"]["status"], "Rascunho restaurado");
  EXPECT_EQ(restore["restored"]["quantities"], json::array({"3", "1"})) << restore.dump(2);
  EXPECT_EQ(restore["restored"]["total"], "R$\u00a040,70");

  for (const json* shot : {&sale["dimmed_shot"], &sale["lines_shot"], &sale["payment_shot"], &sale["concluded_shot"],
                           &sale["edited_shot"], &restore["restored_shot"]})
    window_store::expect_png(*shot, 600);

  // In the file: one sale with its two payments, recorded once; the edit only a draft, which holds
  // the changed quantity.
  auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", window_store::store);
  auto rows = db.prepare(
      "SELECT (SELECT count(*) FROM local_sales),(SELECT count(*) FROM local_payments),"
      "(SELECT count(*) FROM pdv_operations),(SELECT id FROM local_sales)");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.column_int64(0), 1);
  EXPECT_EQ(rows.column_int64(1), 2);
  EXPECT_EQ(rows.column_int64(2), 1);
  EXPECT_EQ(rows.column_text(3), sale_id);
  const json draft = json::parse(
      sqlite::query_text(db, "SELECT document FROM pdv_drafts WHERE draft_key='edit:" + sale_id + "'").value_or(""),
      nullptr, false);
  ASSERT_TRUE(draft.is_object()) << "the edit's draft is in the file";
  ASSERT_EQ(draft["lines"].size(), 2u) << draft.dump(2);
  EXPECT_EQ(draft["lines"][0]["quantity"], 3) << draft.dump(2);
#endif
}

}  // namespace
}  // namespace vexul::pdv_webdriver_test
