// The sync run end to end: vexul-driver over a real data folder, aimed at the loopback cloud in its
// stateful mode. A signed-in terminal runs `sync_cycle`: its queued operational change reaches the
// cloud once, operators, catalogue, heads and numbers come back, the progress events carry their
// three members and all come before the one result event, which also follows a refused run.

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
#include <set>

namespace vexul::sync_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::err;
using testing::fake_head;
using testing::fake_id;
using testing::fake_product;
using testing::ok;
using testing::request;

constexpr const char* store_a = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
constexpr const char* code_operator = "22222222-2222-4222-8222-222222222222";
constexpr const char* local_code = "codigo-do-terminal";
constexpr const char* seller_1 = "5e110000-0000-4000-8000-000000000001";
constexpr const char* operation_1 = "0e000000-0000-4000-8000-000000000001";
constexpr const char* local_sale = "5a1e0000-0000-4000-8000-000000000001";

json user_document() {
  json permissions = json::object();
  for (const char* key : {"sales.read", "sales.write", "sellers.manage", "reports.read"}) permissions[key] = true;
  return {{"name", "Bia"}, {"login", "bia"}, {"role", "admin"}, {"active", true}, {"permissions", permissions}};
}

class SyncDriver : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path data = dir.path() / testing::identifier_folder;
  fs::path legacy = data / "vexul.sqlite3";
  testing::FakeCloud cloud;
  testing::FakeShop shop{cloud};

  // The store bound to this terminal, its local code prepared for an operator whose access is
  // current, one local sale of one unit of the account's product and one PDV operation waiting; the account's
  // catalogue, heads and numbers.
  void SetUp() override {
    fs::create_directories(data);
    auto db = open();
    const std::string terminal =
        window_store::bind_with_local_code(db, store_a, code_operator, local_code, user_document());
    db.prepare(
          "INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents) VALUES(?1,?2,?3,?4,900)")
        .bind_all(store_a, local_sale, terminal, code_operator)
        .run();
    db.prepare(
          "INSERT INTO local_sale_items(establishment_id,sale_id,id,product_id,quantity_milliunits,unit_price_cents,"
          "catalog_version,stock_at_capture_milliunits) VALUES(?1,?2,'1e000000-0000-4000-8000-000000000001',?3,1000,"
          "900,1,10000)")
        .bind_all(store_a, local_sale, fake_id(1))
        .run();
    db.prepare("INSERT INTO local_stock_movements VALUES(?1,?2,?3,-1000)")
        .bind_all(store_a, local_sale, fake_id(1))
        .run();
    db.prepare(
          "INSERT INTO local_payments(establishment_id,sale_id,id,method,amount_cents,tendered_cents) VALUES(?1,?2,"
          "'9a000000-0000-4000-8000-000000000001','cash',900,900)")
        .bind_all(store_a, local_sale)
        .run();
    db.prepare("INSERT INTO local_sale_outbox(establishment_id,operation_id,terminal_id) VALUES(?1,?2,?3)")
        .bind_all(store_a, local_sale, terminal)
        .run();
    db.prepare(
          "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
          "expected_revision,action,before_document,after_document) VALUES(?1,?2,?3,?4,'order',?5,0,'order','{}',"
          "'{}')")
        .bind_all(store_a, "0e000000-0000-4000-8000-0000000000aa", terminal, code_operator, fake_id(70))
        .run();

    shop.catalog.set_operator_status({{"operator_id", code_operator}, {"admin", true}, {"store_name", "Loja Centro"}});
    shop.account.set_access({{"kind", "user"}, {"id", code_operator}, {"revision", 2}, {"document", user_document()}});
    shop.catalog.add_product(fake_product(1, "Café"));
    shop.put_head(fake_head("order", 5));
    shop.put_head(fake_head("sale", 6));
    shop.numbering.number("sale", fake_id(6), 41);
    shop.put_record({{"kind", "seller"}, {"id", fake_id(80)}, {"revision", 1}, {"document", {{"name", "Caio"}}}});
    shop.put_audit({{"operation", fake_id(90)},
                    {"entity", fake_id(6)},
                    {"operator", code_operator},
                    {"at", "2026-05-01T10:00:00.000Z"},
                    {"action", "sale"},
                    {"after", {{"status", "completed"}}}});
  }

  sqlite::Connection open() { return establishment_storage::open_establishment_database(legacy, store_a); }
  std::int64_t count(const std::string& sql) {
    auto db = open();
    return *sqlite::query_int64(db, sql);
  }
  testing::DriverRun run(const std::vector<json>& requests) {
    return testing::run_driver(dir.path(), requests, cloud.process_environment(dir.path() / "ca.pem"));
  }
  static json in_catalog(const std::string& command, json args) {
    return request(command, std::move(args), "catalog", std::string("vexul-catalog://localhost/catalog.html"));
  }
  // The catalogue pulled once and the terminal unlocked with its local code.
  static std::vector<json> signed_in() {
    return {in_catalog("refresh", {{"store", store_a}, {"token", "token-da-bia"}}),
            in_catalog("lookup", {{"store", store_a}, {"secret", local_code}, {"term", ""}})};
  }
  static json sync_cycle(const std::string& store = store_a) {
    return request("sync_cycle", {{"store", store}, {"token", "token-da-bia"}});
  }
  static json save_seller() {
    return request("operational_save", {{"store", store_a},
                                        {"operation", operation_1},
                                        {"kind", "seller"},
                                        {"id", seller_1},
                                        {"expected", 0},
                                        {"document",
                                         {{"code", "V01"},
                                          {"name", "Bruno"},
                                          {"phone", ""},
                                          {"email", ""},
                                          {"commission_bps", 250},
                                          {"active", true}}}});
  }
  std::string startup_log() {
    std::ifstream in(data / "logs" / "startup.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(SyncDriver, AFullRunPushesPullsReportsAndAnswersItsSummary) {
  auto requests = signed_in();
  requests.push_back(save_seller());
  requests.push_back(sync_cycle());
  requests.push_back(sync_cycle());
  auto result = run(requests);
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 5u) << result.process.out;
  ASSERT_EQ(replies[2], ok(nullptr)) << replies[2];

  // The local sale reaches the cloud in the first run; the PDV order waits unsent for an operator
  // holding orders.manage, which Bia does not.
  const std::string first =
      R"({"ok":{"delivered":1,"pending":1,"pending_sales":0,"blocked_operational":0,"note_reviews":0,"conflicts":0}})";
  const std::string second =
      R"({"ok":{"delivered":0,"pending":1,"pending_sales":0,"blocked_operational":0,"note_reviews":0,"conflicts":0}})";
  EXPECT_NE(result.process.out.find(first + "\n"), std::string::npos) << result.process.out;
  EXPECT_NE(result.process.out.find(second + "\n"), std::string::npos) << result.process.out;
  EXPECT_EQ(shop.sales.bodies().size(), 1u) << "the synced sale is not sent again";
  EXPECT_EQ(count("SELECT count(*) FROM local_sale_sync_control WHERE display_state='synced'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM local_stock_receipts WHERE applied_version=2 AND delta_milliunits=-1000"), 1);

  const auto events = result.event_lines(3);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back(), (json{{"event", "vexul-sync-result"}, {"payload", nullptr}}));
  std::vector<std::string> phases;
  std::int64_t previous = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i]["event"], "vexul-sync-progress") << events[i];
    const json& payload = events[i]["payload"];
    EXPECT_EQ(payload.size(), 3u) << payload;
    EXPECT_EQ(payload["store"], store_a);
    ASSERT_TRUE(payload["elapsed_ms"].is_number_unsigned()) << payload;
    EXPECT_GE(payload["elapsed_ms"].get<std::int64_t>(), previous) << "elapsed from the job's start";
    previous = payload["elapsed_ms"].get<std::int64_t>();
    phases.push_back(payload["phase"]);
  }
  // The store snapshot's preferences, then the preference push, each say "preferences".
  EXPECT_EQ(phases, (std::vector<std::string>{"preferences", "preferences", "cash", "receipt", "finance", "snapshot",
                                              "products", "preferences", "cash", "products", "snapshot", "snapshot",
                                              "numbers"}));

  // What reached the cloud, once, and what came back.
  EXPECT_EQ(shop.pushed().size(), 1u) << "the second run sent nothing again";
  EXPECT_EQ(shop.record("seller", seller_1).value()["revision"], 1);
  EXPECT_EQ(count("SELECT count(*) FROM operational_outbox WHERE state='synced'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM operational_records WHERE kind='seller'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM products"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM pdv_heads"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM commercial_numbers"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM pdv_remote_audit"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM pdv_operations WHERE state='pending'"), 1);
  for (const auto& r : cloud.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer token-da-bia") << r.path;
  EXPECT_EQ(startup_log().find("token-da-bia"), std::string::npos);
}

TEST_F(SyncDriver, EveryFinishedRunIsFollowedByItsResultEventRefusedOrNot) {
  auto requests = signed_in();
  requests.push_back(sync_cycle("loja"));
  requests.push_back(request("sync_cycle", {{"store", store_a}}));
  requests.push_back(request("sync_cycle", {{"store", store_a}, {"token", ""}}));
  auto result = run(requests);
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 5u) << result.process.out;
  EXPECT_EQ(replies[2], err("Estabelecimento inválido"));
  EXPECT_EQ(replies[3], err("invalid args `token` for command `sync_cycle`: command sync_cycle missing required key "
                            "token"));
  EXPECT_EQ(replies[4], err("Entre na conta para sincronizar"));
  const auto events = result.events();
  EXPECT_EQ(events[2], (std::vector<std::string>{"vexul-sync-result"}));
  EXPECT_TRUE(events[3].empty()) << "arguments refused before the run: no event";
  EXPECT_EQ(events[4], (std::vector<std::string>{"vexul-sync-result"}));
}

TEST_F(SyncDriver, ARunThatEndsTheSessionTellsTheWindows) {
  auto requests = signed_in();
  requests.push_back(sync_cycle());
  requests.push_back(request("local_session"));
  // Revoked between the refresh and the run's catalogue pull.
  shop.script("catalog_terminal_status", [](int call, const json&) -> std::optional<testing::FakeReply> {
    if (call == 2) return testing::FakeReply::json(false);
    return std::nullopt;
  });
  auto result = run(requests);
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 4u) << result.process.out;
  EXPECT_EQ(replies[2], err("Terminal revogado"));
  EXPECT_EQ(replies[3], ok(nullptr));
  const auto events = result.events()[2];
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "vexul-local-session-changed");
  EXPECT_EQ(events.back(), "vexul-sync-result");
  EXPECT_NE(startup_log().find("catalog: terminal revoked"), std::string::npos);
}

TEST_F(SyncDriver, AFailedPriorityHeadsPullIsLoggedAndTheRunGoesOn) {
  shop.script("pdv_page_v3", [](int call, const json&) -> std::optional<testing::FakeReply> {
    if (call == 1) return testing::FakeReply::json({{"not", "a page"}});
    return std::nullopt;
  });
  auto requests = signed_in();
  requests.push_back(sync_cycle());
  auto result = run(requests);
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 3u) << result.process.out;
  EXPECT_TRUE(replies[2].contains("ok")) << replies[2];
  EXPECT_NE(startup_log().find("priority heads: snapshot unavailable; queues preserved"), std::string::npos);
  EXPECT_EQ(count("SELECT count(*) FROM pdv_heads"), 2) << "the full snapshot still came";
}

}  // namespace
}  // namespace vexul::sync_driver_test
