// The print window in the real window: an operator signed in offline opens the print page of an
// order on a terminal that does not print directly. The 80 mm receipt is laid out, measured and
// photographed, and the print it starts by itself (a PDF in a test build) has the window's page:
// 80 mm wide and as long as the receipt.
#include "access/offline_access.h"
#include "access/terminal_queries.h"
#include "documents/document.h"
#include "pdv_store/commercial_numbers.h"
#include "printing/printer_settings.h"
#include "storage/establishment_storage.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "window_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>

namespace vexul::print_window_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using window_store::big_endian;
using window_store::cashier;
using window_store::logged;
using window_store::store;
// One id ties the parts together: the stored order, its commercial number and the page address the
// window opens.
constexpr const char* order = "0d000000-0000-4000-8000-000000000001";

// Everything the receipt shows is written before the program starts: the store's profile, the
// order, its number and the printer settings. The texts checked in the test come from these rows,
// so change both together.
void prepare_store(const fs::path& legacy) {
  auto db = establishment_storage::open_establishment_database(legacy, store);
  const std::string terminal = window_store::prepare_signed_in_store(db, {"sales.read", "orders.manage"});
  db.prepare("INSERT INTO ux_preferences(establishment_id,pref_key,revision,document) VALUES(?1,'store_profile',1,?2)")
      .bind_all(store,
                json{{"name", "CASA DAS MOTOS"}, {"tax_id", "12.345.678/0001-99"}, {"phone", "(81) 3333-4444"}}.dump())
      .run();
  document::Document d;
  d.occurred_at = "2026-05-01T13:30:00Z";
  d.status = "open";
  d.customer = "Maria Souza";
  const char* names[] = {"Pneu traseiro 90/90-18", "Câmara de ar aro 18", "Óleo 2T 500 ml", "Vela de ignição"};
  for (int i = 0; i < 4; ++i) {
    document::Item item;
    item.id = "1e000000-0000-4000-8000-00000000000" + std::to_string(i + 1);
    item.product_id = "0a000000-0000-4000-8000-00000000000" + std::to_string(i + 1);
    item.name = names[i];
    // Quantities are in thousandths and prices in cents: the four lines are 1 to 4 units at 1990,
    // 2990, 3990 and 4990 cents.
    item.quantity_milliunits = 1000 * (i + 1);
    item.unit = "un";
    item.unit_price_cents = 1990 + 1000 * i;
    d.items.push_back(item);
    // Dividing by 1000 brings thousandths times cents back to cents, and the added 500 rounds
    // halves up. The lines give 1990, 5980, 11970 and 19960, in total 39900 cents.
    d.total_cents += (item.quantity_milliunits * item.unit_price_cents + 500) / 1000;
  }
  db.prepare(
        "INSERT INTO pdv_heads(establishment_id,entity_kind,entity_id,revision,document) VALUES(?1,'order',?2,1,?3)")
      .bind_all(store, order, document::document_to_json_text(d))
      .run();
  const cloud_rows::NumberRow number{order, 42};
  // The span points at the local `number`, a list of one, so that variable has to live until the
  // call returns. The 42 is what the receipt prints as "Número: 42".
  commercial_numbers::store_commercial_numbers(db, store, "order", std::span(&number, 1));
  auto settings = printer_settings::default_printer_settings();
  settings.direct = false;
  settings.width_mm = 80;
  printer_settings::save_printer_settings(db, store, settings);
}

TEST(PrintWindow, EightyMillimetreReceiptIsPhotographedAndPrintsOnItsOwnPage) {
  const char* display = std::getenv("DISPLAY");
  // Without a display the window cannot open, so the test is skipped rather than failed.
  if (display == nullptr || *display == '\0')
    GTEST_SKIP() << "no X display (the test command runs ctest under xvfb-run)";

  testing::TempDir home;
  const fs::path data = home.path() / "br.com.vexul.desktop";
  fs::create_directories(data);
  prepare_store(data / "vexul.sqlite3");

  const fs::path shots = fs::path(VEXUL_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  const fs::path shot = shots / "print-window-80mm.png";
  const fs::path pdf = home.path() / "printed.pdf";
  // The screenshot folder is in the build tree and outlives the run, unlike the temporary home.
  // Removing the old picture keeps an earlier run's file from passing the checks below.
  fs::remove(shot);

  testing::ProcessOptions options;
  window_store::aim_at_home(options, home.path());
  options.env["VEXUL_TEST_PRINT_SNAPSHOT"] = shot.string();
  options.env["VEXUL_TEST_PRINT_SIGNIN"] =
      json{{"store", store}, {"login", "ana@loja.com"}, {"secret", "senha-da-ana"}}.dump();
  options.env["VEXUL_TEST_PRINT_PAGE"] = std::string("?print=") + order + "&printkind=order";
  options.env["VEXUL_TEST_PRINT_PDF"] = pdf.string();
  options.timeout = std::chrono::seconds(150);
  const auto result = testing::run_process(VEXUL_EXE, {}, options);
  // The log is read before the first assertion so that a timeout or a bad exit code can be
  // reported together with it.
  const std::string log = testing::read_text_file((data / "logs" / "startup.log").string());
  ASSERT_FALSE(result.timed_out) << log;
  ASSERT_EQ(result.exit_code, 0) << result.err << log;

  const json signin = logged(log, "test: print signin ");
  ASSERT_TRUE(signin.is_object() && signin["signin"].contains("ok")) << log;
  const json shown = logged(log, "test: print window ");
  ASSERT_TRUE(shown.is_object()) << log << result.err;
  ASSERT_TRUE(shown["failure"].is_null()) << shown.dump(2);
  const std::string receipt = shown["receipt"];
  for (const char* piece :
       {"CASA DAS MOTOS", "CNPJ / CPF: 12.345.678/0001-99", "PEDIDO INTERNO",
        "CONTROLE INTERNO — SEPARAÇÃO DE MERCADORIAS", "Número: 42", "Cliente: Maria Souza", "Câmara de ar aro 18",
        "LOCAL ESTOQUE: Localização não cadastrada", "TOTAL DO PEDIDO", "Documento não fiscal", "VEXUL"}) {
    EXPECT_NE(receipt.find(piece), std::string::npos) << piece << "\n" << receipt;
  }
  // 70 mm of receipt at 96 CSS pixels to the inch.
  EXPECT_NEAR(shown["width"].get<double>(), 70 / 25.4 * 96, 1.0);
  // The rule leaves 5 mm on each side, so 80 mm of paper holds the 70 mm receipt measured above,
  // about 264.6 CSS pixels. The length is captured because it depends on the content; the PDF must
  // repeat it.
  std::smatch size;
  const std::string rule = shown["rule"];
  ASSERT_TRUE(std::regex_search(rule, size, std::regex(R"(size: 80mm (\d+)mm; margin: 4mm 5mm;)"))) << rule;
  const double length_mm = std::stod(size[1]);
  EXPECT_GE(length_mm, 30);

  const std::string png = testing::read_text_file(shot.string());
  // A PNG begins with an 8-byte signature, then the header chunk's length and type, 4 bytes each.
  // The width therefore starts at byte 16 and the height ends at byte 24, the least this file must
  // exceed.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(big_endian(png, 16), 1280u) << "width of the visible web view";

  const std::string printed = testing::read_text_file(pdf.string());
  ASSERT_EQ(printed.rfind("%PDF-", 0), 0u) << log;
  std::smatch box;
  ASSERT_TRUE(std::regex_search(printed, box, std::regex(R"(/MediaBox \[ ?0 0 ([0-9.]+) ([0-9.]+) ?\])")));
  // PDF page sizes are in points, 72 to the inch: 80 mm is about 226.8. The height is compared
  // with the length taken from the page rule, so the two cannot drift apart by more than a point.
  EXPECT_NEAR(std::stod(box[1]), 80 / 25.4 * 72, 1.0);
  EXPECT_NEAR(std::stod(box[2]), length_mm / 25.4 * 72, 1.0);
}

}  // namespace
}  // namespace vexul::print_window_test
