// One whole sync run of a working day, end to end: vexul-driver over a real data folder, bound to
// a store of the loopback cloud (stateful mode) and the loopback central. At the counter the
// terminal opens the shared cash, records a supply, sells offline, saves an order and a seller;
// one `sync_cycle` sends the cash journal, the local sale, the PDV operation and the operational
// change, each once, brings back operators, catalogue, heads and numbers, and answers the six
// members in their order. Every progress event carries exactly its three members and comes before
// the one result event, which also ends a run that failed half-way.

#include "storage/establishment_storage.h"

#include "common/driver.h"
#include "common/temp_dir.h"
#include "fakes/fake_central.h"
#include "fakes/fake_shop.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vexul::sync_full_run_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::fake_id;
using testing::ok;
using testing::request;

constexpr const char* store_a = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
constexpr const char* cashier = "11111111-1111-4111-8111-111111111111";
constexpr const char* token = "token-da-ana";
constexpr const char* secret = "codigo-do-caixa";
constexpr const char* session_id = "5e550000-0000-4000-8000-0000000000a1";
constexpr const char* supply_1 = "0e000000-0000-4000-8000-0000000000c1";
constexpr const char* sale_1 = "5a1e0000-0000-4000-8000-000000000001";
constexpr const char* order_1 = "0d000000-0000-4000-8000-000000000001";
constexpr const char* order_op = "0e000000-0000-4000-8000-0000000000d1";
constexpr const char* seller_op = "0e000000-0000-4000-8000-0000000000e1";
constexpr const char* seller_1 = "5e110000-0000-4000-8000-000000000001";

json user_record() {
  json permissions = json::object();
  for (const char* key : {"sales.read", "sales.write", "cash.manage", "settings.manage", "orders.manage",
                          "sellers.manage", "reports.read"}) {
    permissions[key] = true;
  }
  return {{"kind", "user"},
          {"id", cashier},
          {"revision", 4},
          {"document",
           {{"name", "Ana"},
            {"login", "ana@loja.com"},
            {"role", "admin"},
            {"active", true},
            {"permissions", permissions}}}};
}

class SyncFullRunDriver : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::TempDir fakes;
  fs::path data = dir.path() / testing::identifier_folder;
  fs::path legacy = data / "vexul.sqlite3";
  testing::FakeCloud cloud;
  testing::FakeShop shop{cloud};
  testing::FakeCentral central{cloud, store_a};

  // The account: its operator, two products, a seller saved on another terminal, the heads of a
  // sale and an order and the sale's number.
  void SetUp() override {
    fs::create_directories(data);
    shop.catalog.add_product(testing::fake_product(1, "Café"));
    shop.catalog.add_product(testing::fake_product(2, "Açúcar"));
    shop.account.add({cashier, "ana@loja.com", "senha-da-ana", token});
    shop.account.set_access(user_record());
    shop.put_record(user_record());
    shop.put_record({{"kind", "seller"}, {"id", fake_id(80)}, {"revision", 1}, {"document", {{"name", "Caio"}}}});
    shop.put_head(testing::fake_head("sale", 6));
    shop.put_head(testing::fake_head("order", 7));
    shop.numbering.number("sale", fake_id(6), 41);
  }

  testing::DriverRun run(const std::vector<json>& requests) {
    auto env = cloud.process_environment(fakes.path() / "cloud.pem");
    env.merge(central.process_environment(fakes.path() / "central.pem"));
    auto result = testing::run_driver(dir.path(), requests, env);
    EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
    EXPECT_EQ(result.replies().size(), requests.size()) << result.process.out;
    return result;
  }
  std::int64_t count(const std::string& sql) {
    auto db = establishment_storage::open_establishment_database(legacy, store_a);
    return *sqlite::query_int64(db, sql);
  }
  std::string startup_log() {
    std::ifstream in(data / "logs" / "startup.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The counter's day before the sync: the terminal bound and unlocked, the shared cash opened
  // with a supply, one offline sale paid in cash, one order and one seller.
  static std::vector<json> working_day() {
    const json line = {{"product_id", fake_id(1)},
                       {"quantity_milliunits", 1000},
                       {"unit_price_cents", 1000},
                       {"discount_cents", 0},
                       {"notes", ""}};
    const json order = {{"items", json::array({{{"id", "1e000000-0000-4000-8000-000000000002"},
                                                {"product_id", fake_id(2)},
                                                {"quantity_milliunits", 2000},
                                                {"unit_price_cents", 1000},
                                                {"discount_cents", 0}}})},
                        {"payments", json::array()}};
    return {
        request("connect", {{"store", store_a}, {"name", "Caixa Frente"}, {"token", token}, {"secret", secret}}),
        request("cash_closing",
                {{"store", store_a},
                 {"token", token},
                 {"command", {{"action", "open"}, {"session_id", session_id}, {"opening_cents", 10'000}}}}),
        request("cash_commit", {{"store", store_a},
                                {"command",
                                 {{"operation", supply_1},
                                  {"action", "supply"},
                                  {"session", session_id},
                                  {"expected_revision", 1},
                                  {"document", {{"amount_cents", 2500}, {"description", "Reforço de troco"}}}}}}),
        request("create_offline_sale", {{"store", store_a},
                                        {"secret", secret},
                                        {"operation", sale_1},
                                        {"lines", json::array({line})},
                                        {"method", "cash"}}),
        request("pdv_commit", {{"store", store_a},
                               {"command",
                                {{"operation", order_op},
                                 {"action", "order"},
                                 {"entity", order_1},
                                 {"expected_revision", 0},
                                 {"operator", cashier},
                                 {"document", order}}}}),
        request("operational_save", {{"store", store_a},
                                     {"operation", seller_op},
                                     {"kind", "seller"},
                                     {"id", seller_1},
                                     {"expected", 0},
                                     {"document",
                                      {{"code", "V01"},
                                       {"name", "Bruno"},
                                       {"phone", ""},
                                       {"email", ""},
                                       {"commission_bps", 250},
                                       {"active", true}}}}),
    };
  }
  static json sync_cycle() { return request("sync_cycle", {{"store", store_a}, {"token", token}}); }

  // The phases a run reported, after checking its events: every progress event with exactly its
  // store, phase and elapsed milliseconds (never going back), and one result event, the last.
  static std::vector<std::string> checked_phases(const std::vector<json>& events) {
    std::vector<std::string> phases;
    std::int64_t previous = 0;
    int results = 0;
    for (const auto& line : events) {
      if (line["event"] == "vexul-sync-result") {
        ++results;
        EXPECT_EQ(line["payload"], nullptr);
        continue;
      }
      if (line["event"] != "vexul-sync-progress") continue;
      EXPECT_EQ(results, 0) << "progress after the result: " << line;
      const json& payload = line["payload"];
      EXPECT_TRUE(payload.is_object() && payload.size() == 3u) << payload;
      EXPECT_EQ(payload["store"], store_a);
      EXPECT_TRUE(payload["phase"].is_string()) << payload;
      EXPECT_TRUE(payload["elapsed_ms"].is_number_unsigned()) << payload;
      if (!payload["elapsed_ms"].is_number_unsigned() || !payload["phase"].is_string()) continue;
      EXPECT_GE(payload["elapsed_ms"].get<std::int64_t>(), previous);
      previous = payload["elapsed_ms"].get<std::int64_t>();
      phases.push_back(payload["phase"]);
    }
    EXPECT_EQ(results, 1);
    EXPECT_FALSE(events.empty() || events.back()["event"] != "vexul-sync-result") << "the result comes last";
    return phases;
  }
};

TEST_F(SyncFullRunDriver, OneRunSendsTheDaysWorkOnceAndBringsTheAccountBack) {
  auto requests = working_day();
  const std::size_t first = requests.size();
  requests.push_back(sync_cycle());
  requests.push_back(sync_cycle());
  const auto result = run(requests);
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), requests.size());
  for (std::size_t i = 0; i < first; ++i) ASSERT_TRUE(replies[i].contains("ok")) << i << " " << replies[i];
  ASSERT_EQ(replies[3]["ok"]["committed"], true) << replies[3];

  // Delivered: the local sale and the PDV operation (the cash journal and the operational change
  // are confirmed but not counted); nothing waits. The members in their order, as text.
  const std::string summary_first =
      R"({"ok":{"delivered":2,"pending":0,"pending_sales":0,"blocked_operational":0,"note_reviews":0,"conflicts":0}})";
  const std::string summary_again =
      R"({"ok":{"delivered":0,"pending":0,"pending_sales":0,"blocked_operational":0,"note_reviews":0,"conflicts":0}})";
  EXPECT_NE(result.process.out.find("\n" + summary_first + "\n"), std::string::npos) << result.process.out;
  EXPECT_NE(result.process.out.find("\n" + summary_again + "\n"), std::string::npos) << result.process.out;

  const auto phases = checked_phases(result.event_lines(first));
  for (const char* phase : {"cash", "receipt", "snapshot", "products", "numbers"}) {
    EXPECT_NE(std::find(phases.begin(), phases.end(), phase), phases.end()) << phase;
  }
  checked_phases(result.event_lines(first + 1));

  // Pushed once each, the second run sending nothing again.
  std::vector<std::string> cash_sent;
  for (const auto& event : central.pushed_cash_events()) cash_sent.push_back(event.value("operation", ""));
  EXPECT_EQ(std::count(cash_sent.begin(), cash_sent.end(), supply_1), 1) << json(cash_sent);
  EXPECT_EQ(count("SELECT count(*) FROM cash_operations WHERE state<>'synced'"), 0);
  EXPECT_EQ(shop.sales.bodies().size(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM local_sale_sync_control WHERE display_state='synced'"), 1);
  ASSERT_EQ(shop.pdv.pushed().size(), 1u);
  EXPECT_EQ(shop.pdv.pushed()[0].event["operation"], order_op);
  EXPECT_EQ(count("SELECT count(*) FROM pdv_operations WHERE state<>'synced'"), 0);
  EXPECT_EQ(shop.pushed().size(), 1u);
  EXPECT_EQ(shop.record("seller", seller_1).value()["revision"], 1);
  EXPECT_EQ(count("SELECT count(*) FROM operational_outbox WHERE state<>'synced'"), 0);

  // Pulled: the operator's record as the account holds it, the seller of the other terminal, the
  // catalogue, the heads and the number.
  EXPECT_EQ(count("SELECT revision FROM operational_records WHERE kind='user' AND id='" + std::string(cashier) + "'"),
            4);
  EXPECT_EQ(count("SELECT count(*) FROM operational_records WHERE kind='seller'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM products"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM pdv_heads WHERE entity_id IN ('" + fake_id(6) + "','" + fake_id(7) + "')"), 2);
  EXPECT_EQ(count("SELECT number FROM commercial_numbers WHERE entity_id='" + fake_id(6) + "'"), 41);

  for (const auto& r : cloud.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(token)) << r.path;
  EXPECT_EQ(startup_log().find(token), std::string::npos);
}

TEST_F(SyncFullRunDriver, ARunThatFailsHalfWayStillEndsWithItsResultAfterItsProgress) {
  shop.script("vexul_document_numbers_page_v1", [](int call, const json&) -> std::optional<testing::FakeReply> {
    if (call == 1) return testing::FakeReply::dropped();
    return std::nullopt;
  });
  auto requests = working_day();
  const std::size_t first = requests.size();
  requests.push_back(sync_cycle());
  requests.push_back(sync_cycle());
  const auto result = run(requests);
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), requests.size());
  EXPECT_EQ(replies[first], testing::err("Resposta de rede incerta"));
  const auto phases = checked_phases(result.event_lines(first));
  EXPECT_EQ(std::find(phases.begin(), phases.end(), "numbers"), phases.end());
  EXPECT_NE(std::find(phases.begin(), phases.end(), "snapshot"), phases.end()) << "reported before the failure";

  // What the failed run pushed stays pushed; the next run starts and sends nothing again.
  EXPECT_EQ(replies[first + 1]["ok"]["delivered"], 0) << replies[first + 1];
  checked_phases(result.event_lines(first + 1));
  EXPECT_EQ(shop.sales.bodies().size(), 1u);
  EXPECT_EQ(shop.pdv.pushed().size(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM commercial_numbers WHERE entity_id='" + fake_id(6) + "'"), 1);
}

}  // namespace
}  // namespace vexul::sync_full_run_driver_test
