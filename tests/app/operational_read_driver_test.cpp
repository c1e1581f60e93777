// `operational_read` end to end through vexul-driver on a real file: the sixteen members in byte
// order, what each operator may see, the queue counters, and the refusals before anything is read.

#include "pdv/driver_store.h"

#include <gtest/gtest.h>

namespace vexul::operational_read_driver_test {
namespace {

using nlohmann::json;
using testing::DriverStore;
using testing::err;
using testing::request;

constexpr const char* manager = "22222222-2222-4222-8222-222222222222";
constexpr const char* seller = "5e110000-0000-4000-8000-000000000001";
constexpr const char* other_user = "33333333-3333-4333-8333-333333333333";

class OperationalRead : public ::testing::Test {
 protected:
  DriverStore shop;

  void SetUp() override {
    shop.add_operator(manager, "gerente@loja.com", "senha-do-gerente", "manager",
                      {"sales.read", "sales.write", "users.manage", "sellers.manage"});
    auto db = shop.open();
    const json seller_document = {{"code", "V01"}, {"name", "Bruno"},       {"phone", ""},
                                  {"email", ""},   {"commission_bps", 250}, {"active", true}};
    const json other_document = {{"name", "Caio"},
                                 {"login", "caio@loja.com"},
                                 {"role", "operator"},
                                 {"active", true},
                                 {"permissions", json::object()}};
    db.prepare("INSERT INTO operational_records(establishment_id,kind,id,revision,document) VALUES(?1,?2,?3,1,?4)")
        .bind_all(testing::driver_store, "seller", seller, seller_document.dump())
        .run();
    db.prepare("INSERT INTO operational_records(establishment_id,kind,id,revision,document) VALUES(?1,?2,?3,1,?4)")
        .bind_all(testing::driver_store, "user", other_user, other_document.dump())
        .run();
    // One queue row in each state: one pending, two that need review, one done; the newest in
    // conflict.
    int n = 0;
    for (const char* state : {"pending", "error", "synced", "conflict"}) {
      char operation[37];
      std::snprintf(operation, sizeof operation, "0e000000-0000-4000-8000-00000000000%d", ++n);
      db.prepare(
            "INSERT INTO operational_outbox(establishment_id,operation,operator,terminal,kind,entity,"
            "expected_revision,document,state) VALUES(?1,?2,?3,?4,'seller',?5,0,'{}',?6)")
          .bind_all(testing::driver_store, operation, manager, shop.terminal, seller, state)
          .run();
    }
  }

  static json read(const std::string& window = "main") {
    return request("operational_read", {{"store", testing::driver_store}}, window);
  }
  std::vector<json> run(const std::vector<json>& requests) {
    auto result = testing::run_driver(shop.dir.path(), requests);
    EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
    return result.replies();
  }
  static std::vector<std::string> ids(const json& records) {
    std::vector<std::string> out;
    for (const auto& record : records)
      out.push_back(record["kind"].get<std::string>() + ":" + record["id"].get<std::string>());
    return out;
  }
};

TEST_F(OperationalRead, TheMembersInByteOrderWithWhatTheOperatorMaySee) {
  const auto sale = DriverStore::sale("5a1e0001-0000-4000-8000-000000000001", {{1, 2}}, {{"cash", 200, 200}});
  const auto replies = run({DriverStore::commit(sale), DriverStore::sign_in(), DriverStore::commit(sale), read(),
                            DriverStore::sign_in("gerente@loja.com", "senha-do-gerente"), read()});
  ASSERT_EQ(replies.size(), 6u);
  ASSERT_TRUE(replies[2].contains("ok")) << replies[2];

  // The administrator's own record lacks users.manage and sellers.manage: only its own user record
  // and no sale.
  const json& own = replies[3]["ok"];
  std::vector<std::string> members;
  for (const auto& [key, value] : own.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"access", "audit", "cash", "company", "conflicts", "customers",
                                               "last_sync", "movements", "pending", "products", "records", "sales",
                                               "scope", "stock_movements", "store", "terminal"}));
  EXPECT_EQ(own.dump().find("\"access\""), 1u) << "compact, keys in byte order";
  EXPECT_EQ(own["store"], testing::driver_store);
  EXPECT_EQ(own["scope"], "local_replica");
  EXPECT_EQ(own["terminal"], shop.terminal);
  EXPECT_EQ(own["last_sync"], "2026-12-01T10:00:00.000Z");
  EXPECT_EQ(ids(own["records"]), std::vector<std::string>{std::string("user:") + testing::driver_admin});
  EXPECT_EQ(own["access"]["id"], testing::driver_admin);
  EXPECT_EQ(own["sales"], json::array());
  EXPECT_EQ(own["pending"], 1);
  EXPECT_EQ(own["conflicts"], 2);
  for (const char* empty : {"products", "customers", "movements", "stock_movements", "audit"}) {
    EXPECT_EQ(own[empty], json::array()) << empty;
  }
  EXPECT_EQ(own["cash"], (json{{"sessions", json::array()}}));

  // With both keys: every record in list order (kind, then id) and the sale views.
  const json& all = replies[5]["ok"];
  EXPECT_EQ(ids(all["records"]),
            (std::vector<std::string>{std::string("seller:") + seller, std::string("user:") + testing::driver_admin,
                                      std::string("user:") + manager, std::string("user:") + other_user}));
  EXPECT_EQ(all["records"][0]["sync_status"], "conflict") << "the state of the record's newest queue row";
  EXPECT_EQ(all["access"]["id"], manager);
  ASSERT_EQ(all["sales"].size(), 1u);
  EXPECT_EQ(all["sales"][0]["id"], "5a1e0001-0000-4000-8000-000000000001");
}

TEST_F(OperationalRead, RefusalsComeBeforeAnyRead) {
  const auto replies = run({read(), DriverStore::sign_in(), read("pdv-1")});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], err("Desbloqueie o terminal com sua conta ou código local"));
  EXPECT_EQ(replies[2], err("Command operational_read not allowed by ACL")) << "the main window's alone";
  // A catalogue that never completed a pull: the terminal is not yet authorised for the store.
  {
    auto db = shop.open();
    db.exec("UPDATE catalog_state SET last_completed_at=NULL");
  }
  EXPECT_EQ(run({DriverStore::sign_in(), read()}).back(), err("Terminal não autorizado"));
}

}  // namespace
}  // namespace vexul::operational_read_driver_test
