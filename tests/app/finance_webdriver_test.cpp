// The finance area in the real main window, driven through WebKit's own WebDriver by the
// interface's client (ui/e2e/finance_window.mjs): an administrator signed in offline keys a
// slip's typed line into the sequential slip reader as a scanner does, picks the supplier and
// confirms; the payable is listed under "Contas a Pagar" and "Pagar agora" draws its barcode.
#include "storage/establishment_storage.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "webdriver_fixture.h"
#include "window_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

namespace vexul::finance_webdriver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* supplier = "5b000000-0000-4000-8000-000000000001";
// A bank slip of R$ 123,45 with due-date factor 1000, its barcode and its typed line as printed
// on the slip, computed apart from the program.
constexpr const char* barcode = "12396100000000123450000000000000000000000000";
constexpr const char* printed_line = "12390.00001 00000.000000 00000.000000 6 10000000012345";

class FinanceWebDriver : public window_store::WebDriverWindow {};

TEST_F(FinanceWebDriver, APayableTypedIntoTheSlipReaderIsListedWithItsBarcode) {
#ifdef VEXUL_TEST_BUILD
  testing::TempDir home;
  const fs::path data = home.path() / "br.com.vexul.desktop";
  fs::create_directories(data);
  {
    auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", window_store::store);
    window_store::prepare_signed_in_store(db, {"cash.manage", "settings.manage", "reports.read"});
    window_store::run(db, "INSERT INTO ux_preferences VALUES(?1,?2,1,?3)",
                      {window_store::store, std::string("supplier:") + supplier,
                       json{{"name", "Distribuidora Sul"}, {"tax_id", "12345678000190"}}.dump()});
  }
  const fs::path shots = window_store::fresh_shots("finance-webdriver-", {"read", "payable", "barcode"});

  testing::ProcessOptions options = window_store::client_options(home.path(), shots, driver, std::chrono::seconds(400));
  options.env["VEXUL_E2E_STORE"] = window_store::store;
  options.env["VEXUL_E2E_LINE"] = printed_line;
  options.env["VEXUL_E2E_SUPPLIER"] = supplier;
  const json report = window_store::run_window_client("finance_window.mjs", options, data / "logs" / "startup.log");
  ASSERT_EQ(report.value("ok", false), true) << report.dump(2);

  // The typed line read back as the barcode, with its amount and the current cycle's due date.
  EXPECT_EQ(report["read"], json({{"digits", barcode}, {"amount", "123,45"}, {"due", "2025-02-22"}}));
  EXPECT_EQ(report["question"],
            "Cadastrar boleto para Distribuidora Sul, valor R$ 123,45, vencimento 2025-02-22? Nenhum pagamento será "
            "executado.");
  EXPECT_EQ(report["registered"], true);
  const std::string row = report.value("row", "");
  for (const char* part : {"BOLETO DISTRIBUIDORA SUL", "Distribuidora Sul", "22/02/2025", "R$ 123,45", "Vencida"})
    EXPECT_NE(row.find(part), std::string::npos) << part << " in " << row;
  EXPECT_EQ(report["pay_now"]["digits"], barcode);
  // Quiet zones, start, 22 interleaved pairs and the stop: 425 units; the white and 2 + 110 + 2 bars.
  EXPECT_EQ(report["pay_now"]["units"], "425");
  EXPECT_EQ(report["pay_now"]["bars"], 1 + 2 + 5 * 22 + 2);
  for (const char* shot : {"read_shot", "list_shot", "pay_now_shot"}) window_store::expect_png(report[shot], 600);

  // In the file: one payable with the slip's identity and the typed line as read, one event.
  const json& records = report["book"]["records"];
  ASSERT_EQ(records.size(), 1u) << report["book"].dump(2);
  EXPECT_EQ(records[0]["kind"], "payable");
  EXPECT_EQ(records[0]["document"]["boleto_barcode"], barcode);
  EXPECT_EQ(records[0]["document"]["boleto_line"], printed_line);
  EXPECT_EQ(records[0]["document"]["supplier_id"], supplier);
  EXPECT_EQ(records[0]["document"]["amount_cents"], 12345);
  ASSERT_EQ(report["book"]["audit"].size(), 1u);
  EXPECT_EQ(report["book"]["audit"][0]["state"], "pending");
#endif
}

}  // namespace
}  // namespace vexul::finance_webdriver_test
