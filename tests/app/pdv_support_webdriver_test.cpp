// The compact support of the PDV windows, driven through WebKit's own WebDriver by the interface's
// client (ui/e2e/pdv_support_window.mjs): from each of the five PDV windows (F2, F3, F4, an open
// order's and a completed sale's), "Abrir suporte" in the header opens the support dialog, and a
// ticket written there carries the window's page.
#include "documents/document.h"
#include "storage/establishment_storage.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "webdriver_fixture.h"
#include "window_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace vexul::pdv_support_webdriver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* order = "0d000000-0000-4000-8000-000000000001";
constexpr const char* sale = "0d000000-0000-4000-8000-000000000002";

class PdvSupportWebDriver : public window_store::WebDriverWindow {};

TEST_F(PdvSupportWebDriver, EachPdvWindowOpensSupportNamingItsPage) {
#ifdef VEXUL_TEST_BUILD
  testing::TempDir home;
  const fs::path data = home.path() / "br.com.vexul.desktop";
  fs::create_directories(data);
  const fs::path file = data / "vexul.sqlite3";
  window_store::prepare_sale_store(file);
  {
    auto db = establishment_storage::open_establishment_database(file, window_store::store);
    document::Document saved;
    saved.customer = "ANA";
    saved.total_cents = 0;
    saved.occurred_at = "2026-05-01T12:00:00.000Z";
    saved.status = "open";
    window_store::add_head(db, "order", order, 12, document::document_to_json_text(saved));
    saved.status = "completed";
    window_store::add_head(db, "sale", sale, 13, document::document_to_json_text(saved));
  }
  const fs::path shots =
      window_store::fresh_shots("pdv-support-webdriver-", {"rapid", "sale", "order", "open-order", "edit"});

  testing::ProcessOptions options = window_store::client_options(home.path(), shots, driver, std::chrono::seconds(400));
  options.env["VEXUL_E2E_ORDER"] = order;
  options.env["VEXUL_E2E_SALE"] = sale;
  const json report = window_store::run_window_client("pdv_support_window.mjs", options, data / "logs" / "startup.log");
  ASSERT_EQ(report.value("ok", false), true) << report.dump(2);

  // Each header: "Voltar", the title and the support button.
  ASSERT_EQ(report["windows"].size(), 5u) << report.dump(2);
  EXPECT_EQ(report["windows"][0]["header"], json({"Voltar", "PDV Rápido", "Abrir suporte"}));
  EXPECT_EQ(report["windows"][1]["header"], json({"Voltar", "Nova Venda", "Abrir suporte"}));
  EXPECT_EQ(report["windows"][2]["header"], json({"Voltar", "Novo Pedido", "Abrir suporte"}));
  EXPECT_EQ(report["windows"][3]["header"], json({"Voltar", "Abrir Pedido", "Abrir suporte"}));
  EXPECT_EQ(report["windows"][4]["header"], json({"Voltar", "Editar venda concluída", "Abrir suporte"}));
  for (const auto& window : report["windows"]) window_store::expect_png(window["support_shot"], 600);

  // The tickets kept in the file, each with the page of the window it was written in.
  auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", window_store::store);
  auto rows = db.prepare(
      "SELECT json_extract(intent,'$.document.subject'),json_extract(intent,'$.document.page') FROM patch30_outbox "
      "WHERE establishment_id=?1 AND scope='support' ORDER BY json_extract(intent,'$.document.subject')");
  rows.bind(1, std::string(window_store::store));
  json pages = json::object();
  while (rows.step()) pages[rows.column_text(0)] = rows.column_text(1);
  EXPECT_EQ(pages, json({{"Ajuda edit", "Histórico / Editar venda"},
                         {"Ajuda open-order", "Pedidos em Aberto / Editar"},
                         {"Ajuda order", "Novo Pedido"},
                         {"Ajuda rapid", "PDV Rápido"},
                         {"Ajuda sale", "Nova Venda"}}));
#endif
}

}  // namespace
}  // namespace vexul::pdv_support_webdriver_test
