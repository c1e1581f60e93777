// The cash journal's push side: due events in order, the dependency rules, the receipts and the
// sale-side checks.

#include "cash/cash_journal.h"

#include "cash/cash_fixture.h"

#include <gtest/gtest.h>

namespace vexul::cash_journal_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::session_1;
using testing::store_a;

// Checks how the journal decides what may be pushed and what an answer from the cloud changes. The
// helpers write single rows into the queue and context tables, then the journal is called on the
// same connection and its result, or the row it changed, is compared. A dependency id may be found
// in the cash, PDV or local sale tables, so the dependency cases vary which table holds it and in
// what state. operation_row() and session_row() read without a filter, which works while their
// table holds a single row.
constexpr const char* dep = "d0000000-0000-4000-8000-000000000001";
constexpr const char* op_a = "0a000000-0000-4000-8000-00000000000a";
constexpr const char* sale = "5a000000-0000-4000-8000-000000000005";

class CashJournal : public testing::CashFixture {
 protected:
  void SetUp() override {
    CashFixture::SetUp();
    // SQLite keeps this setting per connection and ignores the change inside a transaction, so it
    // is made as soon as the fixture has opened the store.
    db.exec("PRAGMA foreign_keys=OFF");  // loose rows of the sale queues, without their documents
  }
  void sale_control(const char* id, const char* state) {
    db.prepare("INSERT INTO local_sale_sync_control(establishment_id,operation_id,display_state) VALUES(?1,?2,?3)")
        .bind_all(store_a, id, state)
        .run();
  }
  void pdv(const char* id, const char* state) {
    db.prepare(
          "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
          "expected_revision,action,before_document,after_document,state) VALUES(?1,?2,?3,'o','sale','e',0,'commit',"
          "'{}','{}',?4)")
        .bind_all(store_a, id, terminal, state)
        .run();
  }
  void local_sale(const char* id, const char* status) {
    db.prepare(
          "INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents,status) "
          "VALUES(?1,?2,?3,'o',100,?4)")
        .bind_all(store_a, id, terminal, status)
        .run();
  }
  bool ready(const json& event) { return cash::cash_operation_dependencies_ready(db, store_a, event); }
  std::string receipt(const json& answer) {
    return failure_of([&] { cash::apply_cash_operation_receipt(db, store_a, op_a, answer); });
  }
  // A NULL last_error would turn the whole concatenation into NULL, which text() returns as an
  // empty string; the coalesce keeps the state visible.
  std::string operation_row() { return text("SELECT state||'/'||coalesce(last_error,'<null>') FROM cash_operations"); }
  std::string session_row() { return text("SELECT status||'/'||review_reason FROM cash_sessions"); }
  // A plain INSERT, so a test that wants another context for the same sale deletes the old row
  // first. The session column holds session_1 even when the JSON names no session.
  void context(const char* operation, const json& value) {
    db.prepare("INSERT INTO cash_financial_context VALUES(?1,?2,?3,'s',?4)")
        .bind_all(store_a, operation, session_1, value.dump())
        .run();
  }
};

// add_operation numbers rows as they are inserted, so c, a, b get sequences 1, 2, 3. The expected
// c then b shows that the order comes from the sequence and not from the ids, with the synced a
// left out.
TEST_F(CashJournal, PendingEventsComeInSequenceOrderAndABadOneFailsTheList) {
  add_operation("c", "supply", "pending", session_1, R"({"operation":"c"})");
  add_operation("a", "supply", "synced", session_1, R"({"operation":"a"})");
  add_operation("b", "withdrawal", "pending", session_1, R"({"operation":"b"})");
  const auto events = cash::pending_cash_operation_events(db, store_a);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["operation"], "c");
  EXPECT_EQ(events[1]["operation"], "b");
  // One unreadable event fails the call instead of being skipped, so the readable c and b are not
  // returned either.
  add_operation("d", "supply", "pending", session_1, "{não json");
  EXPECT_EQ(failure_of([&] { cash::pending_cash_operation_events(db, store_a); }), "Outbox de caixa inválida");
}

TEST_F(CashJournal, DependencyRulesInTheirOrder) {
  // A missing key, an empty list and a value that is not a list count alike as no dependencies. A
  // list entry that is not text is refused instead.
  EXPECT_TRUE(ready(json::object()));
  EXPECT_TRUE(ready({{"dependencies", json::array()}}));
  EXPECT_TRUE(ready({{"dependencies", "não é lista"}}));
  EXPECT_EQ(failure_of([&] { ready({{"dependencies", {5}}}); }), "Dependência inválida");
  const json event = {{"dependencies", {dep}}};

  struct Case {
    const char* name;
    std::function<void()> rows;
    bool ready;
  };
  // An unknown id is not met, and a synced sale control is not proof on its own: it needs the
  // local sale synced too. A synced cash operation settles the matter even where a PDV row with
  // the same id is pending.
  const Case cases[] = {
      {"no row anywhere", [] {}, false},
      {"sale control pending", [&] { sale_control(dep, "pending"); }, false},
      {"sale control synced, nothing else", [&] { sale_control(dep, "synced"); }, false},
      {"control synced, local sale in error", [&] { sale_control(dep, "synced"), local_sale(dep, "error"); }, false},
      {"control synced, local sale synced", [&] { sale_control(dep, "synced"), local_sale(dep, "synced"); }, true},
      {"cash operation synced", [&] { add_operation(dep, "supply", "synced"); }, true},
      {"cash operation pending", [&] { add_operation(dep, "supply", "pending"); }, false},
      {"cash operation synced beats a pending sale", [&] { add_operation(dep, "open", "synced"), pdv(dep, "pending"); },
       true},
      {"pdv operation synced", [&] { pdv(dep, "synced"); }, true},
      {"pdv operation in conflict", [&] { pdv(dep, "conflict"); }, false},
      {"local sale pending", [&] { local_sale(dep, "pending"); }, false},
  };
  for (const auto& c : cases) {
    // The cases share dep, so a synced row left in one of these tables could meet the next case's
    // dependency.
    db.exec(
        "DELETE FROM local_sale_sync_control; DELETE FROM cash_operations; DELETE FROM pdv_operations; DELETE FROM "
        "local_sales");
    c.rows();
    EXPECT_EQ(ready(event), c.ready) << c.name;
  }
}

TEST_F(CashJournal, ASupersededProposalInErrorSatisfiesItsDependants) {
  // An order-advance resolution refused by the cloud and replaced by a later confirmed one.
  db.exec(std::string("CREATE TEMP VIEW order_advance_superseded_proposals AS SELECT '") + store_a +
          "' AS establishment_id,'" + dep + "' AS operation_id");
  // The operation itself stays in error; it is the view's row that marks it as superseded. A temp
  // view is seen by this connection alone, and SQLite finds it before a main-schema object of the
  // same name.
  add_operation(dep, "order_advance_resolution", "error");
  EXPECT_TRUE(ready({{"dependencies", {dep}}}));
}

// The status sets a pending operation's state and a text code becomes its last_error. A rejection
// also needs a reason for the session, so with no usable code, such as the number 7, the operation
// gets NULL and the session gets cash_conflict.
TEST_F(CashJournal, ReceiptsSetTheStateAndPutTheSessionInReview) {
  struct Case {
    json answer;
    const char* before;
    const char* operation;
    const char* session;
  };
  const Case cases[] = {
      {{{"status", "accepted"}, {"code", "x"}}, "pending", "synced/x", "open/"},
      {{{"status", "accepted"}}, "pending", "synced/<null>", "open/"},
      {{{"status", "conflict"}}, "pending", "conflict/<null>", "review/cash_conflict"},
      {{{"status", "error"}, {"code", "limite"}}, "pending", "error/limite", "review/limite"},
      {{{"status", "error"}, {"code", 7}}, "pending", "error/<null>", "review/cash_conflict"},
      // An operation that left pending keeps its state; a rejection still reviews its session.
      {{{"status", "conflict"}, {"code", "tarde"}}, "synced", "synced/<null>", "review/tarde"},
  };
  for (const auto& c : cases) {
    db.exec("DELETE FROM cash_sessions; DELETE FROM cash_operations");
    add_session(session_1, "open");
    add_operation(op_a, "supply", c.before, session_1);
    EXPECT_EQ(receipt(c.answer), "") << c.answer;
    EXPECT_EQ(operation_row(), c.operation) << c.answer;
    EXPECT_EQ(session_row(), c.session) << c.answer;
  }
  // The status is matched exactly, so ACCEPTED in capitals is refused like a number, a missing key
  // or an answer that is not an object. The operation then stays pending and remains among the
  // events to push.
  for (const json& bad : {json{{"status", "ACCEPTED"}}, json{{"status", 1}}, json::object(), json::array()}) {
    db.exec("DELETE FROM cash_sessions; DELETE FROM cash_operations");
    add_session(session_1, "open");
    add_operation(op_a, "supply", "pending", session_1);
    EXPECT_EQ(receipt(bad), "Recibo de caixa inválido") << bad;
    EXPECT_EQ(operation_row(), "pending/<null>") << bad;
  }
}

TEST_F(CashJournal, AReceiptWhoseReviewFailsLeavesTheOperationPending) {
  add_session(session_1, "open");
  add_operation(op_a, "supply", "pending", session_1);
  // RAISE(ABORT) undoes just the failing statement and leaves a surrounding transaction open, so a
  // change already made to the operation goes back only if the receipt rolls back its own
  // transaction.
  db.exec("CREATE TEMP TRIGGER no_review BEFORE UPDATE ON cash_sessions BEGIN SELECT RAISE(ABORT,'disco cheio'); END");
  EXPECT_THROW(cash::apply_cash_operation_receipt(db, store_a, op_a, {{"status", "conflict"}}), sqlite::Error);
  // Sent again in a later run instead of being lost in conflict with its session still open.
  EXPECT_EQ(operation_row(), "pending/<null>");
  EXPECT_EQ(session_row(), "open/");
  EXPECT_FALSE(db.in_transaction());
}

TEST_F(CashJournal, SaleSideChecks) {
  EXPECT_TRUE(cash::cash_dependencies_synced(db, store_a, sale));  // no context
  context(sale, {{"session_id", session_1}});
  EXPECT_TRUE(cash::cash_dependencies_synced(db, store_a, sale));  // opened elsewhere
  add_operation("open-1", "open", "pending", session_1);
  EXPECT_FALSE(cash::cash_dependencies_synced(db, store_a, sale));
  db.exec("UPDATE cash_operations SET state='synced'");
  EXPECT_TRUE(cash::cash_dependencies_synced(db, store_a, sale));

  db.exec("DELETE FROM cash_financial_context");
  context(sale, {{"session_id", session_1}, {"after_close_operation", "close-1"}});
  EXPECT_FALSE(cash::cash_dependencies_synced(db, store_a, sale));  // no such closing
  add_operation("close-1", "close", "pending", session_1);
  EXPECT_FALSE(cash::cash_dependencies_synced(db, store_a, sale));
  db.exec("UPDATE cash_operations SET state='synced' WHERE operation_id='close-1'");
  EXPECT_TRUE(cash::cash_dependencies_synced(db, store_a, sale));
  // open-1 exists, but as an opening; the query answers for closings alone.
  EXPECT_EQ(cash::query_close_operation_state(db, store_a, "open-1"), std::nullopt);

  db.exec("DELETE FROM cash_financial_context");
  context(sale, {{"after_close_operation", "close-1"}});
  EXPECT_EQ(failure_of([&] { cash::cash_dependencies_synced(db, store_a, sale); }), "Campo inválido: session_id");
  db.exec("UPDATE cash_financial_context SET context='{x'");
  EXPECT_EQ(failure_of([&] { cash::read_cash_financial_context(db, store_a, sale); }), "Vínculo inválido");
}

TEST_F(CashJournal, ARejectedSaleReviewsItsSession) {
  add_session(session_1, "open");
  context(sale, {{"session_id", session_1}});
  cash::flag_cash_review_on_rejection(db, store_a, sale, {{"status", "accepted"}, {"code", "x"}});
  EXPECT_EQ(session_row(), "open/");
  cash::flag_cash_review_on_rejection(db, store_a, sale, {{"status", "error"}, {"code", "x"}});
  EXPECT_EQ(session_row(), "review/x");
  // The session is already in review for x. A later rejection overwrites the reason, here with the
  // fallback for a missing code.
  cash::flag_cash_review_on_rejection(db, store_a, sale, {{"status", "conflict"}});
  EXPECT_EQ(session_row(), "review/financial_conflict");
  // A sale without a context reviews nothing.
  db.exec("UPDATE cash_sessions SET status='open',review_reason=''");
  cash::flag_cash_review_on_rejection(db, store_a, "outra", {{"status", "error"}});
  EXPECT_EQ(session_row(), "open/");
}

}  // namespace
}  // namespace vexul::cash_journal_test
