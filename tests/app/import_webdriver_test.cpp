// The catalogue import in the real main window, driven through WebKit's own WebDriver by the
// interface's client (ui/e2e/import_window.mjs): an administrator signed in offline takes a
// 1,000-row CSV file this test writes through the wizard's five steps, mapping by hand the one
// column whose header the wizard does not know. What was imported is then
// read from the store's file: the products with their brand and stock, one edit queued for the
// cloud per product, the job with its ten chunks and the copy taken before the first write.
#include "storage/establishment_storage.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "webdriver_fixture.h"
#include "window_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

namespace vexul::import_webdriver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_store::store;

constexpr int rows = 1000;

// Row n: code ITEM-n, "parafuso n", barcode 789000000n (its own), every third row of the brand
// "Boa Vista", n % 7 units in stock at R$ 1,00 + n cents, cost half of it.
void write_catalogue(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  out << "Código;Produto;Código de barras;Marca;Quantidade;Preço de venda;Valor de custo\r\n";
  for (int n = 1; n <= rows; ++n) {
    const int cents = 100 + n;
    char line[200];
    std::snprintf(line, sizeof line, "ITEM-%d;parafuso %d;%d;%s;%d;%d,%02d;%d,%02d\r\n", n, n, 789'000'000 + n,
                  n % 3 == 0 ? "Boa Vista" : "", n % 7, cents / 100, cents % 100, cents / 200, (cents / 2) % 100);
    out << line;
  }
}

struct Window {
  testing::TempDir home;
  fs::path data = home.path() / "br.com.vexul.desktop";
  fs::path shots = fs::path(VEXUL_BINARY_DIR) / "screenshots";
  fs::path file = home.path() / "produtos.csv";

  Window() {
    fs::create_directories(data);
    fs::create_directories(shots);
    auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", store);
    window_store::prepare_signed_in_store(db, {"products.manage", "stock.adjust"});
    write_catalogue(file);
  }

  json drive(const std::string& driver) const {
    testing::ProcessOptions options =
        window_store::client_options(home.path(), shots, driver, std::chrono::seconds(600));
    options.env["VEXUL_E2E_FILE"] = file.string();
    options.env["VEXUL_E2E_ROWS"] = std::to_string(rows);
    return window_store::run_window_client("import_window.mjs", options, data / "logs" / "startup.log");
  }
};

std::int64_t count(sqlite::Connection& db, const std::string& sql) {
  auto statement = db.prepare(sql);
  statement.bind_all(store);
  EXPECT_TRUE(statement.step()) << sql;
  return statement.column_int64(0);
}

using ImportWebDriver = window_store::WebDriverWindow;

TEST_F(ImportWebDriver, AThousandRowFileIsImportedThroughTheFiveSteps) {
  Window window;
  const json report = window.drive(driver);
  ASSERT_EQ(report.value("ok", false), true) << report.dump(2);

  // The wizard guessed every column from its header but the cost's, chosen by hand.
  EXPECT_EQ(report["guessed"], json({"sku", "name", "barcode", "brand", "stock", "price", "ignore"}));
  EXPECT_EQ(report["mapping"], json({"sku", "name", "barcode", "brand", "stock", "price", "cost"}));
  const json preview = report["preview"];
  ASSERT_TRUE(preview.is_array()) << report.dump(2);
  EXPECT_EQ(preview[0], "1000 encontrados");
  EXPECT_EQ(preview[1], "1000 prontos");
  EXPECT_EQ(preview[3], "0 com erro");
  EXPECT_EQ(preview[5], "1 novas marcas");
  // The progress showed while the chunks ran, and ended on every row.
  EXPECT_TRUE(std::regex_match(report["progress"].value("text", ""), std::regex("[0-9]+ / 1000 linhas processadas")))
      << report["progress"];
  EXPECT_EQ(report["progress"]["max"], 1000);
  EXPECT_EQ(report["ended"]["progress"], "1000 / 1000 linhas processadas") << report["ended"];
  EXPECT_EQ(report["ended"]["message"],
            "Importação concluída. Os registros foram gravados localmente e entram na sincronização existente.");
  const json result = report["result"];
  ASSERT_TRUE(result.is_array()) << report.dump(2);
  EXPECT_EQ(result[0], "1000 produtos criados");
  EXPECT_EQ(result[3], "0 produtos com erro");
  EXPECT_EQ(result[4], "1 marcas criadas");
  for (const char* shot : {"file_shot", "mapping_shot", "preview_shot", "confirm_shot", "result_shot"})
    window_store::expect_png(report[shot]);

  auto db = establishment_storage::open_establishment_database(window.data / "vexul.sqlite3", store);
  EXPECT_EQ(count(db, "SELECT count(*) FROM products WHERE establishment_id=?1"), rows);
  EXPECT_EQ(count(db, "SELECT count(*) FROM product_admin_outbox WHERE establishment_id=?1 AND state='pending'"), rows);
  EXPECT_EQ(count(db, "SELECT count(*) FROM catalog_import_chunks WHERE establishment_id=?1"), rows / 100);
  // The stock of each product is the file's, as an adjustment queued with its edit.
  std::int64_t stock = 0;
  for (int n = 1; n <= rows; ++n) stock += 1000 * (n % 7);
  EXPECT_EQ(count(db, "SELECT sum(delta_milliunits) FROM product_admin_movements WHERE establishment_id=?1"), stock);
  auto product = db.prepare(
      "SELECT p.name,p.barcode,p.price_cents,p.cost_cents,json_extract(c.document,'$.external_sku'),"
      "json_extract(c.document,'$.brand_id') IS NOT NULL FROM products p JOIN product_admin_cache c ON "
      "c.establishment_id=p.establishment_id AND c.id=p.id WHERE p.establishment_id=?1 AND p.barcode='789000999'");
  product.bind_all(store);
  ASSERT_TRUE(product.step());
  EXPECT_EQ(product.column_text(0), "PARAFUSO 999");
  EXPECT_EQ(product.column_int64(2), 1099);
  EXPECT_EQ(product.column_int64(3), 549);
  EXPECT_EQ(product.column_text(4), "ITEM-999");
  EXPECT_EQ(product.column_int64(5), 1);
  // The copy taken before the first write holds none of the imported products.
  auto job = db.prepare("SELECT backup_path FROM catalog_import_jobs WHERE establishment_id=?1");
  job.bind_all(store);
  ASSERT_TRUE(job.step());
  const std::string copy = job.column_text(0);
  EXPECT_FALSE(job.step());
  ASSERT_TRUE(fs::is_regular_file(copy)) << copy;
  auto before = sqlite::Connection::open(copy, SQLITE_OPEN_READONLY);
  EXPECT_EQ(count(before, "SELECT count(*) FROM products WHERE establishment_id=?1"), 0);
}

}  // namespace
}  // namespace vexul::import_webdriver_test
