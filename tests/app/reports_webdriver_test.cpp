// The reports screen in the real main window, driven through WebKit's own WebDriver by the
// interface's client (ui/e2e/reports_window.mjs): an administrator signed in offline on a store
// with three sales of this month sees the dashboard's metrics and five drawn charts, downloads the
// sales report as a PDF through the test build's Save As answer and prints it to the test build's
// PDF printer (both read back by poppler), with no content-security-policy violation.
#include "storage/establishment_storage.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "webdriver_fixture.h"
#include "window_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <utility>

namespace vexul::reports_webdriver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_store::program;
using window_store::run;
using window_store::store;

// `seconds_ago` before now, as the program writes its instants.
std::string instant(int seconds_ago) {
  const std::time_t at = std::time(nullptr) - seconds_ago;
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

std::string poppler(const std::string& tool, const std::vector<std::string>& args) {
  const auto exe = program(tool);
  if (!exe) return "(" + tool + " missing: scripts/install-deps.sh installs poppler-utils)";
  testing::ProcessOptions options;
  options.timeout = std::chrono::seconds(120);
  return testing::run_process(*exe, args, options).out;
}

// Three sales of this terminal in the last minutes: 2 × PARAFUSO (R$ 12,50) in cash, 1 × PORCA
// (R$ 3,20) by pix, and 3 × PARAFUSO by debit.
void seed_sales(sqlite::Connection& db, const std::string& terminal) {
  for (const auto& [n, code, name, price] :
       {std::tuple{1, "P1", "PARAFUSO SEXTAVADO", "1250"}, std::tuple{2, "P2", "PORCA ZINCADA", "320"}}) {
    run(db,
        "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,stock_milliunits,status,"
        "version,updated_at,cost_cents,catalog_details_valid,storage_location) VALUES(?1,?2,?3,?4,'un',?5,40000,"
        "'active',1,'2026-01-01T00:00:00.000Z',100,1,'Corredor 1')",
        {store, "0a00000" + std::to_string(n) + "-0000-4000-8000-000000000001", code, name, price});
  }
  struct Sale {
    int n;
    int product;
    int quantity;
    const char* method;
  };
  for (const Sale& sale : {Sale{1, 1, 2, "cash"}, Sale{2, 2, 1, "pix"}, Sale{3, 1, 3, "debit"}}) {
    const std::string id = "5a1e0000-0000-4000-8000-00000000000" + std::to_string(sale.n);
    const std::string product = "0a00000" + std::to_string(sale.product) + "-0000-4000-8000-000000000001";
    const int price = sale.product == 1 ? 1250 : 320;
    const std::string total = std::to_string(price * sale.quantity);
    run(db,
        "INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents,created_at,notes,"
        "total_discount_cents) VALUES(?1,?2,?3,?4,?5,?6,'',0)",
        {store, id, terminal, window_store::cashier, total, instant(600 - 60 * sale.n)});
    run(db, "INSERT INTO local_sale_outbox(establishment_id,operation_id,terminal_id) VALUES(?1,?2,?3)",
        {store, id, terminal});
    run(db,
        "INSERT INTO local_sale_items(establishment_id,sale_id,id,product_id,quantity_milliunits,unit_price_cents,"
        "discount_cents,catalog_version,stock_at_capture_milliunits,unit,notes) VALUES(?1,?2,?3,?4,?5,?6,0,1,0,"
        "'un','')",
        {store, id, "1e000000-0000-4000-8000-00000000000" + std::to_string(sale.n), product,
         std::to_string(1000 * sale.quantity), std::to_string(price)});
    run(db, "INSERT INTO local_payments VALUES(?1,?2,?3,?4,?5,?5)",
        {store, id, "9a000000-0000-4000-8000-00000000000" + std::to_string(sale.n), sale.method, total});
  }
}

struct Window {
  testing::TempDir home;
  fs::path data = home.path() / "br.com.vexul.desktop";
  fs::path saves = home.path() / "salvos";
  fs::path shots = fs::path(VEXUL_BINARY_DIR) / "screenshots";

  Window() {
    fs::create_directories(data);
    fs::create_directories(saves);
    fs::create_directories(shots);
    auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", store);
    const std::string terminal = window_store::prepare_signed_in_store(db, {"reports.read", "sales.read"});
    seed_sales(db, terminal);
  }

  testing::ProcessOptions options(const std::string& driver) const {
    return window_store::client_options(home.path(), shots, driver, std::chrono::seconds(400));
  }

  json drive(const testing::ProcessOptions& options) const {
    return window_store::run_window_client("reports_window.mjs", options, data / "logs" / "startup.log");
  }
};

class ReportsWebDriver : public window_store::WebDriverWindow {};

TEST_F(ReportsWebDriver, TheDashboardDrawsItsChartsAndTheSalesReportIsSavedAndPrinted) {
  Window window;
  const fs::path saved = window.saves / "relatorio-vendas-por-periodo.pdf";
  const fs::path printed = window.home.path() / "impresso.pdf";
  auto options = window.options(driver);
  options.env["VEXUL_TEST_SAVE_AS"] = window.saves.string();
  options.env["VEXUL_TEST_PRINT_PDF"] = printed.string();
  options.env["VEXUL_E2E_SAVED"] = saved.string();
  options.env["VEXUL_E2E_PRINTED"] = printed.string();
  const json report = window.drive(options);
  ASSERT_EQ(report.value("ok", false), true) << report.dump(2);

  // Three sales of R$ 25,00, R$ 3,20 and R$ 37,50 this month.
  const json& metrics = report["dashboard"]["metrics"];
  EXPECT_EQ(metrics.value("Faturamento líquido", ""), "R$ 65,70") << metrics.dump(2);
  EXPECT_EQ(metrics.value("Vendas concluídas", ""), "3") << metrics.dump(2);
  EXPECT_EQ(report["dashboard"]["charts"].size(), 5u) << report["dashboard"].dump(2);
  EXPECT_EQ(report["dashboard"]["drawn"], 5) << report["dashboard"].dump(2);
  for (const char* shot : {"dashboard_shot", "report_shot"}) window_store::expect_png(report[shot], 600);
  EXPECT_NE(report.value("sales", "").find("3 registros · Página 1 de 1"), std::string::npos) << report["sales"];
  EXPECT_EQ(report["violations"], json::array()) << report["violations"];

  // The saved report: a PDF whose first page poppler draws, with the store, title and totals.
  ASSERT_TRUE(fs::exists(saved));
  const std::string first_page = poppler("pdftotext", {"-layout", "-f", "1", "-l", "1", saved.string(), "-"});
  for (const char* part : {"Vendas por período", "Emitido:", "R$ 37,50", "VEXUL Zaduza Duzivuzed"})
    EXPECT_NE(first_page.find(part), std::string::npos) << part << " in " << first_page;
  // The footer's "1 / {pages}", whatever spacing the text extraction keeps.
  std::string compact = first_page;
  std::erase(compact, ' ');
  EXPECT_TRUE(compact.find("Duzivuzed1/") != std::string::npos) << first_page;
  const fs::path drawn = window.shots / "reports-webdriver-pdf-page";
  fs::remove(drawn.string() + ".png");
  poppler("pdftoppm", {"-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", saved.string(), drawn.string()});
  window_store::expect_png(json(drawn.string() + ".png"), 600);

  // The print: the report section the page put in, printed by the test build's PDF printer
  // (WebDriver's page cannot print by itself: the test build routes its print to the same
  // printing the window's own print request runs), and only it: none of the dashboard.
  const std::string section = report.value("print_section", "");
  ASSERT_TRUE(report["printed_size"].is_number()) << report.dump(2);
  const std::string printed_text = poppler("pdftotext", {"-layout", printed.string(), "-"});
  for (const auto& [where, text] : {std::pair{"section", &section}, std::pair{"printed PDF", &printed_text}}) {
    for (const char* part : {"Vendas por período", "Última sincronização do catálogo", "VEXUL Zaduza Duzivuzed"})
      EXPECT_NE(text->find(part), std::string::npos) << part << " in the " << where << ": " << *text;
  }
  for (const char* part : {"R$ 37,50", "R$ 3,20"})
    EXPECT_NE(printed_text.find(part), std::string::npos) << part << " in " << printed_text;
  for (const char* part : {"Dashboard", "Baixar PDF", "Imprimir"})
    EXPECT_EQ(printed_text.find(part), std::string::npos) << part << " in " << printed_text;
  // The page's own paper: A4 landscape for seven columns, from its @page rule.
  const std::string info = poppler("pdfinfo", {printed.string()});
  std::smatch size;
  ASSERT_TRUE(std::regex_search(info, size, std::regex(R"(Page size: +([0-9.]+) x ([0-9.]+) pts)"))) << info;
  EXPECT_NEAR(std::stod(size[1]), 297 / 25.4 * 72, 1.0) << info;
  EXPECT_NEAR(std::stod(size[2]), 210 / 25.4 * 72, 1.0) << info;
  const fs::path printed_page = window.shots / "reports-webdriver-printed-page";
  fs::remove(printed_page.string() + ".png");
  poppler("pdftoppm",
          {"-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", printed.string(), printed_page.string()});
  window_store::expect_png(json(printed_page.string() + ".png"), 600);
}

// The real GTK Save As dialog, photographed by the test build once drawn and then closed: its
// title, the proposed name and the one filter; closing it answers null and writes nothing.
TEST_F(ReportsWebDriver, TheSaveAsDialogShowsItsTitleNameAndFilter) {
  Window window;
  const fs::path shot = window.shots / "reports-webdriver-save-as.png";
  fs::remove(shot);
  fs::remove(shot.string() + ".json");
  auto options = window.options(driver);
  options.env["VEXUL_E2E_MODE"] = "dialog";
  options.env["VEXUL_E2E_STORE"] = store;
  // The folder answer is set too: the photographed dialog still comes first.
  options.env["VEXUL_TEST_SAVE_AS"] = window.saves.string();
  options.env["VEXUL_TEST_SAVE_AS_SNAPSHOT"] = shot.string();
  const json report = window.drive(options);
  ASSERT_EQ(report.value("ok", false), true) << report.dump(2);
  EXPECT_EQ(report["export"], json({{"path", nullptr}})) << report["export"];
  EXPECT_TRUE(fs::is_empty(window.saves));

  const json shown = json::parse(testing::read_text_file(shot.string() + ".json"), nullptr, false);
  EXPECT_EQ(shown, json({{"title", "Salvar arquivo VEXUL"},
                         {"name", "relatorio-vendas-por-periodo.pdf"},
                         {"filter", "Arquivo pdf"},
                         {"overwrite_confirmation", true},
                         {"saved", true}}));
  window_store::expect_png(json(shot.string()), 600);
}

}  // namespace
}  // namespace vexul::reports_webdriver_test
