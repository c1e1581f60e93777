// `reports_read` end to end through vexul-driver on a real file: who may read it, in which order
// the refusals come, the twelve members with the row shapes SQLite gives them, and that reading
// writes nothing.

#include "pdv/driver_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vexul::reports_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::driver_admin;
using testing::driver_product;
using testing::driver_store;
using testing::DriverStore;
using testing::err;
using testing::request;

constexpr const char* other_admin = "33333333-3333-4333-8333-333333333333";
constexpr const char* cashier = "44444444-4444-4444-8444-444444444444";
constexpr const char* customer = "c0000000-0000-4000-8000-000000000001";
constexpr const char* merged = "c0000000-0000-4000-8000-000000000002";
constexpr const char* dormant = "c0000000-0000-4000-8000-000000000003";
constexpr const char* adjustment = "0ad00000-0000-4000-8000-000000000001";
constexpr const char* remote_operation = "0e500000-0000-4000-8000-000000000001";
constexpr const char* edit_operation = "0ed00000-0000-4000-8000-000000000001";

std::string sale_id(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "5a1e0000-0000-4000-8000-%012d", n);
  return text;
}

json offline_sale(int n) {
  return {{"store", driver_store},
          {"secret", ""},
          {"operation", sale_id(n)},
          {"lines", json::array({{{"product_id", driver_product(1)},
                                  {"quantity_milliunits", 2000},
                                  {"unit_price_cents", 100},
                                  {"discount_cents", 0}}})},
          {"method", "cash"},
          {"operator", driver_admin}};
}

json read_report(const std::string& window = "main") {
  return request("reports_read", {{"store", driver_store}}, window);
}

// The file change counter of a database in rollback-journal mode: it moves on every commit (under
// WAL only when a commit writes the first page).
std::uint32_t change_counter(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char header[28] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  return (std::uint32_t{header[24]} << 24) | (std::uint32_t{header[25]} << 16) | (std::uint32_t{header[26]} << 8) |
         header[27];
}

json by_id(const json& rows, const std::string& id) {
  for (const auto& row : rows) {
    if (row.value("id", "") == id) return row;
  }
  return nullptr;
}

class ReportsDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    shop.add_operator(other_admin, "dono@loja.com", "senha-do-dono", "admin", {"sales.read"});
    shop.add_operator(cashier, "caixa@loja.com", "senha-do-caixa", "caixa", {"reports.read"});
    // Two local sales and one sale of the PDV, made as the counter makes them.
    const auto made = testing::run_driver(
        shop.dir.path(), {DriverStore::sign_in(), request("create_offline_sale", offline_sale(1)),
                          request("create_offline_sale", offline_sale(2)),
                          DriverStore::commit(DriverStore::sale(sale_id(3), {{2, 1}}, {{"cash", 200, 200}}))});
    ASSERT_EQ(made.process.exit_code, 0) << made.process.err;
    for (const auto& reply : made.replies()) ASSERT_TRUE(reply.contains("ok")) << reply;

    auto db = shop.open();
    const auto run = [&](const std::string& sql, std::initializer_list<std::string> values) {
      auto statement = db.prepare(sql);
      int i = 0;
      for (const auto& value : values) statement.bind(++i, value);
      statement.run();
    };
    // The administrator excluded sale 1 from sending.
    run("INSERT OR REPLACE INTO local_sale_sync_control(establishment_id,operation_id,excluded) VALUES(?1,?2,1)",
        {driver_store, sale_id(1)});
    // A product whose catalogue details are not trusted, with 1.5 kg in stock and a minimum; one
    // with a known cost.
    run("INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,stock_milliunits,status,version,"
        "updated_at,cost_cents,catalog_details_valid,storage_location) VALUES(?1,?2,'P6','queijo','kg',4990,1500,"
        "'active',1,'2026-01-01T00:00:00.000Z',2100,0,'Câmara fria')",
        {driver_store, driver_product(6)});
    run("INSERT INTO product_admin_cache VALUES(?1,?2,1,'{\"minimum_quantity\":2}')",
        {driver_store, driver_product(6)});
    run("UPDATE products SET cost_cents=250,catalog_details_valid=1,no_stock_control=1 WHERE establishment_id=?1 "
        "AND id=?2",
        {driver_store, driver_product(5)});
    // A stock adjustment queued by the product administration, and an audit line pulled back.
    run("INSERT INTO product_admin_outbox(establishment_id,operation,operator,terminal,product,expected_revision,"
        "document,state) VALUES(?1,?2,?3,?4,?5,1,'{}','pending')",
        {driver_store, adjustment, driver_admin, shop.terminal, driver_product(4)});
    run("INSERT INTO product_admin_movements VALUES(?1,?2,?3,-500)", {driver_store, adjustment, driver_product(4)});
    // An edit of sale 3 queued by the PDV that gave one unit of product 2 back.
    run("INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
        "expected_revision,action,before_document,after_document,created_at) VALUES(?1,?2,?3,?4,'sale',?5,1,'edit',"
        "'{}','{}','2026-12-01T09:00:00.000Z')",
        {driver_store, edit_operation, shop.terminal, driver_admin, sale_id(3)});
    run("INSERT INTO pdv_stock_movements VALUES(?1,?2,?3,1000)", {driver_store, edit_operation, driver_product(2)});
    run("INSERT INTO pdv_remote_audit VALUES(?1,?2,?3,?4,'2026-11-30T12:00:00.000Z','cancel','{}','{}')",
        {driver_store, remote_operation, sale_id(9), other_admin});
    // Customers: one merged into another by the cloud, one inactive.
    for (const auto& [id, name, active] : {std::tuple{customer, "ANA CLIENTE", "1"}, std::tuple{merged, "ANA C", "1"},
                                           std::tuple{dormant, "BENTO", "0"}}) {
      run("INSERT INTO ux_customers(establishment_id,id,name,phone,active,revision,document) VALUES(?1,?2,?3,'',?4,1,"
          "'{}')",
          {driver_store, id, name, active});
    }
    run("INSERT INTO customer_aliases VALUES(?1,?2,?3,'','0e000000-0000-4000-8000-0000000000aa')",
        {driver_store, merged, customer});
  }

  DriverStore shop;
};

TEST_F(ReportsDriver, TheRefusalsInOrderThenTheSnapshotAndNothingWritten) {
  // A second folder with the same file: the same requests without the successful read.
  const fs::path file = fs::path("establishments") / driver_store / "vexul.sqlite3";
  ASSERT_FALSE(fs::exists(fs::path((shop.data / file).string() + "-wal"))) << "a copy of the file alone misses it";
  testing::TempDir twin;
  fs::copy(shop.dir.path(), twin.path(), fs::copy_options::recursive);
  // Under WAL every page a commit writes is a frame of the log. A connection of the test held open
  // on each file keeps the driver's close from being the last one, which would copy the log into
  // the file and remove it: the frames the driver wrote stay there to be counted.
  const fs::path twin_file = twin.path() / testing::identifier_folder / file;
  auto hold_shop = sqlite::Connection::open(shop.data / file);
  auto hold_twin = sqlite::Connection::open(twin_file);
  ASSERT_TRUE(sqlite::query_int64(hold_shop, "SELECT count(*) FROM sqlite_master"));
  ASSERT_TRUE(sqlite::query_int64(hold_twin, "SELECT count(*) FROM sqlite_master"));
  const std::vector<json> before = {
      read_report(),
      DriverStore::sign_in("dono@loja.com", "senha-do-dono"),
      read_report(),
      DriverStore::sign_in("caixa@loja.com", "senha-do-caixa"),
      read_report(),
      DriverStore::sign_in(),
      read_report("pdv-sale-3f2b8c1e-5d4a-4b6c-9e7f-0a1b2c3d4e5f"),
  };
  auto requests = before;
  requests.push_back(read_report());
  requests.push_back(read_report());
  const auto result = testing::run_driver(shop.dir.path(), requests);
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), requests.size()) << result.process.out;
  EXPECT_EQ(replies[0], err("Desbloqueie o terminal com sua conta ou código local"));
  // An administrator without the permission, then the permission without an administrator.
  EXPECT_EQ(replies[2], err("Sem permissão: reports.read"));
  EXPECT_EQ(replies[4], err("Relatórios gerenciais disponíveis somente ao administrador"));
  EXPECT_EQ(replies[6], err("Command reports_read not allowed by ACL"));
  ASSERT_TRUE(replies[7].contains("ok")) << replies[7];
  EXPECT_EQ(replies[8], replies[7]);
  const json& report = replies[7]["ok"];

  std::vector<std::string> members;
  for (auto it = report.begin(); it != report.end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"audit", "cash", "company", "customers", "last_sync", "movements",
                                               "products", "sales", "scope", "stock_movements", "store", "terminal"}));
  EXPECT_EQ(report["scope"], "local_replica");
  EXPECT_EQ(report["store"], driver_store);
  EXPECT_EQ(report["company"], "Caixa Frente");
  EXPECT_EQ(report["terminal"], shop.terminal);
  EXPECT_EQ(report["last_sync"], "2026-12-01T10:00:00.000Z");

  // Products by name; the untrusted cost is null, 1500 milliunits read 1.5.
  ASSERT_EQ(report["products"].size(), 6u);
  EXPECT_EQ(report["products"][5]["name"], "queijo");
  EXPECT_EQ(by_id(report["products"], driver_product(6)), (json{{"cost_cents", nullptr},
                                                                {"id", driver_product(6)},
                                                                {"internal_code", "P6"},
                                                                {"minimum_quantity", 2},
                                                                {"name", "queijo"},
                                                                {"no_stock_control", 0},
                                                                {"price_cents", 4990},
                                                                {"stock_quantity", 1.5},
                                                                {"storage_location", "Câmara fria"},
                                                                {"unit", "kg"}}));
  const json fifth = by_id(report["products"], driver_product(5));
  EXPECT_EQ(fifth["cost_cents"], 250);
  EXPECT_EQ(fifth["no_stock_control"], 1);
  EXPECT_EQ(fifth["minimum_quantity"], nullptr);
  EXPECT_EQ(fifth["stock_quantity"], 50.0);
  // Product 1 sold 2 + 2 units locally.
  EXPECT_EQ(by_id(report["products"], driver_product(1))["stock_quantity"], 46.0);

  // Cash movements in time order, their components an object.
  ASSERT_GE(report["movements"].size(), 1u);
  EXPECT_EQ(report["movements"][0]["components"], (json{{"cash", 100000}}));
  EXPECT_EQ(report["movements"][0]["kind"], "open");
  for (const auto& movement : report["movements"]) EXPECT_TRUE(movement["components"].is_object()) << movement;

  // Stock movements: the three sales (the PDV's sale is a local sale of this terminal too), the
  // PDV's edit under its action, the adjustment without a date.
  std::vector<std::string> kinds;
  for (const auto& movement : report["stock_movements"]) kinds.push_back(movement["kind"].get<std::string>());
  EXPECT_EQ(kinds, (std::vector<std::string>{"Venda", "Venda", "Venda", "edit", "Ajuste cadastral"}));
  EXPECT_EQ(report["stock_movements"][3], (json{{"delta", 1.0},
                                                {"id", edit_operation},
                                                {"kind", "edit"},
                                                {"occurred_at", "2026-12-01T09:00:00.000Z"},
                                                {"operator_id", driver_admin},
                                                {"product_id", driver_product(2)},
                                                {"state", "pending"},
                                                {"terminal_id", shop.terminal}}));
  EXPECT_EQ(report["stock_movements"][0]["delta"], -2.0);
  EXPECT_EQ(report["stock_movements"][4], (json{{"delta", -0.5},
                                                {"id", adjustment},
                                                {"kind", "Ajuste cadastral"},
                                                {"occurred_at", nullptr},
                                                {"operator_id", driver_admin},
                                                {"product_id", driver_product(4)},
                                                {"state", "pending"},
                                                {"terminal_id", shop.terminal}}));

  // The operations log: the remote audit is synced with no terminal or error; the product queue
  // row has no date; each local sale has its sync line.
  EXPECT_EQ(by_id(report["audit"], remote_operation), (json{{"entity_id", sale_id(9)},
                                                            {"error", nullptr},
                                                            {"id", remote_operation},
                                                            {"kind", "cancel"},
                                                            {"occurred_at", "2026-11-30T12:00:00.000Z"},
                                                            {"operator_id", other_admin},
                                                            {"state", "synced"},
                                                            {"terminal_id", nullptr}}));
  const json queued = by_id(report["audit"], adjustment);
  EXPECT_EQ(queued["kind"], "Produto/estoque");
  EXPECT_EQ(queued["occurred_at"], nullptr);
  EXPECT_EQ(queued["entity_id"], driver_product(4));
  std::size_t sale_lines = 0;
  for (const auto& line : report["audit"]) sale_lines += line["kind"] == "Sincronização de venda";
  EXPECT_EQ(sale_lines, 3u);

  // Customers: the merged one is left out, the inactive one stays.
  std::vector<std::string> customers;
  for (const auto& row : report["customers"]) customers.push_back(row["id"].get<std::string>());
  EXPECT_EQ(customers, (std::vector<std::string>{customer, dormant}));
  EXPECT_EQ(report["customers"][1]["active"], false);

  // Sales: the excluded local sale says so; the others keep their views' state.
  ASSERT_EQ(report["sales"].size(), 3u);
  EXPECT_EQ(by_id(report["sales"], sale_id(1))["sync_status"], "excluded");
  EXPECT_EQ(by_id(report["sales"], sale_id(2))["sync_status"], "pending");
  EXPECT_EQ(by_id(report["sales"], sale_id(3))["sync_status"], "pending");

  // Reading wrote nothing: the file moved exactly as the twin's did without the reads.
  const auto twin_result = testing::run_driver(twin.path(), before);
  ASSERT_EQ(twin_result.process.exit_code, 0) << twin_result.process.err;
  EXPECT_EQ(change_counter(shop.data / file), change_counter(twin_file));
  const auto log_size = [](const fs::path& of) {
    std::error_code missing;
    const auto size = fs::file_size(fs::path(of.string() + "-wal"), missing);
    return missing ? 0 : size;
  };
  EXPECT_EQ(log_size(shop.data / file), log_size(twin_file));
}

}  // namespace
}  // namespace vexul::reports_driver_test
