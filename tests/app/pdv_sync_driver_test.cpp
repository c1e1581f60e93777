// Orders and quotes reach the cloud end to end: vexul-driver over a real data folder, aimed at the
// loopback cloud in its stateful mode. A signed-in terminal saves an order and a quote, turns the
// quote into an order and the order into a sale, and one `sync_cycle` sends the four operations
// once, oldest first and each after what it depends on, with the cloud's stock receipts checked
// and stored; the converted sale is confirmed with its conversion.

#include "access/offline_access.h"
#include "storage/catalog_tables.h"
#include "storage/establishment_storage.h"

#include "common/driver.h"
#include "common/temp_dir.h"
#include "fakes/fake_shop.h"
#include "window_store.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

namespace vexul::pdv_sync_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::fake_id;
using testing::fake_product;
using testing::ok;
using testing::request;

constexpr const char* store_a = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
constexpr const char* cashier = "22222222-2222-4222-8222-222222222222";
constexpr const char* local_code = "codigo-do-terminal";
constexpr const char* session_id = "a1111111-1111-4111-8111-111111111111";
constexpr const char* order_1 = "0d000000-0000-4000-8000-000000000001";
constexpr const char* order_2 = "0d000000-0000-4000-8000-000000000002";
constexpr const char* quote_1 = "0c000000-0000-4000-8000-000000000001";
constexpr const char* sale_1 = "5a1e0000-0000-4000-8000-000000000101";

// The buffer is exactly a UUID's 36 characters plus the terminator. Zero padding to twelve digits,
// as in op(2) ending in 000000000002, makes the text order of the ids match their numeric order,
// which the receipt query in the test relies on.
std::string op(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "0e000000-0000-4000-8000-%012d", n);
  return text;
}

// Used both for the terminal's local user and for the access the cloud serves, so the two sides
// agree on the cashier's permissions.
json user_document() {
  json permissions = json::object();
  for (const char* key : {"sales.read", "sales.write", "sales.edit", "orders.manage", "cash.manage", "reports.read"}) {
    permissions[key] = true;
  }
  return {{"name", "Bia"}, {"login", "bia"}, {"role", "admin"}, {"active", true}, {"permissions", permissions}};
}

// Units of the fake's product n at its price of 1000.
json document(int product, int units, bool paid = false) {
  // The line id is completed with the product number, so `product` must be a single digit to keep
  // the id's length. Quantities are in thousandths: document(1, 2) asks for 2000 milliunits.
  json d = {{"items", json::array({{{"id", "1e000000-0000-4000-8000-00000000000" + std::to_string(product)},
                                    {"product_id", fake_id(product)},
                                    {"quantity_milliunits", 1000 * units},
                                    {"unit_price_cents", 1000},
                                    {"discount_cents", 0}}})},
            {"payments", json::array()}};
  // The payment covers the whole total with nothing left as change: 2 units at 1000 cents give
  // 2000 both as amount and as tendered. An unpaid document still carries `payments`, as an empty
  // array.
  if (paid)
    d["payments"].push_back({{"method", "cash"}, {"amount_cents", 1000 * units}, {"tendered_cents", 1000 * units}});
  return d;
}

// `expected` is the revision the entity has before this command: 0 for one not saved yet, 1 for
// one saved once. The test therefore passes 1 when it converts the order and the quote it has just
// created.
json commit(int operation, const char* action, const char* entity, int expected, json d) {
  return request("pdv_commit", {{"store", store_a},
                                {"command",
                                 {{"operation", op(operation)},
                                  {"action", action},
                                  {"entity", entity},
                                  {"expected_revision", expected},
                                  {"operator", cashier},
                                  {"document", std::move(d)}}}});
}

// Declaration order matters here: `data` is built from `dir`, `legacy` from `data`, and `shop`
// from `cloud`.
class PdvSyncDriver : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path data = dir.path() / testing::identifier_folder;
  fs::path legacy = data / "vexul.sqlite3";
  testing::FakeCloud cloud;
  testing::FakeShop shop{cloud};

  // The store bound to this terminal with an open cash session, its local code prepared for a
  // cashier whose access is current; the account's catalogue of two products.
  void SetUp() override {
    // SQLite creates a missing database file but not its folder, so this comes before the first
    // open().
    fs::create_directories(data);
    auto db = open();
    // Comes before the cash rows because the terminal id it returns goes into both the session and
    // its opening movement.
    const std::string terminal = window_store::bind_with_local_code(db, store_a, cashier, local_code, user_document());
    const json session = {{"id", session_id},
                          {"terminal_id", terminal},
                          {"revision", 1},
                          {"status", "open"},
                          {"opened_at", "2026-05-01T09:00:00Z"},
                          {"configuration_revision", 1}};
    // The INSERT names no columns, so the values must follow the table's column order and count.
    // Id, terminal, status and revision appear both as columns and inside the JSON document, and
    // have to match.
    db.prepare("INSERT INTO cash_sessions VALUES(?1,?2,?3,'open',1,?4,'')")
        .bind_all(store_a, session_id, terminal, session.dump())
        .run();
    // The opening movement belongs to the session above and puts 10000 cents in cash in the till.
    db.prepare(
          "INSERT INTO cash_movements VALUES(?1,'0be00000-0000-4000-8000-000000000001',?2,"
          "'0be00000-0000-4000-8000-000000000001',?3,?4,'open','2026-05-01T09:00:00Z','Abertura',"
          "'{\"cash\":10000}',NULL,0)")
        .bind_all(store_a, session_id, terminal, cashier)
        .run();

    shop.catalog.set_operator_status({{"operator_id", cashier}, {"admin", true}, {"store_name", "Loja Centro"}});
    shop.account.set_access({{"kind", "user"}, {"id", cashier}, {"revision", 2}, {"document", user_document()}});
    shop.catalog.add_product(fake_product(1, "Café"));
    shop.catalog.add_product(fake_product(2, "Açúcar"));
  }

  sqlite::Connection open() { return establishment_storage::open_establishment_database(legacy, store_a); }
  // The result is dereferenced unchecked, so pass only queries that yield a value, as count(*)
  // does even over no rows.
  std::int64_t count(const std::string& sql) {
    auto db = open();
    return *sqlite::query_int64(db, sql);
  }
  // A missing row or a NULL reads as "", which fails a comparison with any expected text instead
  // of stopping the test.
  std::string text(const std::string& sql) {
    auto db = open();
    return sqlite::query_text(db, sql).value_or("");
  }
  static json in_catalog(const std::string& command, json args) {
    return request(command, std::move(args), "catalog", std::string("vexul-catalog://localhost/catalog.html"));
  }
  static json sync_cycle() { return request("sync_cycle", {{"store", store_a}, {"token", "token-da-bia"}}); }
  std::string startup_log() {
    // A log that can't be opened reads as an empty string. The checks for absent text would then
    // pass by themselves; the search for the accepted conversion is what proves that the log was
    // read.
    std::ifstream in(data / "logs" / "startup.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(PdvSyncDriver, ASyncRunSendsTheCountersOrdersAndQuotesOnce) {
  // Repeats the order's two units of product 1, now paid, and names the sale the conversion
  // creates.
  json converting = document(1, 2, true);
  converting["converted_sale_id"] = sale_1;
  // Repeats the quote's one unit of product 2 and names the order it becomes.
  json made = document(2, 1);
  made["converted_order_id"] = order_2;
  // The order of the list matters. The catalogue is refreshed before it is looked up, and the
  // order and the quote are saved before the commands that expect them at revision 1. `pdv_head`
  // runs after the first sync to see its result, and the second sync shows that nothing is sent
  // twice. The assertions index `replies` by position here, so a request added in the middle
  // shifts them.
  const std::vector<json> requests = {
      in_catalog("refresh", {{"store", store_a}, {"token", "token-da-bia"}}),
      in_catalog("lookup", {{"store", store_a}, {"secret", local_code}, {"term", ""}}),
      commit(2, "order", order_1, 0, document(1, 2)),
      commit(3, "quote", quote_1, 0, document(2, 1)),
      commit(4, "quote_order", quote_1, 1, made),
      commit(5, "convert", order_1, 1, converting),
      sync_cycle(),
      request("pdv_head", {{"store", store_a}, {"kind", "order"}, {"entity", order_1}}),
      sync_cycle(),
  };
  auto result = testing::run_driver(dir.path(), requests, cloud.process_environment(dir.path() / "ca.pem"));
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), requests.size()) << result.process.out;
  for (std::size_t i = 2; i <= 5; ++i) ASSERT_TRUE(replies[i].contains("ok")) << i << " " << replies[i];

  // The four are the commits with operations 2 to 5.
  EXPECT_EQ(replies[6], ok({{"delivered", 4},
                            {"pending", 0},
                            {"pending_sales", 0},
                            {"blocked_operational", 0},
                            {"note_reviews", 0},
                            {"conflicts", 0}}))
      << result.process.out;
  EXPECT_EQ(replies[7]["ok"]["sync_status"], "synced");
  EXPECT_EQ(replies[7]["ok"]["document"]["status"], "converted");
  EXPECT_EQ(replies[8]["ok"]["delivered"], 0);

  // Oldest first, each by its procedure, once; the conversion carries its sale.
  const auto pushed = shop.pdv.pushed();
  // Must stop the test on a mismatch, since the loop and the checks on `pushed[3]` index without
  // looking at the size.
  ASSERT_EQ(pushed.size(), 4u);
  // The plain quote is the one operation with a different procedure; it is also the one that
  // leaves no stock receipt below. Turning it into an order does take stock, so that goes through
  // the order procedure.
  const std::vector<std::pair<std::string, std::string>> expected = {{"sync_pdv_order_stock_v1", op(2)},
                                                                     {"sync_pdv_operation_zip23", op(3)},
                                                                     {"sync_pdv_order_stock_v1", op(4)},
                                                                     {"sync_pdv_order_stock_v1", op(5)}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(pushed[i].procedure, expected[i].first) << i;
    EXPECT_EQ(pushed[i].event["operation"], expected[i].second) << i;
    EXPECT_EQ(pushed[i].store, store_a);
    EXPECT_TRUE(pushed[i].event.contains("cash_context")) << i;
  }
  EXPECT_EQ(pushed[3].event["sale_payload"]["sale"], sale_1);
  EXPECT_EQ(pushed[3].event["cash_context"]["session_id"], session_id);

  // Every operation synced with its receipts: the order's hold, the order made from the quote, the
  // hold released by the conversion and the stock its sale took.
  EXPECT_EQ(count("SELECT count(*) FROM pdv_operations WHERE state='synced'"), 4);
  // In milliunits: operation 2 holds 2 units of product 1 (-2000), operation 4 holds 1 unit of
  // product 2 (-1000), and operation 5 writes two receipts for product 1, the hold given back
  // (2000) and the sale's own (-2000).
  EXPECT_EQ(text("SELECT group_concat(delta_milliunits) FROM (SELECT * FROM local_stock_receipts ORDER BY "
                 "operation_id,product_id)"),
            "-2000,-1000,2000,-2000");
  // In SQL, joining text with NULL gives NULL, so a sale without its sync control row reads as ""
  // and fails here as well.
  EXPECT_EQ(text("SELECT status||' '||(SELECT display_state FROM local_sale_sync_control WHERE operation_id=id) FROM "
                 "local_sales WHERE id='" +
                 std::string(sale_1) + "'"),
            "synced synced");
  // The cloud's net change agrees with the receipts: -2000 + 2000 - 2000 = -2000 for product 1, so
  // the converted order is not counted twice, and -1000 for product 2, still held by the order
  // made from the quote.
  EXPECT_EQ(shop.pdv.stock_change(fake_id(1)), -2000);
  EXPECT_EQ(shop.pdv.stock_change(fake_id(2)), -1000);

  const std::string log = startup_log();
  EXPECT_NE(log.find("pdv: action=convert operation=" + op(5) + " status=accepted code=applied"), std::string::npos)
      << log;
  // The token was sent in three of the requests and the key is the fake cloud's default; neither
  // may appear in the log.
  EXPECT_EQ(log.find("token-da-bia"), std::string::npos);
  EXPECT_EQ(log.find(testing::FakeCloud::default_publishable_key), std::string::npos);
  EXPECT_EQ(log.find("\"_event\""), std::string::npos) << "no request body in the log";
}

}  // namespace
}  // namespace vexul::pdv_sync_driver_test
