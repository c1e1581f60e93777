// The cash module in the real window: an operator signed in offline on a store whose open session
// was written straight into its file opens "Caixa", sees the session's figures and movements, and
// a supply made in the dialog appears in the list. Both states are photographed.
#include "access/offline_access.h"
#include "access/terminal_queries.h"
#include "storage/establishment_storage.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "window_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace vexul::cash_window_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using window_store::big_endian;
using window_store::cashier;
using window_store::logged;
using window_store::run;
using window_store::store;
constexpr const char* session_id = "a1111111-1111-4111-8111-111111111111";

// Must run before the window process starts, because the rows written here are what the window
// finds after sign-in. The session and both movements carry the terminal id that
// prepare_signed_in_store returns. The connection closes on return, so the process opens the file
// by itself.
void prepare_store(const fs::path& legacy) {
  auto db = establishment_storage::open_establishment_database(legacy, store);
  const std::string terminal = window_store::prepare_signed_in_store(db, {"cash.manage", "sales.write", "sales.read"});
  // The shared closing's copy of an open session, its float of R$ 150,00 and one sale paid by PIX.
  const json document = {{"id", session_id},
                         {"terminal_id", terminal},
                         {"revision", 3},
                         {"status", "open"},
                         {"opened_at", "2026-05-01T11:00:00Z"},
                         {"configuration_revision", 0}};
  // Status and revision are stored twice, as columns and inside the document, and the two copies
  // must agree: open, revision 3.
  run(db, "INSERT INTO cash_sessions VALUES(?1,?2,?3,'open',3,?4,'')", {store, session_id, terminal, document.dump()});
  // Without a column list, the values have to follow the table's own column order. Amounts are
  // cents keyed by payment method, so 15000 under cash is shown as R$ 150,00.
  run(db,
      "INSERT INTO cash_movements VALUES(?1,'0be00000-0000-4000-8000-000000000001',?2,"
      "'0be00000-0000-4000-8000-000000000001',?3,?4,'open','2026-05-01T11:00:00Z','Abertura','{\"cash\":15000}',"
      "NULL,0)",
      {store, session_id, terminal, cashier});
  // The sale is paid by PIX, so its 4990 cents count as sales and leave the cash in the drawer at
  // R$ 150,00. The number in its label is the first eight characters of the sale id in the second
  // last column.
  run(db,
      "INSERT INTO cash_movements VALUES(?1,'0be00000-0000-4000-8000-000000000002',?2,"
      "'0be00000-0000-4000-8000-000000000002',?3,?4,'sale','2026-05-01T12:30:00Z','Venda #5a1e0001','{\"pix\":4990}',"
      "'5a1e0001-0000-4000-8000-000000000001',0)",
      {store, session_id, terminal, cashier});
}

TEST(CashWindow, OpenSessionFiguresMovementsAndASupplyMadeInTheDialog) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0')
    GTEST_SKIP() << "no X display (the test command runs ctest under xvfb-run)";

  testing::TempDir home;
  const fs::path data = home.path() / "br.com.vexul.desktop";
  fs::create_directories(data);
  prepare_store(data / "vexul.sqlite3");

  const fs::path shots = fs::path(VEXUL_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  const fs::path shot = shots / "cash-window.png";
  const fs::path supply_shot = shots / "cash-window-supply.png";
  // The screenshots folder belongs to the build tree and outlives the test's temporary home.
  // Pictures left by an earlier run would satisfy the PNG checks below, so they are removed first.
  fs::remove(shot);
  fs::remove(supply_shot);

  testing::ProcessOptions options;
  window_store::aim_at_home(options, home.path());
  // One picture path is handed over, yet two files are expected: the second has the same name with
  // "-supply" before the extension.
  options.env["VEXUL_TEST_CASH_SNAPSHOT"] = shot.string();
  options.env["VEXUL_TEST_CASH_SIGNIN"] =
      json{{"store", store}, {"login", "ana@loja.com"}, {"secret", "senha-da-ana"}}.dump();
  options.timeout = std::chrono::seconds(150);
  const auto result = testing::run_process(VEXUL_EXE, {}, options);
  const std::string log = testing::read_text_file((data / "logs" / "startup.log").string());
  ASSERT_FALSE(result.timed_out) << log;
  ASSERT_EQ(result.exit_code, 0) << result.err << log;

  const json home_page = logged(log, "test: cash home ");
  ASSERT_TRUE(home_page.is_object()) << log;
  ASSERT_TRUE(home_page["signin"].contains("ok")) << home_page.dump(2);
  ASSERT_EQ(home_page["open"], true) << home_page.dump(2);
  EXPECT_NE(home_page["text"].get<std::string>().find("CAIXA ABERTO"), std::string::npos);
  // The opening float appears in the cash card but not in "Entradas", which stays at zero until a
  // supply is made.
  EXPECT_EQ(home_page["cards"],
            json::array({"Vendas R$ 49,90 1 vendas vinculadas", "Dinheiro em Caixa R$ 150,00 Valor físico esperado",
                         "Entradas R$ 0,00 Suprimentos · sem faturamento", "Saídas R$ 0,00 Sangrias em dinheiro"}))
      << home_page.dump(2);
  // The list runs newest first, and the stored UTC times appear three hours earlier: 12:30Z as
  // 09:30 and 11:00Z as 08:00.
  ASSERT_EQ(home_page["rows"].size(), 2u) << home_page.dump(2);
  EXPECT_EQ(home_page["rows"][0], "09:30 Venda Venda #5a1e0001 PIX Caixa Frente R$ 49,90");
  EXPECT_EQ(home_page["rows"][1], "08:00 Abertura Abertura Dinheiro Caixa Frente R$ 150,00");

  const json after = logged(log, "test: cash supply ");
  ASSERT_TRUE(after.is_object()) << log;
  EXPECT_EQ(after["done"], true) << after.dump(2);
  ASSERT_GE(after["rows"].size(), 3u) << after.dump(2);
  const std::string newest = after["rows"][0];
  // The text is searched for without its leading time, which depends on when the test runs.
  EXPECT_NE(newest.find("Suprimento Reforço de troco da janela Dinheiro Caixa Frente + R$ 25,00"), std::string::npos)
      << newest;
  EXPECT_NE(after["cards"][2].get<std::string>().find("R$ 25,00"), std::string::npos) << after.dump(2);

  for (const auto& file : {shot, supply_shot}) {
    const std::string png = testing::read_text_file(file.string());
    ASSERT_GT(png.size(), 24u) << file;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // A PNG has an 8-byte signature, then the header chunk's 4-byte length and 4-byte type, so the
    // width sits at bytes 16 to 19. The size check above keeps this read in range.
    EXPECT_EQ(big_endian(png, 16), 1280u) << "width of the visible web view";
  }

  // The supply is one movement and one queued operation in the store's file.
  auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", store);
  // R$ 25,00 typed in the dialog must be stored as 2500 cents. The failing second step proves that
  // there is a single queued operation.
  auto rows = db.prepare("SELECT action,state,json_extract(event,'$.document.amount_cents') FROM cash_operations");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.column_text(0), "supply");
  EXPECT_EQ(rows.column_text(1), "pending");
  EXPECT_EQ(rows.column_int64(2), 2500);
  EXPECT_FALSE(rows.step());
}

}  // namespace
}  // namespace vexul::cash_window_test
