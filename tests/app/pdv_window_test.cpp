// The PDV in the real window, as a cashier uses it: signed in offline on a store whose catalogue and
// open cash session were written straight into its file, the cashier opens a sale window with F3,
// finds one product by name and one by code, pays part by PIX and part in cash with change, and sees
// the sale under "Concluídas". Editing that sale, a changed line is in its draft when the program is
// killed; started again, the edit window restores it. Every step is photographed.
#include "access/offline_access.h"
#include "access/terminal_queries.h"
#include "storage/establishment_storage.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "window_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace vexul::pdv_window_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using window_store::big_endian;
using window_store::logged;
using window_store::store;
constexpr const char* session_id = window_store::till_session;

void expect_png(const fs::path& file) {
  const std::string png = testing::read_text_file(file.string());
  ASSERT_GT(png.size(), 24u) << file;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << file;
  EXPECT_GT(big_endian(png, 16), 600u) << file;
}

TEST(PdvWindow, ACashierSellsByKeysPaysWithChangeAndAKilledEditComesBackFromItsDraft) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0')
    GTEST_SKIP() << "no X display (the test command runs ctest under xvfb-run)";

  testing::TempDir home;
  const fs::path data = home.path() / "br.com.vexul.desktop";
  fs::create_directories(data);
  window_store::prepare_sale_store(data / "vexul.sqlite3");
  const fs::path shots = fs::path(VEXUL_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  for (const char* name : {"pdv-main-dimmed.png", "pdv-lines.png", "pdv-payment.png", "pdv-concluidas.png",
                           "pdv-edited.png", "pdv-restored.png"})
    fs::remove(shots / name);

  const json signin = {{"store", store}, {"login", "ana@loja.com"}, {"secret", "senha-da-ana"}};
  json probe = {{"phase", "sale"}, {"name", "parafuso"}, {"units", 2},          {"code", "P2"},
                {"pix", "10,00"},  {"cash", "18,20"},    {"tendered", "20,00"}, {"edited_units", 3}};
  testing::ProcessOptions options;
  window_store::aim_at_home(options, home.path());
  options.env["VEXUL_TEST_PDV_SNAPSHOTS"] = shots.string();
  options.env["VEXUL_TEST_PDV_SIGNIN"] = signin.dump();
  options.env["VEXUL_TEST_PDV_PROBE"] = probe.dump();
  options.timeout = std::chrono::seconds(240);
  const auto first = testing::run_process(VEXUL_EXE, {}, options);
  const fs::path log_file = data / "logs" / "startup.log";
  std::string log = testing::read_text_file(log_file.string());
  ASSERT_FALSE(first.timed_out) << log;

  const json dimmed = logged(log, "test: pdv dimmed ");
  ASSERT_TRUE(dimmed.is_object()) << log;
  EXPECT_EQ(dimmed["dimmed"], true) << "the main window dims while its sale window is open";
  EXPECT_EQ(dimmed["pointer"], "none") << dimmed.dump(2);

  const json lines = logged(log, "test: pdv lines ");
  ASSERT_TRUE(lines.is_object()) << log;
  EXPECT_EQ(lines["listed"], json::array({"PARAFUSO SEXTAVADO"})) << lines.dump(2);
  EXPECT_EQ(lines["quantity_focused"], true);
  EXPECT_EQ(lines["back_in_product"], true) << "the focus returns to the product field after a line";
  EXPECT_EQ(lines["back_in_product_again"], true);
  ASSERT_EQ(lines["lines"].size(), 2u) << lines.dump(2);
  EXPECT_NE(lines["lines"][0].get<std::string>().find("PARAFUSO SEXTAVADO"), std::string::npos);
  EXPECT_NE(lines["lines"][1].get<std::string>().find("PORCA ZINCADA"), std::string::npos);
  EXPECT_EQ(lines["total"], "R$\u00a028,20");

  const json payment = logged(log, "test: pdv payment ");
  ASSERT_TRUE(payment.is_object()) << log;
  EXPECT_EQ(payment["dialog"], "Pagamento");
  EXPECT_EQ(payment["confirm"], true) << payment.dump(2);
  EXPECT_EQ(payment["figures"],
            json::array({"Total: R$ 28,20", "Pago: R$ 28,20", "Falta pagar: R$ 0,00", "Troco: R$ 1,80"}))
      << payment.dump(2);

  const json confirmed = logged(log, "test: pdv confirm ");
  ASSERT_TRUE(confirmed.is_object()) << log;
  EXPECT_EQ(confirmed["confirmed"], true);
  // This machine has no default printer: the cashier is told where to print again, then the window
  // ends.
  EXPECT_EQ(confirmed["notice"],
            "Aviso Venda salva. Não foi possível enviar o comprovante: Impressora padrão indisponível. Use o "
            "Histórico para imprimir. OK")
      << confirmed.dump(2);
  EXPECT_NE(log.find("test: pdv window closed true"), std::string::npos) << "the sale window closes after the sale";

  const json concluded = logged(log, "test: pdv concluded ");
  ASSERT_TRUE(concluded.is_object()) << log;
  ASSERT_TRUE(concluded["history"].is_array()) << concluded.dump(2);
  ASSERT_EQ(concluded["history"].size(), 1u);
  const json& view = concluded["history"][0];
  EXPECT_EQ(view["total_cents"], 2820);
  EXPECT_EQ(view["cash_session_id"], session_id);
  EXPECT_EQ(view["payments"], window_store::misto_sale_payments()) << view.dump(2);
  EXPECT_EQ(concluded["tab"], "Concluídas");
  ASSERT_EQ(concluded["rows"].size(), 1u) << concluded.dump(2);
  const std::string row = concluded["rows"][0];
  EXPECT_NE(row.find("R$ 28,20"), std::string::npos) << row;
  EXPECT_NE(row.find("Dinheiro + PIX"), std::string::npos) << row;
  EXPECT_NE(row.find("Concluída"), std::string::npos) << row;

  const json changed = logged(log, "test: pdv changed ");
  ASSERT_TRUE(changed.is_object()) << log;
  EXPECT_EQ(changed["draft"], json::array({3, 1})) << changed.dump(2);
  EXPECT_EQ(changed["total"], "R$\u00a040,70");
  EXPECT_NE(log.find("test: pdv killing the process"), std::string::npos);
  EXPECT_NE(first.exit_code, 0) << "the program was killed, not ended";

  // Started again: the same sale's edit window restores the change.
  const std::string sale = view["id"];
  probe = {{"phase", "restore"}, {"sale", sale}};
  options.env["VEXUL_TEST_PDV_PROBE"] = probe.dump();
  const auto second = testing::run_process(VEXUL_EXE, {}, options);
  log = testing::read_text_file(log_file.string());
  ASSERT_FALSE(second.timed_out) << log;
  EXPECT_EQ(second.exit_code, 0) << second.err << log;
  const json restored = logged(log, "test: pdv restored ");
  ASSERT_TRUE(restored.is_object()) << log;
  EXPECT_EQ(restored["restored"], true) << restored.dump(2);
  EXPECT_EQ(restored["status"], "Rascunho restaurado");
  EXPECT_EQ(restored["quantities"], json::array({"3", "1"})) << restored.dump(2);
  EXPECT_EQ(restored["total"], "R$\u00a040,70");

  for (const char* name : {"pdv-main-dimmed.png", "pdv-lines.png", "pdv-payment.png", "pdv-concluidas.png",
                           "pdv-edited.png", "pdv-restored.png"})
    expect_png(shots / name);

  // One sale in the file, with its two payments; the edit is only a draft.
  auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", store);
  auto rows = db.prepare(
      "SELECT (SELECT count(*) FROM local_sales),(SELECT count(*) FROM local_payments),"
      "(SELECT count(*) FROM pdv_operations)");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.column_int64(0), 1);
  EXPECT_EQ(rows.column_int64(1), 2);
  EXPECT_EQ(rows.column_int64(2), 1);
}

}  // namespace
}  // namespace vexul::pdv_window_test
