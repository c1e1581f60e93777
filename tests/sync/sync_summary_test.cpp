// The closing summary of a sync run: which queue state counts in which member, the distinct
// pending sales (a conversion counted through the sale it creates), and this terminal's local sale
// list it starts from.

#include "sync/sync_summary.h"

#include "pdv/local_sale_status.h"

#include "sync/sync_fixture.h"

#include <gtest/gtest.h>

namespace vexul::sync_summary_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::op;
using testing::operator_1;
using testing::store_a;
using testing::store_b;

// Fixture that writes queue rows straight into the tables by SQL, so a test can put a row in a
// chosen state without running the code that would bring it there. The helpers write, summary()
// reads back, and both go through the same db. Rows belong to store_a unless queue() is given
// another store.
class SyncSummaryTest : public testing::SyncFixture {
 protected:
  // Has to match the installation id stored in db, because the sale list is read for this
  // terminal. Empty until SetUp() has run.
  std::string terminal;
  // Source of the operation ids: helpers take op(++next), so rows of one test do not share a
  // number even across tables. It is a plain C++ counter, so a database rollback does not turn it
  // back.
  int next = 0;

  // The base set-up goes first, since the installation id is read from the db it prepares.
  void SetUp() override {
    SyncFixture::SetUp();
    terminal = catalog::read_installation_id(db);
  }

  // Lists the local sales anew on each call, so rows inserted between two calls are seen. The
  // three parameters stand for what a run would have delivered or found blocked. With their
  // defaults the result depends on the tables alone.
  sync_summary::SyncSummary summary(std::uint64_t pushed = 0, std::uint64_t sliced = 0,
                                    std::set<std::string> blocked = {}) {
    const auto sales = offline_sales::list_terminal_local_sales(db, store_a);
    return sync_summary::build_sync_summary(db, store_a, sales, pushed, sliced, blocked);
  }

  // One row of each queue, in `state`, for the store.
  void pdv_operation(const std::string& state, const std::string& kind = "sale", const std::string& action = "sale",
                     const std::string& entity = testing::fake_id(1), const json& after = json::object()) {
    // The after document is bound as JSON text because the summary reads the converted sale id out
    // of it with json_extract. The before document stays an empty object and the revision 0 in
    // every row.
    db.prepare(
          "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
          "expected_revision,action,before_document,after_document,state) VALUES(?1,?2,?3,?4,?5,?6,0,?7,'{}',?8,"
          "?9)")
        .bind_all(store_a, op(++next), terminal, operator_1, kind, entity, action, after.dump(), state)
        .run();
  }
  // Builds one local sale in three steps: the sale, its outbox row, then its control row. The last
  // step is an UPDATE, so it relies on the control row being there by then; an UPDATE that matches
  // no row changes nothing and reports no error.
  void local_sale(const std::string& id, const std::string& display_state, const std::string& created_at) {
    db.prepare(
          "INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents,created_at) "
          "VALUES(?1,?2,?3,?4,1500,?5)")
        .bind_all(store_a, id, terminal, operator_1, created_at)
        .run();
    // The sale's own id serves as the operation id, which is how the control row below is found
    // with the same value.
    db.prepare("INSERT INTO local_sale_outbox(establishment_id,operation_id,terminal_id) VALUES(?1,?2,?3)")
        .bind_all(store_a, id, terminal)
        .run();
    // One argument sets both columns. ?3 is used twice, so 'excluded' stores excluded=1 and
    // 'pending' stores excluded=0, and the flag cannot disagree with the state.
    db.prepare(
          "UPDATE local_sale_sync_control SET display_state=?3,excluded=(?3='excluded') WHERE "
          "establishment_id=?1 AND operation_id=?2")
        .bind_all(store_a, id, display_state)
        .run();
  }
  // Puts one row in the named table, with the state as its only variable besides the store. The
  // new id is also used as the product or the entity where the table asks for one.
  void queue(const std::string& table, const std::string& state, const char* store = store_a) {
    const std::string id = op(++next);
    if (table == "cash_operations") {
      // The counter doubles as the sequence, so later cash rows get higher numbers.
      db.prepare(
            "INSERT INTO cash_operations(establishment_id,operation_id,action,event,state,sequence) "
            "VALUES(?1,?2,'open','{}',?3,?4)")
          .bind_all(store, id, state, next)
          .run();
    } else if (table == "product_admin_outbox") {
      db.prepare(
            "INSERT INTO product_admin_outbox(establishment_id,operation,operator,terminal,product,"
            "expected_revision,document,state) VALUES(?1,?2,?3,?4,?2,0,'{}',?5)")
          .bind_all(store, id, operator_1, terminal, state)
          .run();
    } else if (table == "operational_outbox") {
      // The outbox row below names this record as its entity, so the record is written first and
      // under the same id.
      db.prepare("INSERT INTO operational_records VALUES(?1,'seller',?2,1,'{}')").bind_all(store, id).run();
      db.prepare(
            "INSERT INTO operational_outbox(establishment_id,operation,operator,terminal,kind,entity,"
            "expected_revision,document,state) VALUES(?1,?2,?3,?4,'seller',?2,0,'{}',?5)")
          .bind_all(store, id, operator_1, terminal, state)
          .run();
    } else {
      // A misspelt table name stops the test here. Without the throw the case would insert nothing
      // and a row expected to count as zero would pass unnoticed.
      throw std::logic_error(table);
    }
  }
  // A null last_error is turned into an empty optional before binding, since no std::string may be
  // built from a null pointer.
  void ux_edit(const std::string& key, const std::string& state, const char* last_error = nullptr) {
    db.prepare(
          "INSERT INTO ux_outbox(establishment_id,operation,operator,pref_key,expected_revision,document,state,"
          "last_error) VALUES(?1,?2,?3,?4,0,'{}',?5,?6)")
        .bind_all(store_a, op(++next), operator_1, key, state,
                  last_error ? std::optional<std::string>(last_error) : std::nullopt)
        .run();
  }
  // Scope and state are what the cases vary. The key, the intent and the capture time are the same
  // in each row, and only the operation id keeps two rows apart.
  void patch30(const std::string& scope, const std::string& state) {
    db.prepare(
          "INSERT INTO patch30_outbox(operation,establishment_id,operator_id,terminal_id,scope,document_key,"
          "intent,captured_at,state) VALUES(?1,?2,?3,?4,?5,'k','{}',1,?6)")
        .bind_all(op(++next), store_a, operator_1, terminal, scope, state)
        .run();
  }
};

// With no rows, the figures that are not zero come from the arguments: 2 pushed and 3 sliced give
// delivered 5, and a set of one id gives blocked_operational 1.
TEST_F(SyncSummaryTest, EveryQueueEmptyAndNothingDeliveredIsAllZero) {
  EXPECT_EQ(summary(), sync_summary::SyncSummary{});
  // Comparing the whole text fixes the member names and their order too, so a renamed or moved
  // member fails here even if its value is right.
  EXPECT_EQ(json_read::to_json_text(summary(2, 3, {op(1)})),
            R"({"delivered":5,"pending":0,"pending_sales":0,"blocked_operational":1,"note_reviews":0,"conflicts":0})");
}

TEST_F(SyncSummaryTest, EachStateCountsWhereItBelongs) {
  // A case holds a function and not a row, so its insert happens when the loop reaches it and not
  // while the table is being built.
  struct Case {
    const char* name;
    std::function<void()> put;
    std::uint64_t pending, conflicts, note_reviews;
  };
  // The same state can count differently by queue. A PDV row in error is a conflict only, a
  // support message in error is still pending, and a profile intent in error is both, hence 1 and
  // 1. A note refused with invalid_key adds to note_reviews on top of its conflict, while the same
  // note refused as stale does not.
  const std::vector<Case> cases = {
      {"PDV operation pending", [&] { pdv_operation("pending", "order", "order"); }, 1, 0, 0},
      {"PDV operation syncing", [&] { pdv_operation("syncing", "order", "order"); }, 1, 0, 0},
      {"PDV operation in error", [&] { pdv_operation("error", "order", "order"); }, 0, 1, 0},
      {"PDV operation in conflict", [&] { pdv_operation("conflict", "order", "order"); }, 0, 1, 0},
      {"PDV operation synced", [&] { pdv_operation("synced", "order", "order"); }, 0, 0, 0},
      {"cash operation pending", [&] { queue("cash_operations", "pending"); }, 1, 0, 0},
      {"cash operation in error", [&] { queue("cash_operations", "error"); }, 0, 1, 0},
      {"cash operation in conflict", [&] { queue("cash_operations", "conflict"); }, 0, 1, 0},
      {"product edit pending", [&] { queue("product_admin_outbox", "pending"); }, 1, 0, 0},
      {"product edit in error", [&] { queue("product_admin_outbox", "error"); }, 0, 1, 0},
      {"operational row pending", [&] { queue("operational_outbox", "pending"); }, 1, 0, 0},
      {"operational row in error", [&] { queue("operational_outbox", "error"); }, 0, 1, 0},
      {"operational row in conflict", [&] { queue("operational_outbox", "conflict"); }, 0, 1, 0},
      {"another store's rows", [&] { queue("cash_operations", "pending", store_b); }, 0, 0, 0},
      {"preference edit pending", [&] { ux_edit("brand:x", "pending"); }, 1, 0, 0},
      {"preference edit in conflict", [&] { ux_edit("brand:x", "conflict", "stale"); }, 0, 1, 0},
      {"preference edit in error", [&] { ux_edit("pricing", "error", "stale"); }, 0, 1, 0},
      {"preference edit synced", [&] { ux_edit("pricing", "synced"); }, 0, 0, 0},
      {"note refused for its key", [&] { ux_edit("operation_note:x", "error", "invalid_key"); }, 0, 1, 1},
      {"note refused otherwise", [&] { ux_edit("operation_note:x", "error", "stale"); }, 0, 1, 0},
      {"support message in error", [&] { patch30("support_message", "error"); }, 1, 0, 0},
      {"ticket pending", [&] { patch30("support", "pending"); }, 1, 0, 0},
      {"profile intent sending", [&] { patch30("profile", "sending"); }, 1, 0, 0},
      // Refused and not settled by the profile history (it carries no receipt to settle it).
      {"profile intent in conflict", [&] { patch30("profile", "conflict"); }, 0, 1, 0},
      {"profile intent in error", [&] { patch30("profile", "error"); }, 1, 1, 0},
      {"ticket confirmed", [&] { patch30("support", "confirmed"); }, 0, 0, 0},
      {"local sale pending", [&] { local_sale(op(++next), "pending", "2026-05-01T10:00:00.000Z"); }, 1, 0, 0},
      {"local sale in conflict", [&] { local_sale(op(++next), "conflict", "2026-05-01T10:00:00.000Z"); }, 0, 1, 0},
      {"local sale excluded", [&] { local_sale(op(++next), "excluded", "2026-05-01T10:00:00.000Z"); }, 0, 0, 0},
  };
  // The checks are EXPECT and not ASSERT, so a failing case still reaches its rollback and the
  // next one starts from empty queues.
  for (const auto& c : cases) {
    db.exec("SAVEPOINT one_case");
    c.put();
    const auto s = summary();
    EXPECT_EQ(s.pending, c.pending) << c.name;
    EXPECT_EQ(s.conflicts, c.conflicts) << c.name;
    EXPECT_EQ(s.note_reviews, c.note_reviews) << c.name;
    // ROLLBACK TO undoes the case's rows but leaves the savepoint open; RELEASE then removes it.
    // Both are needed before the next round opens one of the same name.
    db.exec("ROLLBACK TO one_case");
    db.exec("RELEASE one_case");
  }
}

// Six rows in two queues. The distinct sales are sale_1, sale_2 and converted, which makes 3. The
// pending rows are the local sale, its edit, the cancellation, the conversion and the order, which
// makes 5; the refused edit is in neither figure.
TEST_F(SyncSummaryTest, PendingSalesAreDistinctAndAConversionCountsThroughItsSale) {
  const std::string sale_1 = testing::fake_id(1);
  const std::string sale_2 = testing::fake_id(2);
  const std::string converted = testing::fake_id(3);
  local_sale(sale_1, "pending", "2026-05-01T10:00:00.000Z");
  pdv_operation("pending", "sale", "edit", sale_1);                   // the same sale: counted once
  pdv_operation("syncing", "sale", "cancel", sale_2);                 // a synced sale being cancelled
  pdv_operation("pending", "order", "convert", testing::fake_id(50),  // the order's own id does not count
                {{"converted_sale_id", converted}});
  pdv_operation("pending", "order", "order", testing::fake_id(51));  // an order: no sale
  pdv_operation("error", "sale", "edit", testing::fake_id(52));      // refused: not pending
  const auto s = summary();
  EXPECT_EQ(s.pending_sales, 3u);
  EXPECT_EQ(s.pending, 5u) << "the sale counts in both of its queues";

  // An empty after document makes json_extract yield NULL where an id is expected. The summary
  // then fails as a whole instead of leaving the sale out of the count.
  pdv_operation("pending", "quote", "quote_sale", testing::fake_id(53), json::object());
  // The message quotes the selected expression because that column has no alias, so rewording the
  // query changes this text as well.
  EXPECT_EQ(failure_of([&] { summary(); }),
            "Invalid column type Null at index: 0, name: CASE WHEN action IN "
            "('convert','quote_sale') THEN json_extract(after_document,'$.converted_"
            "sale_id') ELSE entity_id END")
      << "a conversion without its sale id";
}

// Drives the iterator with queries of its own. The second row is a conversion, yet its entity id
// comes back and not fake_id(3): the iterator hands on the first column as it is, and choosing the
// right id is the query's work.
TEST_F(SyncSummaryTest, ThePendingSaleIteratorEndsOnceAndStaysEnded) {
  pdv_operation("pending", "sale", "edit", testing::fake_id(1));
  pdv_operation("pending", "order", "convert", testing::fake_id(50), {{"converted_sale_id", testing::fake_id(3)}});
  auto rows = db.prepare("SELECT entity_id FROM pdv_operations ORDER BY entity_id");
  sync_summary::PendingSaleIds pending{rows};
  EXPECT_EQ(sync_summary::next_pending_sale_id(pending), testing::fake_id(1));
  EXPECT_EQ(sync_summary::next_pending_sale_id(pending), testing::fake_id(50));
  EXPECT_EQ(sync_summary::next_pending_sale_id(pending), std::nullopt);
  EXPECT_TRUE(pending.ended);
  // SQLite starts a finished statement over when it is stepped again, so without the ended flag
  // this call would return fake_id(1) once more.
  EXPECT_EQ(sync_summary::next_pending_sale_id(pending), std::nullopt) << "not stepped again from the start";

  // An integer column must raise an error and not be converted to the text "7".
  auto numbers = db.prepare("SELECT 7");
  sync_summary::PendingSaleIds not_text{numbers};
  EXPECT_THROW(sync_summary::next_pending_sale_id(not_text), sqlite::Error);
}

// Sales 1 and 3 share a creation time and 3 is listed first, so the tie runs against both id and
// insertion order. Sale 2 is newer and leads.
TEST_F(SyncSummaryTest, TheLocalSaleListIsThisTerminalsNewestFirst) {
  local_sale(testing::fake_id(1), "pending", "2026-05-01T10:00:00.000Z");
  local_sale(testing::fake_id(2), "synced", "2026-05-02T10:00:00.000Z");
  local_sale(testing::fake_id(3), "error", "2026-05-01T10:00:00.000Z");
  // Two sources feed the one error_code of the list: sale 3 gets it from its own row, sale 1 from
  // last_error of its control row. Sale 2 has neither and shows null.
  db.prepare("UPDATE local_sales SET error_code='stock_conflict' WHERE id=?1").bind_all(testing::fake_id(3)).run();
  db.prepare("UPDATE local_sale_sync_control SET last_error='review_required' WHERE operation_id=?1")
      .bind_all(testing::fake_id(1))
      .run();
  const auto sales = offline_sales::list_terminal_local_sales(db, store_a);
  std::string listed;
  for (const auto& sale : sales) listed += json_read::to_json_text(sale) + "\n";
  EXPECT_EQ(listed, "{\"id\":\"" + testing::fake_id(2) +
                        "\",\"status\":\"synced\",\"total_cents\":1500,\"created_at\":\"2026-05-02T10:00:00.000Z\","
                        "\"error_code\":null,\"excluded\":false}\n"
                        "{\"id\":\"" +
                        testing::fake_id(3) +
                        "\",\"status\":\"error\",\"total_cents\":1500,\"created_at\":\"2026-05-01T10:00:00.000Z\","
                        "\"error_code\":\"stock_conflict\",\"excluded\":false}\n"
                        "{\"id\":\"" +
                        testing::fake_id(1) +
                        "\",\"status\":\"pending\",\"total_cents\":1500,\"created_at\":\"2026-05-01T10:00:00.000Z\","
                        "\"error_code\":\"review_required\",\"excluded\":false}\n");

  db.exec("UPDATE terminal_bindings SET revoked_at='2026-06-01T00:00:00.000Z'");
  EXPECT_EQ(failure_of([&] { offline_sales::list_terminal_local_sales(db, store_a); }), "Terminal não autorizado");
  // The binding is still revoked at this point, yet the message changes, which shows that the
  // installation id is checked before the binding.
  db.exec("UPDATE installation_identity SET installation_id='terminal'");
  EXPECT_EQ(failure_of([&] { offline_sales::list_terminal_local_sales(db, store_a); }), "Terminal inválido");
}

}  // namespace
}  // namespace vexul::sync_summary_test
