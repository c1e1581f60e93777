// Order advances through whole sync runs, end to end: vexul-driver over a real data folder, bound
// to a store of the loopback cloud (TLS, stateful) and the loopback central. A down payment taken
// at the counter goes out with the cash journal and is confirmed only by a complete answer with an
// integer revision; a refusal puts the session in review; an administrator's regularisation,
// approved, settles the receipt and reopens the session; the account's journal comes back page by
// page, each page whole or not at all, and a journal that cannot be read is only logged.

#include "storage/establishment_storage.h"

#include "common/driver.h"
#include "common/temp_dir.h"
#include "fakes/fake_advances.h"
#include "fakes/fake_central.h"
#include "fakes/fake_shop.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vexul::advance_sync_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::fake_id;
using testing::FakeReply;
using testing::request;

// Fixed ids let the SQL checks, the scripted answers and the expected JSON name the same rows.
// Receipts and resolutions are told apart by these ids alone, so each constant must stay distinct.
constexpr const char* store_a = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
constexpr const char* cashier = "11111111-1111-4111-8111-111111111111";
constexpr const char* token = "token-da-ana";
constexpr const char* secret = "codigo-do-caixa";
constexpr const char* session_id = "5e550000-0000-4000-8000-0000000000a1";
constexpr const char* order_1 = "0d000000-0000-4000-8000-000000000001";
constexpr const char* order_2 = "0d000000-0000-4000-8000-000000000002";
constexpr const char* receipt_1 = "0a0e0000-0000-4000-8000-000000000001";
constexpr const char* receipt_2 = "0a0e0000-0000-4000-8000-000000000002";
constexpr const char* resolution_1 = "0e000000-0000-4000-8000-0000000000f1";

// SetUp hands this same record to the account, as Ana's access, and to the shop, as a stored
// record, so both sides agree on her role and permissions. Its id is the operator that the orders
// name.
json user_record() {
  json permissions = json::object();
  for (const char* key : {"sales.read", "sales.write", "cash.manage", "settings.manage", "orders.manage"}) {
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

// Each run() is a separate driver process over the same `data` folder, while the loopback services
// live in the test process and keep their state between runs. Members are built in the order
// written: `data` needs `dir`, and the shop, central and advances need `cloud`, so reordering them
// would use objects not yet built.
class AdvanceSyncDriver : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // The certificates go here, apart from the folder the driver works in.
  testing::TempDir fakes;
  fs::path data = dir.path() / testing::identifier_folder;
  fs::path legacy = data / "vexul.sqlite3";
  testing::FakeCloud cloud;
  testing::FakeShop shop{cloud};
  testing::FakeCentral central{cloud, store_a};
  testing::FakeAdvances advances{cloud, central, store_a};

  void SetUp() override {
    fs::create_directories(data);
    shop.catalog.add_product(testing::fake_product(1, "Capacete"));
    shop.account.add({cashier, "ana@loja.com", "senha-da-ana", token});
    shop.account.set_access(user_record());
    shop.put_record(user_record());
  }

  // Replies are read by position in the tests, which is why one reply per request is checked here.
  // The checks are EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  testing::DriverRun run(const std::vector<json>& requests) {
    auto env = cloud.process_environment(fakes.path() / "cloud.pem");
    env.merge(central.process_environment(fakes.path() / "central.pem"));
    auto result = testing::run_driver(dir.path(), requests, env);
    EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
    EXPECT_EQ(result.replies().size(), requests.size()) << result.process.out;
    return result;
  }
  // The one value `sql` reads, as text whatever its type.
  std::string text(const std::string& sql) {
    // A scalar subquery in SQLite yields its first row only, and NULL when it finds none. So a
    // query without WHERE, such as those on cash_sessions, relies on there being a single row, and
    // a missing row reads the same as a NULL column.
    auto db = establishment_storage::open_establishment_database(legacy, store_a);
    return sqlite::query_text(db, "SELECT CAST((" + sql + ") AS TEXT)").value_or("<null>");
  }
  std::string startup_log() {
    // A log that does not exist reads as an empty string, so a search in it simply finds nothing.
    std::ifstream in(data / "logs" / "startup.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The terminal bound and unlocked, the shared cash opened and two orders of R$ 100,00 saved.
  static std::vector<json> counter() {
    const auto order = [](const char* id, const char* operation) {
      // 10'000 thousandths are 10 units; at 1000 cents each that makes 10'000 cents, the R$ 100,00
      // of the order. With no payments the whole total is still open to an advance.
      const json document = {{"items", json::array({{{"id", "1e000000-0000-4000-8000-000000000001"},
                                                     {"product_id", fake_id(1)},
                                                     {"quantity_milliunits", 10'000},
                                                     {"unit_price_cents", 1000},
                                                     {"discount_cents", 0}}})},
                             {"payments", json::array()}};
      return request("pdv_commit", {{"store", store_a},
                                    {"command",
                                     {{"operation", operation},
                                      {"action", "order"},
                                      {"entity", id},
                                      {"expected_revision", 0},
                                      {"operator", cashier},
                                      {"document", document}}}});
    };
    // Order matters: the terminal is connected first, and the cash session is open before any
    // receipt is taken. Later runs on the same folder send only the first of these again, because
    // the session and the orders are already in the file.
    return {
        request("connect", {{"store", store_a}, {"name", "Caixa Frente"}, {"token", token}, {"secret", secret}}),
        request("cash_closing",
                {{"store", store_a},
                 {"token", token},
                 {"command", {{"action", "open"}, {"session_id", session_id}, {"opening_cents", 10'000}}}}),
        order(order_1, "0e000000-0000-4000-8000-0000000000d1"),
        order(order_2, "0e000000-0000-4000-8000-0000000000d2"),
    };
  }
  // The default revision 0 suits an order that has no advance yet. The tests give each receipt an
  // order of its own, so none of them needs another value.
  static json receive(const char* operation, const char* order, std::int64_t cents, std::int64_t revision = 0) {
    return request("order_advances_commit",
                   {{"store", store_a},
                    {"command",
                     {{"operation", operation},
                      {"order", order},
                      {"action", "receive"},
                      {"expected_revision", revision},
                      {"document", {{"amount_cents", cents}, {"method", "pix"}, {"note", ""}}}}}});
  }
  static json read(const char* order) { return request("order_advances_read", {{"store", store_a}, {"order", order}}); }
  static json sync_cycle() { return request("sync_cycle", {{"store", store_a}, {"token", token}}); }
  // The one entry of an advances read: "state/error".
  static std::string entry_state(const json& reply, std::size_t at = 0) {
    // The reply must be a successful read with an entry at `at`; an error reply has no "ok" to
    // look into.
    const json& entry = reply["ok"]["snapshot"]["history"][at];
    // A null error is written as "-", so "pending/-" is a receipt still waiting with no error
    // recorded.
    return entry["sync_state"].get<std::string>() + "/" +
           (entry["sync_error"].is_string() ? entry["sync_error"].get<std::string>() : "-");
  }
};

// Every sync is followed by a read of the order, so each bad answer is seen twice: as the error of
// the cycle and as a receipt left pending, which the next cycle then sends again.
TEST_F(AdvanceSyncDriver, OnlyACompleteAnswerWithAnIntegerRevisionConfirmsAReceipt) {
  // The first three answers carry no usable revision; the fourth is the account's own; the other
  // receipt of R$ 0,10 comes back as 10.0.
  int answers = 0;
  advances.on_push([&answers](const json& body, const json& standard) -> std::optional<FakeReply> {
    json answer = standard;
    // This branch comes before the counter, so pushes of the second receipt do not use up one of
    // the numbered answers.
    if (body["_event"]["operation"] == receipt_2) {
      // 10.0 equals 10 as a number but travels as "10.0", so only a check of the JSON type can
      // tell it from the amount sent. The same goes for the revision 1.0 below.
      answer["event"]["document"]["amount_cents"] = 10.0;
      return FakeReply::json(answer);
    }
    ++answers;
    if (answers == 1) answer["revision"] = 0;
    if (answers == 2) answer["revision"] = -1;
    if (answers == 3) answer["revision"] = 1.0;
    // Returning nullopt leaves the fake's standard answer in place.
    if (answers > 3) return std::nullopt;
    return FakeReply::json(answer);
  });
  auto requests = counter();
  // The counter's requests come first, four of them, so `first` is the position of the first
  // receipt and the checks below count from it: +1, +3, +5 and +7 are syncs of that receipt, +10
  // is the sync of the second.
  const std::size_t first = requests.size();
  for (const json& r :
       {receive(receipt_1, order_1, 10'000), sync_cycle(), read(order_1), sync_cycle(), read(order_1), sync_cycle(),
        read(order_1), sync_cycle(), read(order_1), receive(receipt_2, order_2, 10), sync_cycle(), read(order_2)}) {
    requests.push_back(r);
  }
  const auto replies = run(requests).replies();
  for (std::size_t i = 0; i < first; ++i) ASSERT_TRUE(replies[i].contains("ok")) << i << " " << replies[i];
  ASSERT_TRUE(replies[first].contains("ok")) << replies[first];
  for (std::size_t at : {first + 1, first + 3, first + 5}) {
    EXPECT_EQ(replies[at], testing::err("Revisão de confirmação ausente")) << at;
    EXPECT_EQ(entry_state(replies[at + 1]), "pending/-") << at;
  }
  EXPECT_TRUE(replies[first + 7].contains("ok")) << replies[first + 7];
  EXPECT_EQ(entry_state(replies[first + 8]), "synced/-");
  EXPECT_EQ(replies[first + 10], testing::err("Confirmação incompleta; sinal mantido pendente"));
  EXPECT_EQ(entry_state(replies[first + 11]), "pending/-");

  // The account's revision 1 became 0 here, and the journal's page that followed kept it.
  EXPECT_EQ(
      text("SELECT server_revision FROM order_advance_events WHERE operation_id='" + std::string(receipt_1) + "'"),
      "0");
  // Without a journal page after the confirmation, the count of two events below would prove
  // nothing about duplicates.
  ASSERT_FALSE(advances.page_requests().empty());
  EXPECT_EQ(central.order_advances().at(0)["revision"], 0);
  EXPECT_EQ(text("SELECT count(*) FROM order_advance_events"), "2") << "the page brought nothing twice";
  const auto pushed = advances.pushes();
  // Three answers with no usable revision, one confirmation and one push of the second receipt
  // make five. A sixth would mean that the confirmed receipt was sent again.
  ASSERT_EQ(pushed.size(), 5u);
  EXPECT_EQ(pushed[0]["_store"], store_a);
  // dump() writes compact JSON with sorted keys, so the stored text must have exactly that form to
  // match what was sent.
  EXPECT_EQ(pushed[0]["_event"].dump(),
            text("SELECT event FROM cash_operations WHERE operation_id='" + std::string(receipt_1) + "'"));
}

// Two driver runs share one file. The first ends with the session in review; the file is then
// edited by hand, and the second takes a new receipt through refusal, regularisation and approval.
TEST_F(AdvanceSyncDriver, ARefusalReviewsTheSessionAndAnApprovedRegularisationReopensIt) {
  advances.on_push([](const json& body, const json&) -> std::optional<FakeReply> {
    const json& event = body["_event"];
    if (event["action"] != "order_advance") return std::nullopt;  // the resolution is accepted
    // This refusal carries no code, which is why the entry later reads "conflict/-", while the
    // other one shows its code after the slash.
    if (event["operation"] == receipt_1) return FakeReply::json({{"operation", receipt_1}, {"status", "conflict"}});
    return FakeReply::json(
        {{"operation", event["operation"]}, {"status", "error"}, {"code", "advance_revision_conflict"}});
  });
  auto requests = counter();
  const std::size_t first = requests.size();
  // One request object is sent three times: twice before the sync and once after it. "source" is
  // the refused receipt, and "operation" is the id of the regularisation itself.
  const json resolve = request("order_advances_resolve", {{"store", store_a},
                                                          {"operation", resolution_1},
                                                          {"source", receipt_2},
                                                          {"confirmed", true},
                                                          {"reason", "Conferido no extrato do banco"}});
  for (const json& r :
       {receive(receipt_1, order_1, 5000), sync_cycle(), read(order_1), request("cash_read", {{"store", store_a}})}) {
    requests.push_back(r);
  }
  const auto replies = run(requests).replies();
  // A refusal by the account is an answer, not a failure of the cycle, so the sync itself still
  // replies ok.
  EXPECT_TRUE(replies[first + 1].contains("ok")) << replies[first + 1];
  EXPECT_EQ(entry_state(replies[first + 2]), "conflict/-");
  EXPECT_EQ(text("SELECT status||'/'||review_reason FROM cash_sessions"), "review/cash_conflict");

  // Another day: the first conflict was settled by the account; a receipt of order 2 refused for a
  // revision conflict is regularised by the administrator.
  {
    // The block closes this connection before the next driver process opens the same file.
    auto db = establishment_storage::open_establishment_database(legacy, store_a);
    // Marked as synced, the first receipt no longer counts as an open conflict, so what the second
    // run shows comes from receipt 2.
    db.exec("UPDATE cash_operations SET state='synced' WHERE operation_id='" + std::string(receipt_1) + "'");
    db.exec("UPDATE cash_sessions SET status='open',review_reason=''");
  }
  // Positions of the replies: 0 connect, 1 receipt, 2 sync, 3 read, 4 and 5 resolve, 6 sync, 7
  // read, 8 resolve.
  const auto second = run({requests[0], receive(receipt_2, order_2, 3000), sync_cycle(), read(order_2), resolve,
                           resolve, sync_cycle(), read(order_2), resolve});
  const auto r = second.replies();
  EXPECT_EQ(entry_state(r[3]), "error/advance_revision_conflict");
  // Three identical requests leave one row, since they share one operation id.
  EXPECT_EQ(text("SELECT count(*) FROM order_advance_resolutions"), "1");
  EXPECT_EQ(r[4], testing::ok({{"operation", resolution_1}, {"pending", true}}));
  EXPECT_EQ(r[5], r[4]) << "the same request again";
  EXPECT_TRUE(r[6].contains("ok")) << r[6];
  // The receipt counts as synced, but its error field keeps the id of the regularisation that
  // settled it.
  EXPECT_EQ(entry_state(r[7]), "synced/resolved_by:" + std::string(resolution_1));
  // Repeating the request after the sync still answers with the same operation; only "pending" has
  // changed.
  EXPECT_EQ(r[8], testing::ok({{"operation", resolution_1}, {"pending", false}}));
  EXPECT_EQ(text("SELECT status||'/'||review_reason FROM cash_sessions"), "open/");
  EXPECT_EQ(text("SELECT approved FROM order_advance_resolutions"), "1");
  EXPECT_EQ(
      text("SELECT server_revision FROM order_advance_events WHERE operation_id='" + std::string(receipt_2) + "'"), "0")
      << "the order's first event in the account, confirmed with revision 1";
}

TEST_F(AdvanceSyncDriver, TheJournalComesPageByPageEachWholeOrNotAtAll) {
  const auto row = [](int n, const char* kind = "receive") {
    // 36 characters of the id and the closing zero byte. The last two digits are `n`, so row(3)
    // ends in "0103".
    char id[37];
    std::snprintf(id, sizeof id, "0a0e0000-0000-4000-8000-0000000001%02d", n);
    return json{{"establishment_id", store_a},
                {"revision", n},
                {"event",
                 {{"operation", id},
                  {"order", order_1},
                  {"action", "order_advance"},
                  {"kind", kind},
                  {"captured_at", "2026-05-01T10:00:00Z"},
                  {"document", {{"amount_cents", 100}, {"method", "cash"}}}}}};
  };
  // Pages of two rows, one, then the empty page that ends the journal; the next run's second page
  // holds a row of a kind the journal does not know, after a good one.
  int run_number = 1;
  // The reply is chosen by the cursor the driver sends in "_after", and by `run_number`, which is
  // captured by reference so the test can change the script between runs.
  advances.on_page([&](const json& body, const json&) -> std::optional<FakeReply> {
    const std::string after = body["_after"];
    if (run_number == 1) {
      if (after.empty()) return FakeReply::json(json::array({row(1), row(2)}));
      // The cursor is the last operation of the page before. Two rows are far below the limit of
      // 200, yet the driver must ask again: only an empty page ends the journal.
      if (after == row(2)["event"]["operation"]) return FakeReply::json(json::array({row(3)}));
      return FakeReply::json(json::array());
    }
    // Row 1 is already in the file from the first run, so receiving it again must add nothing.
    if (after.empty()) return FakeReply::json(json::array({row(1)}));
    // Row 4 is valid by itself, but it shares its page with row 5 and must be dropped with it.
    return FakeReply::json(json::array({row(4), row(5, "transfer")}));
  });
  auto requests = counter();
  requests.push_back(sync_cycle());
  auto result = run(requests);
  EXPECT_TRUE(result.replies().back().contains("ok")) << result.replies().back();
  const auto pages = advances.page_requests();
  // The cash step runs in the push phase and again after the pulls; each reads the journal from its
  // first page to the empty one.
  ASSERT_EQ(pages.size(), 6u);
  // Pages 0 to 2 are the first pass and 3 to 5 the second; both start again from the empty cursor.
  for (std::size_t pass : {0u, 3u}) {
    EXPECT_EQ(pages[pass], (json{{"_store", store_a}, {"_after", ""}, {"_limit", 200}}));
    EXPECT_EQ(pages[pass + 1]["_after"], row(2)["event"]["operation"]);
    EXPECT_EQ(pages[pass + 2]["_after"], row(3)["event"]["operation"]);
  }
  // Both passes brought the same three rows, and each was stored once. A revision from the journal
  // is kept as it came, unlike that of a push confirmation, which is stored one lower.
  EXPECT_EQ(text("SELECT group_concat(server_revision) FROM order_advance_events"), "1,2,3");

  run_number = 2;
  result = run({requests[0], sync_cycle(), read(order_1)});
  EXPECT_TRUE(result.replies()[1].contains("ok")) << "the run goes on: " << result.replies()[1];
  EXPECT_EQ(text("SELECT count(*) FROM order_advance_events"), "3") << "nothing of the refused page";
  // The sync replies ok, so the log is where the unreadable journal can be noticed.
  EXPECT_NE(startup_log().find("order advances: remote journal unavailable; local receipts preserved"),
            std::string::npos);
  // Three receipts of 100 cents. Had row 4 been kept from the refused page, this would be 400.
  EXPECT_EQ(result.replies()[2]["ok"]["snapshot"]["available_cents"], 300);
}

}  // namespace
}  // namespace vexul::advance_sync_driver_test
