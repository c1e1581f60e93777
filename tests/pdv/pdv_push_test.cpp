// The PDV operation queue on its way to the cloud, on a real store file: which operation the claim
// leases and which ones wait for what they depend on, the lease and the attempts, the push event
// and its procedure, every check of an accepted answer, the whole state machine of an operation
// and a conversion's sale confirmed with it. Leases and retry times are read against the
// database's own clock, the one the queue uses.

#include "pdv/pdv_push.h"

#include "pdv/offline_sales.h"
#include "pdv/pdv_commit.h"
#include "storage/outbox.h"

#include "fakes/log_capture.h"
#include "pdv/pdv_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace vexul::pdv_push_test {
namespace {

using document::Document;
using nlohmann::json;
using pdv_operations::apply_pdv_operation_outcome;
using pdv_operations::claim_next_pdv_operation;
using testing::change_command;
using testing::commit_time;
using testing::failure_of;
using testing::line;
using testing::op_id;
using testing::product_a;
using testing::product_b;
using testing::product_free;
using testing::sale_document;
using testing::store_a;

const std::string order_1 = "0d000000-0000-4000-8000-000000000001";
const std::string order_2 = "0d000000-0000-4000-8000-000000000002";
const std::string sale_1 = "5a1e0000-0000-4000-8000-000000000900";
const std::string customer = "c0000000-0000-4000-8000-000000000001";

// Two parafusos and three porcas held, and a service that holds nothing.
json order_document(std::optional<std::string> customer_id = std::nullopt) {
  // Version 1 is the number that, together with the kind and action, selects the stock procedure
  // in the table of TheEventAndItsProcedure. Quantities are in thousandths, so 2000 is two units.
  // The product ids matter too: the product edit cases match pending edits against product_a and
  // product_b.
  json d = {{"stock_commitment_version", 1},
            {"status", "open"},
            {"items", json::array({{{"id", testing::line_id(1)},
                                    {"product_id", product_a},
                                    {"quantity_milliunits", 2000},
                                    {"unit_price_cents", 1000},
                                    {"discount_cents", 0}},
                                   {{"id", testing::line_id(2)},
                                    {"product_id", product_b},
                                    {"quantity_milliunits", 3000},
                                    {"unit_price_cents", 250},
                                    {"discount_cents", 0}}})}};
  // Without a customer the key is absent rather than null. The customer hold case passes an id
  // here and waits for that customer's record; the other rows leave it out.
  if (customer_id) d["customer_id"] = *customer_id;
  return d;
}

// An operation row as the commit leaves it.
struct Row {
  // The one field without a default: the operation id is the key row_state and set look a row up
  // by, and it decides the order between rows of the same time.
  std::string operation;
  std::string kind = "order";
  std::string entity = order_1;
  std::int64_t revision = 0;
  std::string action = "order";
  json after = order_document();
  // Rows share this time unless a case gives its own, so by default the claim order falls back to
  // the operation id.
  std::string created_at = "2026-04-24T03:06:40.000Z";
  // The smallest audit text the claim accepts here: readable JSON with a document, null because
  // nothing came before, and an intent. Text that is not JSON gets the row set aside as "Auditoria
  // inválida".
  std::string before = R"({"document":null,"intent":{}})";
  std::optional<std::string> sale_payload = std::nullopt;
  std::string after_text = {};  // stored as is instead of `after` when set
};

// Builds on the shared store fixture and adds two ways to fill the queue: add writes a bare row in
// whatever shape a case needs, while commit goes through the real command path with its side
// effects. claimed, row_state and receipts turn the outcome into short strings that the tests
// compare.
class PdvPush : public testing::PdvFixture {
 protected:
  testing::LogCapture log;

  // Writes the row and nothing around it: no stock movements, no local sale, no cash context. A
  // test that needs those adds them itself. State, lease, last error and attempts are left to the
  // table's defaults, which read back through row_state as "pending 0 NULL 0".
  void add(const Row& row, const std::string& terminal_id = {}) {
    db.prepare(
          "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
          "expected_revision,action,before_document,after_document,sale_payload,created_at) VALUES(?1,?2,?3,?4,?5,?6,"
          "?7,?8,?9,?10,?11,?12)")
        .bind_all(store_a, row.operation, terminal_id.empty() ? terminal : terminal_id, testing::operator_1, row.kind,
                  row.entity, row.revision, row.action, row.before,
                  row.after_text.empty() ? row.after.dump() : row.after_text, row.sale_payload, row.created_at)
        .run();
  }
  // Records what an operation moved, in thousandths: -3000 is three units taken, a positive delta
  // is stock given back. The receipts of an accepted answer are checked against these rows,
  // product by product.
  void moves(const std::string& operation, const char* product, std::int64_t delta) {
    db.prepare("INSERT INTO pdv_stock_movements VALUES(?1,?2,?3,?4)")
        .bind_all(store_a, operation, product, delta)
        .run();
  }
  // This is a real claim, not a look: the row it returns becomes syncing, gets a lease and counts
  // one attempt. Calling it twice therefore gives two different answers, and "none" means nothing
  // was due and free to go.
  std::string claimed() {
    const auto claim = claim_next_pdv_operation(db, store_a);
    return claim ? claim->operation : std::string("none");
  }
  std::int64_t now() { return count("SELECT CAST(strftime('%s','now') AS INTEGER)"); }
  // state, lease (0 when none, else its distance from the database's clock now), last error,
  // attempts. A lease set a moment ago reads as its full length: the clock may have moved on a
  // second or two since on a busy machine.
  std::string row_state(const std::string& operation) {
    auto read = db.prepare("SELECT state,lease_until,last_error,attempts FROM pdv_operations WHERE operation_id=?1");
    read.bind(1, operation);
    if (!read.step()) return "missing";
    // A stored lease of 0 means no lease and is kept apart before the subtraction; otherwise it
    // would read as a huge negative distance from now.
    const std::int64_t left = read.column_int64(1) == 0 ? 0 : read.column_int64(1) - now();
    std::string lease = "0";
    if (left != 0) lease = "+" + std::to_string(left);
    // 120 seconds is the lease of a claim and 15 the wait before a retry. A lease of now+120 read
    // one second later leaves 119, which falls within 118 to 120 and prints "+120"; with 117 left
    // it would print "+117" and the comparison would fail.
    for (const std::int64_t full : {120, 15}) {
      if (left <= full && left >= full - 2) lease = "+" + std::to_string(full);
    }
    // A missing error is spelled NULL so that it cannot be confused with an empty text.
    const std::string error = read.is_null(2) ? "NULL" : read.column_text(2);
    return read.column_text(0) + " " + lease + " " + error + " " + std::to_string(read.column_int64(3));
  }
  // Puts a row straight into a state without passing through the queue's own rules. The
  // assignments are spliced in as SQL, so they carry their own quotes and may use expressions such
  // as strftime.
  void set(const std::string& operation, const std::string& assignments) {
    db.exec("UPDATE pdv_operations SET " + assignments + " WHERE operation_id='" + operation + "'");
  }
  std::string receipts() {
    // One entry per receipt: operation, first eight characters of the product, version and delta,
    // as in "…/0a000001/4/-2000". The inner ORDER BY makes the text independent of insertion
    // order, so whole strings can be compared. With no receipts the tests expect an empty text.
    return text(
        "SELECT group_concat(operation_id||'/'||substr(product_id,1,8)||'/'||applied_version||'/'||delta_milliunits,"
        "' ') FROM (SELECT * FROM local_stock_receipts ORDER BY operation_id,product_id)");
  }
  // Everything of the queue and its dependencies, between the cases of a table.
  void clear_queue() {
    // Rows that hang on a sale go before local_sales, which is deleted last. The opening cash
    // movement stays, and cash_sessions is not touched at all, so a later case can still record a
    // sale; a test that changes a session's status has to put it back itself.
    db.exec(
        "DELETE FROM local_stock_receipts; DELETE FROM pdv_stock_movements; DELETE FROM pdv_operations; DELETE FROM "
        "product_admin_outbox; DELETE FROM ux_outbox; DELETE FROM cash_financial_context; DELETE FROM "
        "cash_operations; DELETE FROM order_advance_events; DELETE FROM local_sale_sync_control; DELETE FROM "
        "local_sale_outbox; DELETE FROM local_stock_movements; DELETE FROM local_payments; DELETE FROM "
        "local_sale_items; DELETE FROM cash_movements WHERE kind<>'open'; DELETE FROM local_sales;");
  }
  void record_local_sale(const std::string& id) {
    // One unit (1000 thousandths) at 1000 cents, paid in full by one pix payment of 1000 cents, so
    // the payment matches the total and the sale is recorded.
    const std::vector<pdv_command::SaleLineInput> sold = {{product_a, 1000, 1000, 0, ""}};
    const std::vector<pdv_command::SalePaymentInput> paid = {{"pix", 1000, 1000}};
    offline_sales::record_offline_sale(db, store_a, testing::operator_1, false, commit_time, id, sold, paid, "", false,
                                       0);
  }
  // The real way into the queue. Unlike add, it also leaves what goes with the operation, such as
  // the stock movements and, for a conversion, the local sale and its sync rows.
  void commit(const pdv_command::Command& command) {
    pdv_operations::commit_pdv_command(db, admin(), command, commit_time);
  }
};

// The steps build on each other: every claim, edit and release changes the rows the next claim
// sees, and the attempts of operation 5 count up from 1 to 3 along the way. Moving a step changes
// the expected strings after it.
TEST_F(PdvPush, TheClaimTakesTheOldestDueOperationOfThisTerminal) {
  EXPECT_EQ(claimed(), "none");

  // Same time: operation id order, whatever the order of the rows.
  add({.operation = op_id(5), .entity = order_2});
  add({.operation = op_id(4)});
  // Its id sorts before 4 and 5 but it is one second younger, so it comes last: the order is 4, 5,
  // 3. It also shares order_2 and revision 0 with operation 5, which shows that a row of the same
  // revision does not hold another; only a lower one does.
  add({.operation = op_id(3), .entity = order_2, .created_at = "2026-04-24T03:06:41.000Z"});
  // A row another terminal left in the file (one copied from another computer, say).
  db.exec("PRAGMA foreign_keys=OFF");
  // By time and id this row would come first, so it would be claimed at once if the terminal were
  // not compared. The foreign keys are off around it because its terminal is not one this store
  // file knows.
  add({.operation = op_id(1), .entity = "0d000000-0000-4000-8000-000000000003"},
      "7e000000-0000-4000-8000-000000000001");
  db.exec("PRAGMA foreign_keys=ON");

  const auto first = claim_next_pdv_operation(db, store_a);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->operation, op_id(4));
  EXPECT_EQ(row_state(op_id(4)), "syncing +120 NULL 1");
  // The claim hands back the lease it stored, in the database's clock. The bound is 118 rather
  // than 120 because up to two seconds may pass between the claim and this reading.
  EXPECT_GE(first->lease_until, now() + 118);
  EXPECT_EQ(claimed(), op_id(5));
  EXPECT_EQ(claimed(), op_id(3));
  EXPECT_EQ(claimed(), "none") << "running leases are skipped; another terminal's row is never taken";
  EXPECT_EQ(row_state(op_id(1)), "pending 0 NULL 0");

  // A lease that ran out is claimed again and counted again; the last error is kept.
  set(op_id(5), "lease_until=CAST(strftime('%s','now') AS INTEGER)-1,last_error='uncertain_network'");
  // The row was still syncing; only its lease was moved one second into the past. That is enough
  // for a new claim, which is how an operation whose sender died gets sent again.
  EXPECT_EQ(claimed(), op_id(5));
  EXPECT_EQ(row_state(op_id(5)), "syncing +120 uncertain_network 2");

  // A pending row waiting for its retry time is not due yet.
  set(op_id(5), "state='pending',lease_until=CAST(strftime('%s','now') AS INTEGER)+15");
  // The lease_until column has two meanings: the end of the lease while a row is syncing, and the
  // earliest next try while it is pending. Both keep the row out of a claim until that time has
  // passed.
  EXPECT_EQ(claimed(), "none");

  // Giving a claim back: pending and due at once, the attempt still counted.
  set(op_id(5), "lease_until=0");
  const auto again = claim_next_pdv_operation(db, store_a);
  ASSERT_TRUE(again);
  // The release takes the claim itself, not just an id, and reports whether it changed a row. The
  // second call below finds the row already pending and returns false.
  EXPECT_TRUE(pdv_operations::release_pdv_operation(db, store_a, *again));
  EXPECT_EQ(row_state(op_id(5)), "pending 0 uncertain_network 3");
  EXPECT_FALSE(pdv_operations::release_pdv_operation(db, store_a, *again)) << "no longer claimed";

  // At start every claimed row goes back to pending with no lease.
  outbox::reset_claimed(db, outbox::pdv_operations);
  // Operation 4 still had most of its 120 seconds left, so the reset does not wait for leases to
  // run out. The attempt it had counted stays.
  EXPECT_EQ(row_state(op_id(4)), "pending 0 NULL 1");
}

// One dependency that keeps an operation back. The test runs arrange, then adds the held row,
// expects no claim, runs release and expects that same row. While arranged, the dependency must
// not be claimable from this queue itself, or the first claim would return it instead of "none".
struct Hold {
  const char* name;
  std::function<void()> arrange;  // the dependency, unsynced
  Row held;
  std::function<void()> release;  // the dependency synced (or gone)
};

TEST_F(PdvPush, AnOperationWaitsForWhatItDependsOn) {
  // Marks every row of the table synced, which is enough because clear_queue empties these tables
  // between cases. The column is a parameter because the local sale's state is called
  // display_state.
  const auto sync_all = [this](const char* table, const char* column = "state") {
    db.exec(std::string("UPDATE ") + table + " SET " + column + "='synced'");
  };
  const auto earlier = [this](const char* state) {
    // The state is captured by value because the returned function runs later, in the loop, after
    // the outer call has ended. The lease of 100 seconds keeps the syncing row from being claimed
    // again, so "none" really speaks for operation 2.
    return [this, state] {
      add({.operation = op_id(1), .revision = 1});
      set(op_id(1), std::string("state='") + state + "',lease_until=strftime('%s','now')+100");
    };
  };
  // Revision 2 of the same order whose revision 1 earlier adds. The error and conflict cases show
  // that a refused revision holds the later ones as firmly as one still being sent.
  const Row later{.operation = op_id(2), .revision = 2};
  const std::vector<Hold> holds = {
      {"an earlier revision still being sent", earlier("syncing"), later, [this] { set(op_id(1), "state='synced'"); }},
      {"an earlier revision in error", earlier("error"), later, [this] { set(op_id(1), "state='synced'"); }},
      {"an earlier revision in conflict", earlier("conflict"), later, [this] { set(op_id(1), "state='synced'"); }},
      {"the local sale of the sale it edits",
       [this] { record_local_sale(sale_1); },
       {.operation = op_id(2), .kind = "sale", .entity = sale_1, .revision = 1, .action = "edit"},
       [&] { sync_all("local_sale_sync_control", "display_state"); }},
      {"a product edit of one of its items",
       [this] {
         // The edited product is the second item of the order document, so a check that looked
         // only at the first item would let this operation through.
         db.prepare(
               "INSERT INTO product_admin_outbox(establishment_id,operation,operator,terminal,product,"
               "expected_revision,document) VALUES(?1,?2,'o','t',?3,1,'{}')")
             .bind_all(store_a, op_id(8), product_b)
             .run();
       },
       later, [&] { sync_all("product_admin_outbox"); }},
      {"the opening of its cash session",
       [this] {
         // The cash context row ties operation 2 to session_1, and the pending "open" belongs to
         // that session. Without the context row there would be no link between the order and the
         // cash session here.
         add_operation("0be00000-0000-4000-8000-000000000001", "open", "pending", testing::session_1);
         db.prepare("INSERT INTO cash_financial_context VALUES(?1,?2,?3,?4,?5)")
             .bind_all(store_a, op_id(2), testing::session_1, order_1,
                       json{{"session_id", testing::session_1}, {"after_close_operation", nullptr}}.dump())
             .run();
       },
       later, [&] { sync_all("cash_operations"); }},
      {"the closing its cash context names",
       [this] {
         // This closing belongs to session_2 while the context is for session_1, so the sole link
         // is the operation id in after_close_operation. Matching on the session alone would miss
         // it.
         add_operation("0be00000-0000-4000-8000-000000000002", "close", "pending", testing::session_2);
         db.prepare("INSERT INTO cash_financial_context VALUES(?1,?2,?3,?4,?5)")
             .bind_all(store_a, op_id(2), testing::session_1, order_1,
                       json{{"session_id", testing::session_1},
                            {"after_close_operation", "0be00000-0000-4000-8000-000000000002"}}
                           .dump())
             .run();
       },
       later, [&] { sync_all("cash_operations"); }},
      {"the cash operation of an advance of the order it converts",
       [this] {
         // Two links are needed: the event ties the advance to the order, and its operation id
         // leads to the cash operation that is still pending. The held row is a conversion; saving
         // the same order is let through in WhatDoesNotHoldAnOperation.
         add_operation("0a0e0000-0000-4000-8000-000000000001", "order_advance", "pending");
         db.prepare(
               "INSERT INTO order_advance_events(establishment_id,operation_id,order_id,action,document) "
               "VALUES(?1,'0a0e0000-0000-4000-8000-000000000001',?2,'receive','{}')")
             .bind_all(store_a, order_1)
             .run();
       },
       {.operation = op_id(2), .revision = 1, .action = "convert"},
       [&] { sync_all("cash_operations"); }},
      {"its customer's record",
       [this] {
         // The link is the text key "customer:" followed by the id, compared with the customer_id
         // inside the stored document. The operation waiting in this outbox has an id unrelated to
         // the held one.
         db.prepare(
               "INSERT INTO ux_outbox(establishment_id,operation,operator,pref_key,expected_revision,document) "
               "VALUES(?1,?2,'o',?3,0,'{}')")
             .bind_all(store_a, op_id(8), "customer:" + customer)
             .run();
       },
       {.operation = op_id(2), .revision = 1, .after = order_document(customer)},
       [&] { sync_all("ux_outbox"); }},
      {"the quote conversion that made the order",
       [this] {
         // The quote is another entity of another kind, so the revision rule does not connect the
         // two. The link is converted_order_id in the quote's document. It is put in error so that
         // it is not claimable itself while it still holds the order.
         add({.operation = op_id(1),
              .kind = "quote",
              .entity = "0c000000-0000-4000-8000-000000000001",
              .revision = 1,
              .action = "quote_order",
              .after = {{"converted_order_id", order_1}}});
         set(op_id(1), "state='error'");
       },
       later, [this] { set(op_id(1), "state='synced'"); }},
  };
  for (const auto& hold : holds) {
    SCOPED_TRACE(hold.name);
    clear_queue();
    hold.arrange();
    add(hold.held);
    EXPECT_EQ(claimed(), "none");
    // Being passed over costs nothing: no attempt is counted and no retry time is set, so the row
    // can go as soon as its dependency does.
    EXPECT_EQ(row_state(hold.held.operation), "pending 0 NULL 0");
    hold.release();
    EXPECT_EQ(claimed(), hold.held.operation);
  }
}

TEST_F(PdvPush, WhatDoesNotHoldAnOperation) {
  struct Free {
    const char* name;
    std::function<void()> arrange;
    Row row;
  };
  // The near misses of the holds above. In the first case the local sale has the same id as the
  // order being converted and is still pending, which would hold a sale edit but must not hold the
  // conversion.
  const std::vector<Free> free = {
      {"a conversion and its own sale's local sale",
       [this] { record_local_sale(order_1); },
       {.operation = op_id(2), .revision = 1, .action = "convert"}},
      {"a cancellation and a product edit of its items",
       [this] {
         // The same kind of pending product edit that holds an order being saved. A cancellation
         // goes ahead without waiting for it.
         db.prepare(
               "INSERT INTO product_admin_outbox(establishment_id,operation,operator,terminal,product,"
               "expected_revision,document) VALUES(?1,?2,'o','t',?3,1,'{}')")
             .bind_all(store_a, op_id(8), product_a)
             .run();
       },
       {.operation = op_id(2), .revision = 1, .action = "cancel_order"}},
      {"an advance event without a cash operation",
       [this] {
         // The event exists but no cash operation has its id, so there is nothing in the cash
         // queue to wait for; a rule that held on the event alone would block this cancellation.
         db.prepare(
               "INSERT INTO order_advance_events(establishment_id,operation_id,order_id,action,document) "
               "VALUES(?1,'0a0e0000-0000-4000-8000-000000000001',?2,'receive','{}')")
             .bind_all(store_a, order_1)
             .run();
       },
       {.operation = op_id(2), .revision = 1, .action = "cancel_order"}},
      {"an order saved with pending advances",
       [this] {
         // Exactly the advance that holds a conversion. With the action "order" it does not hold,
         // so the rule depends on the action and not just on the order having advances.
         add_operation("0a0e0000-0000-4000-8000-000000000001", "order_advance", "pending");
         db.prepare(
               "INSERT INTO order_advance_events(establishment_id,operation_id,order_id,action,document) "
               "VALUES(?1,'0a0e0000-0000-4000-8000-000000000001',?2,'receive','{}')")
             .bind_all(store_a, order_1)
             .run();
       },
       {.operation = op_id(2), .revision = 1}},
      {"a document without customer and a customer edit pending",
       [this] {
         // The stored key is the bare prefix with no id. A document without customer_id must not
         // be turned into that same key, or one stray row would hold every order that has no
         // customer.
         db.prepare(
               "INSERT INTO ux_outbox(establishment_id,operation,operator,pref_key,expected_revision,document) "
               "VALUES(?1,?2,'o','customer:',0,'{}')")
             .bind_all(store_a, op_id(8))
             .run();
       },
       {.operation = op_id(2), .revision = 1}},
      {"a later revision of another entity",
       [this] { add({.operation = op_id(1), .entity = order_2, .revision = 1}); },
       {.operation = op_id(2), .revision = 2, .created_at = "2026-04-24T03:06:39.000Z"}},
  };
  for (const auto& c : free) {
    SCOPED_TRACE(c.name);
    clear_queue();
    c.arrange();
    add(c.row);
    // In the last case both rows could go, since they belong to different orders. The tested row
    // is one second older, so it is the one returned; at equal times operation 1 would win by id
    // and say nothing about the hold.
    EXPECT_EQ(claimed(), c.row.operation);
  }
}

// A row whose stored documents cannot be read can never be sent: it is set aside in error, logged,
// and the queue goes on with the next one; its entity stays held.
TEST_F(PdvPush, AnUnreadableRowIsSetAsideAndTheQueueMovesOn) {
  // Three different columns are damaged in turn: the audit text is not JSON, items is a number
  // instead of a list, and a conversion's sale payload is cut off. Operation 4 is readable but is
  // the next revision of the order in the first row.
  add({.operation = op_id(1), .before = "não é json"});
  add({.operation = op_id(2), .entity = order_2, .after_text = R"({"items":7})"});
  add({.operation = op_id(3),
       .entity = "0d000000-0000-4000-8000-000000000003",
       .action = "convert",
       .sale_payload = "{"});
  add({.operation = op_id(4), .revision = 1, .created_at = "2026-04-24T03:06:42.000Z"});
  add({.operation = op_id(5),
       .entity = "0d000000-0000-4000-8000-000000000005",
       .created_at = "2026-04-24T03:06:43.000Z"});

  // A single claim passes over all three damaged rows and returns the first one that can be sent.
  // Operation 4 is older than 5 but waits behind operation 1, which is now in error.
  EXPECT_EQ(claimed(), op_id(5)) << "the later revision of the first entity stays held";
  // No attempt is counted and no lease is left, because the rows were set aside before being
  // handed out.
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(row_state(op_id(n)), "error 0 invalid_local_record 0") << n;
  EXPECT_EQ(row_state(op_id(4)), "pending 0 NULL 0");
  const auto lines = log.lines();
  // One line for each row set aside, in claim order. The text in brackets tells which of the
  // stored documents could not be read.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "pdv: operation=" + op_id(1) +
                          " invalid local record (Auditoria inválida); set aside in error, its entity held");
  EXPECT_NE(lines[1].find("(Registro local inválido)"), std::string::npos);
  EXPECT_NE(lines[2].find("(Snapshot de conversão inválido)"), std::string::npos);
}

TEST_F(PdvPush, TheEventAndItsProcedure) {
  // Saved through the real commit so that the event shows what a store would send. The second line
  // is a product without stock control, so this order moves stock of product_a alone.
  commit(change_command(op_id(1), "order", order_1, 0,
                        sale_document({line(1, product_a, 2000, 1000), line(2, product_free, 1000, 3000)})));
  Document paid = sale_document({line(1, product_a, 2000, 1000), line(2, product_free, 1000, 3000)});
  paid.converted_sale_id = sale_1;
  // The expected revision is 1 because the first commit took the order from 0 to 1. That also
  // makes the conversion wait until operation 1 is synced.
  commit(change_command(op_id(2), "convert", order_1, 1, paid));

  const auto order = claim_next_pdv_operation(db, store_a);
  ASSERT_TRUE(order);
  const json event = pdv_operations::pdv_operation_event_to_json(*order);
  std::vector<std::string> keys;
  for (auto it = event.begin(); it != event.end(); ++it) keys.push_back(it.key());
  // The JSON object keeps its keys sorted, so they can be compared as a fixed list. Comparing the
  // whole list also catches a key too many, not just one that is absent.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"action", "before", "captured_at", "document", "entity", "expected_revision",
                                      "kind", "operation", "operator", "sale_payload", "terminal"}));
  EXPECT_EQ(event["operation"], op_id(1));
  EXPECT_EQ(event["terminal"], terminal);
  EXPECT_EQ(event["operator"], testing::operator_1);
  EXPECT_EQ(event["captured_at"], "2026-04-24T03:06:40.000Z");
  EXPECT_EQ(event["expected_revision"], 0);
  // The key is present and null for an operation that is not a conversion, rather than left out.
  EXPECT_TRUE(event["sale_payload"].is_null());
  EXPECT_TRUE(event["before"]["document"].is_null());
  EXPECT_EQ(event["before"]["intent"]["action"], "order");
  EXPECT_EQ(event["document"]["stock_commitment_version"], 1);
  EXPECT_EQ(event["document"]["items"][0]["name"], "Parafuso");

  // Accepting the order is what lets the conversion be claimed next. One receipt is complete here:
  // product_a moved -2000 and the other line moved nothing.
  apply_pdv_operation_outcome(
      db, store_a, op_id(1),
      {{"status", "accepted"},
       {"operation", op_id(1)},
       {"stock_receipts", json::array({{{"product_id", product_a}, {"version", 4}, {"delta_milliunits", -2000}}})}});
  const auto convert = claim_next_pdv_operation(db, store_a);
  ASSERT_TRUE(convert);
  const json converted = pdv_operations::pdv_operation_event_to_json(*convert);
  EXPECT_EQ(converted["sale_payload"]["sale"], sale_1);
  // The sale payload carries both lines, including the one that moves no stock, since it describes
  // what was sold and not what was held.
  EXPECT_EQ(converted["sale_payload"]["items"].size(), 2u);
  EXPECT_EQ(converted["before"]["document"]["status"], "open");
  EXPECT_EQ(converted["document"]["converted_sale_id"], sale_1);

  struct Procedure {
    const char* kind;
    const char* action;
    std::int64_t version;
    const char* procedure;
  };
  // The stock procedure needs version exactly 1 and a matching pair: an order with order, convert
  // or cancel_order, or a quote with quote_order. Everything else in the table takes the other
  // procedure, including version 2 and mixed pairs such as a sale with the action "order".
  const std::vector<Procedure> procedures = {
      {"order", "order", 1, "sync_pdv_order_stock_v1"},        {"order", "convert", 1, "sync_pdv_order_stock_v1"},
      {"order", "cancel_order", 1, "sync_pdv_order_stock_v1"}, {"quote", "quote_order", 1, "sync_pdv_order_stock_v1"},
      {"order", "order", 0, "sync_pdv_operation_zip23"},       {"order", "order", 2, "sync_pdv_operation_zip23"},
      {"quote", "quote_order", 0, "sync_pdv_operation_zip23"}, {"quote", "quote", 1, "sync_pdv_operation_zip23"},
      {"quote", "quote_sale", 1, "sync_pdv_operation_zip23"},  {"sale", "edit", 1, "sync_pdv_operation_zip23"},
      {"sale", "order", 1, "sync_pdv_operation_zip23"},        {"order", "quote_order", 1, "sync_pdv_operation_zip23"},
  };
  for (const auto& p : procedures) {
    EXPECT_EQ(pdv_operations::pdv_operation_rpc_name(p.kind, p.action, p.version), p.procedure)
        << p.kind << " " << p.action << " " << p.version;
  }
}

// An order that held two products, claimed; every way an accepted answer can fail its checks
// leaves nothing of it, the operation still syncing.
TEST_F(PdvPush, AnAcceptedAnswerIsCheckedAgainstWhatTheOperationMoved) {
  add({.operation = op_id(1)});
  // The movements are added by hand because add writes none, and they are what the receipts below
  // must match: two products, -2000 and -3000.
  moves(op_id(1), product_a, -2000);
  moves(op_id(1), product_b, -3000);
  ASSERT_EQ(claimed(), op_id(1));
  const json a = {{"product_id", product_a}, {"version", 4}, {"delta_milliunits", -2000}};
  const json b = {{"product_id", product_b}, {"version", 9}, {"delta_milliunits", -3000}};
  const auto accepted = [&](json receipts) {
    return json{{"status", "accepted"}, {"operation", op_id(1)}, {"code", "ok"}, {"stock_receipts", receipts}};
  };
  // Takes the receipt by value and returns the changed copy, so a and b stay valid for the other
  // cases.
  const auto with = [](json receipt, const char* key, json value) {
    receipt[key] = std::move(value);
    return receipt;
  };
  struct Bad {
    const char* name;
    json answer;
    std::string refusal;
  };
  json other = accepted({a, b});
  other["operation"] = op_id(2);
  json none = accepted({a, b});
  none.erase("operation");
  json missing = accepted({});
  missing.erase("stock_receipts");
  // The cases go from the outside in: operation id, the list and its length, the type of each
  // field, then the values. So 2.0 fails as a type while 0 is an integer and fails as a mismatch,
  // and 9223372036854775808 is one past the largest signed 64-bit number. Two copies of a have the
  // right length, so the count alone would not catch them.
  const std::vector<Bad> bad = {
      {"another operation", other, "Recibo de outra operação"},
      {"no operation", none, "Recibo de outra operação"},
      {"no receipts", missing, "Recibo inválido"},
      {"null receipts", accepted(nullptr), "Recibo inválido"},
      {"one receipt short", accepted(json::array({a})), "Recibo incompleto"},
      {"one receipt too many", accepted({a, b, b}), "Recibo incompleto"},
      {"a receipt that is not an object", accepted({a, 7}), "Produto inválido"},
      {"a product that is not a text", accepted({a, with(b, "product_id", 5)}), "Produto inválido"},
      {"version 2.0", accepted({with(a, "version", 2.0), b}), "Versão inválida"},
      {"version \"2\"", accepted({with(a, "version", "2"), b}), "Versão inválida"},
      {"version past 64 bits", accepted({with(a, "version", 9223372036854775808ull), b}), "Versão inválida"},
      {"delta 1.5", accepted({with(a, "delta_milliunits", 1.5), b}), "Quantidade inválida"},
      {"no delta", accepted({a, json{{"product_id", product_b}, {"version", 9}}}), "Quantidade inválida"},
      {"version 0", accepted({with(a, "version", 0), b}), "Recibo divergente"},
      {"version -1", accepted({a, with(b, "version", -1)}), "Recibo divergente"},
      {"one product twice", accepted({a, a}), "Recibo divergente"},
      {"another delta", accepted({a, with(b, "delta_milliunits", -2000)}), "Recibo divergente"},
      {"a product it did not move", accepted({a, with(b, "product_id", product_free)}), "Recibo divergente"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_of([&] { apply_pdv_operation_outcome(db, store_a, op_id(1), c.answer); }), c.refusal);
    EXPECT_EQ(row_state(op_id(1)), "syncing +120 NULL 1");
    // Several cases put a valid receipt first and the bad one second. The empty result shows that
    // the valid one was not kept either.
    EXPECT_EQ(receipts(), "");
  }

  // A receipt the catalogue already stored must be the same one.
  db.prepare("INSERT INTO local_stock_receipts VALUES(?1,?2,?3,4,-2000)").bind_all(store_a, op_id(1), product_a).run();
  // Version 4 is already stored for this operation and product, so a receipt with version 5
  // contradicts it even though its delta is right.
  EXPECT_EQ(failure_of([&] {
              apply_pdv_operation_outcome(db, store_a, op_id(1), accepted({with(a, "version", 5), b}));
            }),
            "Recibo alterado");
  // This receipt equals the stored one, since the delta is set to the value it already had. It is
  // accepted beside the existing row, and just the receipt of product_b is new.
  EXPECT_EQ(failure_of([&] {
              apply_pdv_operation_outcome(db, store_a, op_id(1), accepted({with(a, "delta_milliunits", -2000), b}));
            }),
            "");
  const std::string stored = receipts();
  EXPECT_EQ(stored, op_id(1) + "/0a000001/4/-2000 " + op_id(1) + "/0a000002/9/-3000");
  // The answer's code is kept in last_error on success too, which is why a synced row reads "ok"
  // there.
  EXPECT_EQ(row_state(op_id(1)), "synced 0 ok 1");

  // The same answer again changes nothing; a later refusal cannot move a synced operation.
  json again = accepted({b, a});
  // A different code makes a rewrite visible: if the repeated answer were applied again,
  // last_error would change from "ok" to "second".
  again["code"] = "second";
  apply_pdv_operation_outcome(db, store_a, op_id(1), again);
  apply_pdv_operation_outcome(db, store_a, op_id(1), {{"status", "error"}, {"code", "late"}});
  EXPECT_EQ(row_state(op_id(1)), "synced 0 ok 1");
  EXPECT_EQ(receipts(), stored);

  // Without movements only an empty list is a receipt.
  add({.operation = op_id(2), .entity = order_2});
  EXPECT_EQ(failure_of([&] {
              apply_pdv_operation_outcome(
                  db, store_a, op_id(2),
                  {{"status", "accepted"}, {"operation", op_id(2)}, {"stock_receipts", nullptr}});
            }),
            "Recibo inválido");
  apply_pdv_operation_outcome(db, store_a, op_id(2),
                              {{"status", "accepted"}, {"operation", op_id(2)}, {"stock_receipts", json::array()}});
  // This operation was not claimed first: an accepted answer also settles a pending row, with its
  // attempts left at 0. Without a code in the answer, last_error is NULL.
  EXPECT_EQ(row_state(op_id(2)), "synced 0 NULL 0");
}

struct Transition {
  const char* name;
  std::string from;  // the assignments that put the row in its state
  json answer;
  std::string to;  // row_state after
};

// Every answer from every state an operation can be in when the answer comes.
TEST_F(PdvPush, TheStateMachineOfAnOperation) {
  // The row as a claim leaves it, written directly so that each case starts from the same point.
  // Attempts start at 1 and are the same afterwards, because an answer does not count one.
  const std::string syncing = "state='syncing',lease_until=strftime('%s','now')+120,attempts=1";
  const std::string long_code(81, 'a');
  // accepted, error and conflict end the sending and clear the lease; any other answer, even one
  // that is not an object, gives pending with a retry in 15 seconds. A text code that does not fit
  // becomes invalid_reply, while an absent or non-text code becomes NULL. A conflict can still
  // turn into an error, but a synced row stays as it is.
  const std::vector<Transition> table = {
      {"accepted, with its code",
       syncing,
       {{"status", "accepted"}, {"operation", op_id(1)}, {"code", "applied"}, {"stock_receipts", json::array()}},
       "synced 0 applied 1"},
      {"error", syncing, {{"status", "error"}, {"code", "invalid_payload"}}, "error 0 invalid_payload 1"},
      {"conflict", syncing, {{"status", "conflict"}, {"code", "revision_conflict"}}, "conflict 0 revision_conflict 1"},
      {"another status", syncing, {{"status", "queued"}, {"code", "later"}}, "pending +15 later 1"},
      {"a numeric status", syncing, {{"status", 123}}, "pending +15 NULL 1"},
      {"no status", syncing, json::object(), "pending +15 NULL 1"},
      {"not an object", syncing, json::array({1, 2}), "pending +15 NULL 1"},
      {"the call failed",
       syncing,
       {{"status", "pending"}, {"code", "uncertain_network"}},
       "pending +15 uncertain_network 1"},
      {"an answer failed its checks",
       syncing,
       {{"status", "pending"}, {"code", "invalid_receipt"}},
       "pending +15 invalid_receipt 1"},
      {"a code with spaces and accents",
       syncing,
       {{"status", "error"}, {"code", "Preço alterado"}},
       "error 0 invalid_reply 1"},
      {"a code of 81 bytes", syncing, {{"status", "conflict"}, {"code", long_code}}, "conflict 0 invalid_reply 1"},
      {"a code that is not a text", syncing, {{"status", "error"}, {"code", 5}}, "error 0 NULL 1"},
      {"accepted while pending",
       "attempts=2",
       {{"status", "accepted"}, {"operation", op_id(1)}, {"stock_receipts", json::array()}},
       "synced 0 NULL 2"},
      {"error on an operation in conflict", "state='conflict',last_error='x'", {{"status", "error"}}, "error 0 NULL 0"},
      {"anything on a synced operation",
       "state='synced',last_error='first'",
       {{"status", "error"}, {"code", "no"}},
       "synced 0 first 0"},
  };
  for (const auto& t : table) {
    SCOPED_TRACE(t.name);
    clear_queue();
    // The document has no items and no movements are added, so an empty receipt list is complete
    // and the cases differ only in state and answer.
    add({.operation = op_id(1), .after = {{"status", "open"}}});
    set(op_id(1), t.from);
    apply_pdv_operation_outcome(db, store_a, op_id(1), t.answer);
    EXPECT_EQ(row_state(op_id(1)), t.to);
  }
}

// An order converted into a sale: the sale's receipts come with the order's and are applied to its
// local sale in the same transaction, so neither stands without the other.
TEST_F(PdvPush, AConversionConfirmsItsSaleInTheSameTransaction) {
  commit(change_command(op_id(1), "order", order_1, 0, sale_document({line(1, product_a, 2000, 1000)})));
  // The sale takes the two units the order held and adds a line without stock control. Stock
  // therefore moves for product_a alone, once for the order and once for the sale.
  Document paid = sale_document({line(1, product_a, 2000, 1000), line(2, product_free, 1000, 3000)});
  paid.converted_sale_id = sale_1;
  commit(change_command(op_id(2), "convert", order_1, 1, paid));
  set(op_id(1), "state='synced'");
  ASSERT_EQ(claimed(), op_id(2));

  // The conversion gives back the order's hold and the sale takes the same stock: +2000 at version
  // 6, then -2000 at version 7. The first receipt belongs to the operation and the second to the
  // sale.
  const json released = {{"product_id", product_a}, {"version", 6}, {"delta_milliunits", 2000}};
  const json taken = {{"product_id", product_a}, {"version", 7}, {"delta_milliunits", -2000}};
  // A null sale id or null sale receipts leaves the key out of the answer altogether, which is how
  // the cases with something absent are built.
  const auto answer = [&](json sale, json sale_receipts, json receipts) {
    json out = {{"status", "accepted"}, {"operation", op_id(2)}, {"stock_receipts", receipts}};
    if (!sale.is_null()) out["sale_id"] = sale;
    if (!sale_receipts.is_null()) out["sale_stock_receipts"] = sale_receipts;
    return out;
  };
  // Reads the sale, its outbox row and its sync control row as one text, so a confirmation that
  // reached only some of the three shows at once.
  const std::string sale_state =
      "SELECT s.status||' '||o.state||' '||c.display_state FROM local_sales s JOIN "
      "local_sale_outbox o ON o.operation_id=s.id JOIN local_sale_sync_control c ON "
      "c.operation_id=s.id WHERE s.id='" +
      sale_1 + "'";
  struct Bad {
    const char* name;
    json answer;
    std::string refusal;
  };
  // In the first five cases the sale's side is wrong and the order's receipt is right; the last
  // one is the reverse. Together they show that neither side is kept when the other fails,
  // whichever is checked first.
  const std::vector<Bad> bad = {
      {"no sale id", answer(nullptr, json::array({taken}), json::array({released})), "Recibo de conversão inválido"},
      {"another sale", answer(op_id(9), json::array({taken}), json::array({released})), "Recibo de conversão inválido"},
      {"no sale receipts", answer(sale_1, nullptr, json::array({released})), "Recibo de venda incompleto"},
      {"a sale receipt without version",
       answer(sale_1, {{{"product_id", product_a}, {"delta_milliunits", -2000}}}, json::array({released})),
       "Recibo de venda incompleto"},
      {"a sale receipt of another quantity",
       answer(sale_1, {{{"product_id", product_a}, {"version", 7}, {"delta_milliunits", -1000}}},
              json::array({released})),
       "Recibo de quantidade divergente"},
      {"the order's receipt wrong while the sale's is right",
       answer(sale_1, json::array({taken}), {{{"product_id", product_a}, {"version", 6}, {"delta_milliunits", 1000}}}),
       "Recibo divergente"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_of([&] { apply_pdv_operation_outcome(db, store_a, op_id(2), c.answer); }), c.refusal);
    EXPECT_EQ(text(sale_state), "pending pending pending");
    EXPECT_EQ(receipts(), "");
    EXPECT_EQ(row_state(op_id(2)), "syncing +120 NULL 1");
  }

  apply_pdv_operation_outcome(db, store_a, op_id(2), answer(sale_1, json::array({taken}), json::array({released})));
  EXPECT_EQ(text(sale_state), "synced synced synced");
  EXPECT_EQ(text("SELECT receipt_sale_id FROM local_sale_sync_control"), sale_1);
  // The receipts are stored under two different ids, the operation's for the order's release and
  // the sale's own for what it took, so the same product can appear once under each.
  EXPECT_EQ(receipts(), op_id(2) + "/0a000001/6/2000 " + sale_1 + "/0a000001/7/-2000");
  EXPECT_EQ(row_state(op_id(2)), "synced 0 NULL 1");
  // The stock the order held and the sale took is in the cloud's figures once they reach v7.
  db.prepare("INSERT INTO local_stock_receipts VALUES(?1,?2,?3,5,-2000)").bind_all(store_a, op_id(1), product_a).run();
  // The movements -2000, +2000 and -2000 now have receipts at versions 5, 6 and 7, none above the
  // product's version 7. So none is taken off again and the available stock equals the stored
  // 3000. The receipt for operation 1 was added by hand because that row was set to synced without
  // an answer.
  db.exec("UPDATE products SET version=7,stock_milliunits=3000 WHERE id='" + std::string(product_a) + "'");
  EXPECT_EQ(
      count("SELECT available_milliunits FROM operational_stock WHERE product_id='" + std::string(product_a) + "'"),
      3000);
}

// A refused conversion shows on its local sale, and the cash session it was recorded in goes to
// review with the refusal, in the same transaction.
TEST_F(PdvPush, ARefusedConversionMarksItsSaleAndItsCashSession) {
  // Converted directly at revision 0, with no saved order before it, so nothing holds the
  // operation and it can be claimed at once.
  Document paid = sale_document({line(1, product_a, 1000, 1000)});
  paid.converted_sale_id = sale_1;
  commit(change_command(op_id(1), "convert", order_1, 0, paid));
  ASSERT_EQ(claimed(), op_id(1));
  const json refused = {{"status", "error"}, {"code", "revision_conflict"}};

  // A review that cannot be stored takes the refusal with it: nothing of the answer stays.
  const std::string claimed_row = row_state(op_id(1));
  // The coalesce is needed because joining a NULL last_error would make the whole text NULL and
  // hide the other two values.
  const auto control = [&] {
    return text(
        "SELECT display_state||' '||coalesce(last_error,'NULL')||' '||lease_until FROM local_sale_sync_control");
  };
  const std::string claimed_control = control();
  // Makes any update of a cash session fail. ABORT undoes only the failing statement, so the
  // changes made before it disappear only if the outcome rolls back its whole transaction, which
  // is what the checks below read.
  db.exec("CREATE TEMP TRIGGER no_review BEFORE UPDATE ON cash_sessions BEGIN SELECT RAISE(ABORT,'disco cheio'); END");
  EXPECT_NE(failure_of([&] { apply_pdv_operation_outcome(db, store_a, op_id(1), refused); }).find("disco cheio"),
            std::string::npos);
  EXPECT_EQ(row_state(op_id(1)), claimed_row);
  EXPECT_EQ(control(), claimed_control);
  // The failure must also close the transaction; one left open would swallow the writes that
  // follow on this connection.
  EXPECT_FALSE(db.in_transaction());
  db.exec("DROP TRIGGER no_review");

  // The same refusal goes through once the trigger is gone, because the failed try left the
  // operation syncing as if no answer had come.
  apply_pdv_operation_outcome(db, store_a, op_id(1), refused);
  EXPECT_EQ(row_state(op_id(1)), "error 0 revision_conflict 1");
  EXPECT_EQ(text("SELECT display_state||' '||last_error||' '||lease_until FROM local_sale_sync_control"),
            "error revision_conflict 0");
  EXPECT_EQ(text("SELECT status||' '||review_reason FROM cash_sessions"), "review revision_conflict");

  // A refused sale edit has no sync control row to change; an answer left pending reviews nothing.
  clear_queue();
  // clear_queue leaves cash_sessions alone, so the session put in review above has to be reopened
  // for the next checks to mean anything.
  db.exec("UPDATE cash_sessions SET status='open',review_reason=''");
  add({.operation = op_id(2), .kind = "sale", .entity = sale_1, .revision = 1, .action = "edit"});
  // add writes no cash context, so this row is what ties the edit to session_1 and lets its
  // refusal reach the session.
  db.prepare("INSERT INTO cash_financial_context VALUES(?1,?2,?3,?4,'{}')")
      .bind_all(store_a, op_id(2), testing::session_1, sale_1)
      .run();
  apply_pdv_operation_outcome(db, store_a, op_id(2), {{"status", "pending"}, {"code", "uncertain_network"}});
  EXPECT_EQ(text("SELECT status FROM cash_sessions"), "open");
  apply_pdv_operation_outcome(db, store_a, op_id(2), {{"status", "conflict"}, {"code", "Texto livre do servidor"}});
  // The server's free text does not fit as a code, so the session gets the fixed reason
  // financial_conflict instead of that text. A usable code such as revision_conflict is passed on
  // unchanged, as above.
  EXPECT_EQ(text("SELECT status||' '||review_reason FROM cash_sessions"), "review financial_conflict");
}

}  // namespace
}  // namespace vexul::pdv_push_test
