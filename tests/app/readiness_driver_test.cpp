// `readiness_report` end to end through vexul-driver on a real file: who may ask, the findings in
// their order with their codes for rows written straight into the file, the refusals of a device
// that does not fit and of a digest that is malformed or no longer current, the pending text, and
// that a report changes nothing in the file.

#include "pdv/driver_store.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace vexul::readiness_driver_test {
namespace {

using nlohmann::json;
using testing::driver_session;
using testing::driver_store;
using testing::DriverStore;
using testing::err;
using testing::request;

// Refused by role and not by permission: SetUp gives this operator users.manage and the report
// still answers "Exige administrador".
constexpr const char* cashier = "44444444-4444-4444-8444-444444444444";

// Joins an eight-digit family and a zero-padded number into UUID text, so id("0e000000", 2) is
// 0e000000-0000-4000-8000-000000000002. That is 36 characters, and the 37th byte of the buffer
// holds the terminator. The padding makes text order follow the number, which the ordering checks
// rely on.
std::string id(const char* family, int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%s-0000-4000-8000-%012d", family, n);
  return text;
}

// Without a digest the "expected" key is absent and the request only asks for the report. With
// one, it asks to confirm the state that digest describes.
json report(const std::optional<std::string>& expected = std::nullopt, const std::string& window = "main") {
  json args = {{"store", driver_store}};
  if (expected) args["expected"] = *expected;
  return request("readiness_report", args, window);
}

// The arguments run queue, operation, code, unlike the keys below. Key order does not matter when
// two JSON objects are compared.
json finding(const std::string& queue, const std::string& operation, const std::string& code) {
  return {{"code", code}, {"operation", operation}, {"queue", queue}};
}

class ReadinessDriver : public ::testing::Test {
 protected:
  DriverStore shop;

  void SetUp() override {
    shop.add_operator(cashier, "caixa@loja.com", "senha-do-caixa", "operator", {"sales.read", "users.manage"});
  }
  // One call is one driver process over the same store directory, so the next call reads the rows
  // written in between. Replies are indexed like the requests, sign-ins included. A failed exit
  // code is recorded without stopping the test, and the replies are still returned.
  std::vector<json> run(const std::vector<json>& requests) {
    auto result = testing::run_driver(shop.dir.path(), requests);
    EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
    return result.replies();
  }
  template <class... Args>
  void write(const std::string& sql, const Args&... args) {
    auto db = shop.open();
    db.exec("PRAGMA foreign_keys=OFF");
    db.prepare(sql).bind_all(args...).run();
  }
  std::string file_bytes() {
    std::ifstream in(shop.store_file(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
};

TEST_F(ReadinessDriver, TheFindingsInTheirOrderForAnAdministratorOnly) {
  const auto sale = id("5a1e0000", 1);
  // Operation 2 goes in before operation 1, yet the report must list 1 first: this shows an order
  // by operation id and not by insertion. The states differ too, error and pending, and both must
  // give the same code.
  write(
      "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
      "expected_revision,action,before_document,after_document,state) VALUES(?1,?2,?3,?4,'sale',?2,0,'sale','{}',"
      "'{}','error')",
      driver_store, id("0e000000", 2), shop.terminal, testing::driver_admin);
  write(
      "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
      "expected_revision,action,before_document,after_document,state) VALUES(?1,?2,?3,?4,'sale',?2,0,'sale','{}',"
      "'{}','pending')",
      driver_store, id("0e000000", 1), shop.terminal, testing::driver_admin);
  write("INSERT INTO local_sale_outbox(establishment_id,operation_id,terminal_id) VALUES(?1,?2,?3)", driver_store, sale,
        shop.terminal);
  // The outbox row brings its sync control row, still pending.
  write(
      "INSERT INTO operational_outbox(establishment_id,operation,operator,terminal,kind,entity,expected_revision,"
      "document,state) VALUES(?1,?2,?3,?4,'seller',?5,0,'{}','conflict')",
      driver_store, id("0e000000", 3), testing::driver_admin, shop.terminal, id("5e110000", 1));
  // Taken after the last write and before the driver starts, so the comparison at the end covers
  // the sign-ins as well as the reports.
  const auto before = file_bytes();

  // By index: 0 has no session, 2 is the cashier, 4 and 5 are the administrator asking twice, and
  // 6 is the administrator from the "print" window.
  const auto replies = run({report(), DriverStore::sign_in("caixa@loja.com", "senha-do-caixa"), report(),
                            DriverStore::sign_in(), report(), report(), report(std::nullopt, "print")});
  ASSERT_EQ(replies.size(), 7u);
  EXPECT_TRUE(replies[0].contains("err")) << "no session: " << replies[0];
  EXPECT_EQ(replies[2], err("Exige administrador"));
  ASSERT_TRUE(replies[4].contains("ok")) << replies[4];
  const json& shown = replies[4]["ok"];
  // Arrays compare element by element, so this fixes the order as well as the content. The sale
  // appears twice, once for its outbox row and once for its sync control row. The test inserts no
  // cash session: the last finding comes from the one the fixture already holds open.
  EXPECT_EQ(shown["blockers"],
            json::array({
                finding("local_sale_outbox", sale, "PENDING_OR_UNPROVEN_OPERATION"),
                finding("pdv_operations", id("0e000000", 1), "PENDING_OR_UNPROVEN_OPERATION"),
                finding("pdv_operations", id("0e000000", 2), "PENDING_OR_UNPROVEN_OPERATION"),
                finding("operational_outbox", id("0e000000", 3), "PROTECTED_OR_UNVERIFIED_OPERATIONAL_INTENT"),
                finding("local_sale_sync_control", sale, "SALE_REVIEW_REQUIRED"),
                finding("cash_sessions", driver_session, "CASH_OPEN_OR_REVIEW"),
            }));
  EXPECT_EQ(shown["warnings"], json::array());
  EXPECT_EQ(shown["identity_reviewable"], json::array());
  EXPECT_EQ(shown["schema"], 1);
  EXPECT_EQ(shown["terminal_id"], shop.terminal);
  EXPECT_EQ(replies[5]["ok"]["snapshot_hash"], shown["snapshot_hash"]) << "built twice, one digest";
  EXPECT_TRUE(replies[6].contains("err")) << "the main window's alone: " << replies[6];
  EXPECT_EQ(file_bytes(), before) << "a report writes nothing";
}

TEST_F(ReadinessDriver, AConfirmationNeedsTheCurrentDigestAndNothingBlocking) {
  const auto first =
      run({DriverStore::sign_in(), report(), report(std::string(63, 'a')), report("A" + std::string(63, 'a'))});
  ASSERT_EQ(first.size(), 4u);
  const std::string digest = first[1]["ok"]["snapshot_hash"];
  const std::string hash_required = "LOCAL_READINESS_HASH_REQUIRED: atualize os computadores antes de confirmar";
  EXPECT_EQ(first[2], err(hash_required));
  EXPECT_EQ(first[3], err(hash_required));

  // The open cash session blocks; a second blocker in another queue and a kept support message.
  write(
      "INSERT INTO patch30_outbox(operation,establishment_id,operator_id,terminal_id,scope,document_key,intent,"
      "captured_at) VALUES(?1,?2,?3,?4,'support_message',?1,?5,1)",
      id("51000000", 1), driver_store, testing::driver_admin, shop.terminal,
      json{{"action", "message"}, {"text", "Olá"}, {"ticket", id("eeeeeeee", 1)}}.dump());
  write(
      "INSERT INTO cash_operations(establishment_id,operation_id,session_id,action,event,sequence) "
      "VALUES(?1,?2,?3,'open','{}',1)",
      driver_store, id("0c000000", 1), driver_session);
  // The digest from before the two inserts is stale, and the cash session was already blocking.
  // The answer is still the changed state, so the digest is compared before blockers are
  // considered. The plain report in the same batch supplies the current digest for the next run.
  auto replies = run({DriverStore::sign_in(), report(digest), report()});
  EXPECT_EQ(replies[1], err("LOCAL_READINESS_CHANGED: o estado local mudou; atualize e confira antes de confirmar"));
  const std::string current = replies[2]["ok"]["snapshot_hash"];
  replies = run({DriverStore::sign_in(), report(current)});
  // With a current digest the blockers decide. They are counted per queue: one cash operation just
  // inserted and one open session. The support message counts only as a warning.
  EXPECT_EQ(replies[1], err("LOCAL_OPERATIONS_PENDING: a prontidão não foi confirmada. cash_operations: 1; "
                            "cash_sessions: 1. Advertências preservadas: 1. Não apague registros nem marque "
                            "sincronizado manualmente."));

  // A preference's text is part of the state too.
  write("INSERT INTO ux_preferences(establishment_id,pref_key,revision,document) VALUES(?1,'settings',1,'{}')",
        driver_store);
  // This digest was accepted as current one run earlier, and the preference adds no finding, so
  // only its effect on the digest can explain the refusal.
  replies = run({DriverStore::sign_in(), report(current)});
  EXPECT_EQ(replies[1], err("LOCAL_READINESS_CHANGED: o estado local mudou; atualize e confira antes de confirmar"));

  // Nothing blocking: the confirmation answers the report, its warning kept.
  write("DELETE FROM cash_operations WHERE establishment_id=?1", driver_store);
  write("UPDATE cash_sessions SET status='closed' WHERE establishment_id=?1", driver_store);
  replies = run({DriverStore::sign_in(), report()});
  const std::string ready = replies[1]["ok"]["snapshot_hash"];
  replies = run({DriverStore::sign_in(), report(ready)});
  ASSERT_TRUE(replies[1].contains("ok")) << replies[1];
  EXPECT_EQ(replies[1]["ok"]["blockers"], json::array());
  EXPECT_EQ(replies[1]["ok"]["warnings"],
            json::array({finding("patch30_outbox", id("51000000", 1), "UNSENT_SUPPORT_MESSAGE")}));
}

TEST_F(ReadinessDriver, AnUpperCaseInstallationIdIsAnotherDevice) {
  std::string upper = shop.terminal;
  // The cast matters because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  {
    auto db = shop.open();
    // Check constraints are ignored so that the schema cannot reject the capital letters, and
    // foreign keys are off so that the two tables can be changed one after the other. Both receive
    // the same text, so they still agree with each other. The block closes the connection before
    // the driver opens the file.
    db.exec("PRAGMA ignore_check_constraints=ON; PRAGMA foreign_keys=OFF");
    db.prepare("UPDATE installation_identity SET installation_id=?1").bind_all(upper).run();
    db.prepare("UPDATE terminal_bindings SET terminal_id=?1").bind_all(upper).run();
  }
  const auto replies = run({DriverStore::sign_in(), report()});
  ASSERT_EQ(replies.size(), 2u);
  // Sign-in still works with the altered id; it is the report that refuses the device.
  ASSERT_TRUE(replies[0].contains("ok")) << replies[0];
  EXPECT_EQ(replies[1], err("LOCAL_READINESS_DEVICE_MISMATCH"));
}

}  // namespace
}  // namespace vexul::readiness_driver_test
