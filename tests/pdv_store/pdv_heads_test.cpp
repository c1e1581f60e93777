// The head read model: the sync state chosen among the entity's own operations, the quote
// conversion that made it and its local sale; an order's cash session and the commercial number;
// the two lists; and the upsert of pulled heads.

#include "pdv_store/pdv_heads.h"

#include "pdv/pdv_fixture.h"

#include <gtest/gtest.h>

#include <optional>

namespace vexul::pdv_heads_test {
namespace {

using cloud_rows::Head;
using testing::failure_of;
using testing::op_id;
using testing::store_a;

// The default id of read(). It contains a lower-case letter, without which the upper-case lookup
// further down would find the head.
const std::string entity = "e0000001-0000-4000-8000-000000000001";

// The helpers that arrange rows are public because the lambdas in the case table reach them
// through a PdvHeads reference, which protected access would not allow from a test's derived
// class.
class PdvHeads : public testing::PdvFixture {
 public:
  // Goes up with each operation and is not wound back when a case's savepoint is, so operation ids
  // are not reused within a test.
  int next_operation = 100;

  // The values are bound by column position, and the document is written as given, so tests can
  // store incomplete ones.
  void head_row(const std::string& kind, const std::string& id, std::int64_t revision, const std::string& document) {
    db.prepare("INSERT INTO pdv_heads VALUES(?1,?2,?3,?4,?5)").bind_all(store_a, kind, id, revision, document).run();
  }
  // A log row of the entity (or, for a conversion, of a quote naming it in its document).
  void operation(const std::string& kind, const std::string& id, const std::string& action, const std::string& state,
                 std::optional<std::string> error = std::nullopt, std::int64_t expected = 0,
                 const std::string& after = "{}", const std::string& created_at = "2026-01-01T10:00:00.000Z") {
    auto insert = db.prepare(
        "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
        "expected_revision,action,before_document,after_document,state,last_error,created_at) "
        "VALUES(?1,?2,?3,'o',?4,?5,?6,?7,'{}',?8,?9,?10,?11)");
    // Fills ?1 to ?9; the error and the creation time follow by number as ?10 and ?11.
    insert.bind_all(store_a, op_id(next_operation++), terminal, kind, id, expected, action, after, state);
    insert.bind(10, error).bind(11, created_at);
    insert.run();
  }
  // Builds a local sale in three steps: the sale, its outbox entry, whose operation id is the
  // sale's own id, and then the wanted display state.
  void local_sale(const std::string& id, const std::string& state, std::optional<std::string> error = std::nullopt) {
    db.prepare(
          "INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents) VALUES(?1,?2,?3,'o',1)")
        .bind_all(store_a, id, terminal)
        .run();
    db.prepare("INSERT INTO local_sale_outbox(establishment_id,operation_id,terminal_id) VALUES(?1,?2,?3)")
        .bind_all(store_a, id, terminal)
        .run();
    // This is an update and not an insert, so the control row must exist once the outbox entry is
    // written. If it did not, the update would match nothing and raise no error.
    db.prepare("UPDATE local_sale_sync_control SET display_state=?2,last_error=?3 WHERE operation_id=?1")
        .bind(1, id)
        .bind(2, state)
        .bind(3, error)
        .run();
  }

 protected:
  Head read(const std::string& kind, const std::string& id = entity) {
    return pdv_operations::read_pdv_head(db, store_a, kind, id);
  }
  // Joins status and error into one text, with "-" for no error, so that one comparison checks
  // both and an error taken from the wrong source shows up.
  std::string state_of(const std::string& kind) {
    const Head head = read(kind);
    return head.sync_status + "/" + head.sync_error.value_or("-");
  }
};

// The kind says which head is read; arrange then adds the rows that compete to give its state.
struct StateCase {
  const char* name;
  const char* kind;
  std::function<void(PdvHeads&)> arrange;
  const char* expected;  // sync_status/sync_error
};

// Each case adds rows that could give the head its state and checks which one wins. Severity is
// compared first, then the kind of source, and among the entity's own operations the expected
// revision and the operation id.
TEST_F(PdvHeads, SyncStateIsTheMostSevereSource) {
  const std::string converts_order = R"({"converted_order_id":")" + entity + R"("})";
  const std::string converts_sale = R"({"converted_sale_id":")" + entity + R"("})";
  // Differs from the entity's id, so a quote operation is tied to the head by the id in its
  // document and by nothing else.
  const std::string quote = "a0000009-0000-4000-8000-000000000009";
  const std::vector<StateCase> cases = {
      {"nothing unsynced", "order", [](PdvHeads& f) { f.operation("order", entity, "order", "synced"); }, "synced/-"},
      {"a pending operation", "order", [](PdvHeads& f) { f.operation("order", entity, "order", "pending", "retry"); },
       "pending/retry"},
      {"conversion in conflict beats own pending", "order",
       [&](PdvHeads& f) {
         // The entity's own row is pending and the conversion is in conflict; the conflict wins
         // although it belongs to another entity's operation.
         f.operation("order", entity, "order", "pending");
         f.operation("quote", quote, "quote_order", "conflict", "stock_conflict", 1, converts_order);
       },
       "conflict/stock_conflict"},
      {"equal rank keeps the own operation", "order",
       [&](PdvHeads& f) {
         // Both rows are in error, so severity does not decide, and the message shown is the own
         // operation's.
         f.operation("order", entity, "order", "error", "own");
         f.operation("quote", quote, "quote_order", "error", "conversion", 1, converts_order);
       },
       "error/own"},
      {"a quote_sale conversion does not touch an order", "order",
       [&](PdvHeads& f) { f.operation("quote", quote, "quote_sale", "conflict", "x", 1, converts_order); }, "synced/-"},
      {"same rank, lower expected revision first", "order",
       [](PdvHeads& f) {
         // Syncing and pending have equal rank. The row with revision 3 goes in first, so a read
         // in insertion order would wrongly give "three".
         f.operation("order", entity, "edit", "syncing", "three", 3);
         f.operation("order", entity, "edit", "pending", "two", 2);
       },
       "pending/two"},
      {"same rank and revision, the first operation id", "order",
       [](PdvHeads& f) {
         // The synced row has the same revision and was added first, yet it is passed over because
         // it is not a candidate; "first" then wins over "second" by its operation id.
         f.operation("order", entity, "edit", "synced", "done", 2);
         f.operation("order", entity, "edit", "syncing", "first", 2);
         f.operation("order", entity, "edit", "pending", "second", 2);
       },
       "syncing/first"},
      {"conflict before error whatever the order", "order",
       [](PdvHeads& f) {
         // The error has the lower expected revision, 1 against 2, and still loses: revision
         // counts only between rows of equal severity.
         f.operation("order", entity, "edit", "error", "e", 1);
         f.operation("order", entity, "edit", "conflict", "c", 2);
       },
       "conflict/c"},
      {"local sale wins an equal rank", "sale",
       [](PdvHeads& f) {
         f.operation("sale", entity, "sale", "pending", "op");
         f.local_sale(entity, "pending", "sale");
       },
       "pending/sale"},
      {"an excluded local sale beats a conflict", "sale",
       [](PdvHeads& f) {
         // Excluded ranks above conflict, and the conflict's message "op" must not be carried over
         // to it.
         f.operation("sale", entity, "edit", "conflict", "op", 1);
         f.local_sale(entity, "excluded");
       },
       "excluded/-"},
      {"a synced local sale is no source", "sale",
       [](PdvHeads& f) {
         // The message "old" left on the synced local sale must not hide the operation's error.
         f.operation("sale", entity, "edit", "error", "op", 1);
         f.local_sale(entity, "synced", "old");
       },
       "error/op"},
      {"a quote_sale conversion names the sale", "sale",
       [&](PdvHeads& f) { f.operation("quote", quote, "quote_sale", "conflict", "price_conflict", 1, converts_sale); },
       "conflict/price_conflict"},
      {"a quote has no conversion source", "quote",
       [&](PdvHeads& f) { f.operation("quote", quote, "quote_order", "conflict", "x", 1, converts_order); },
       "synced/-"},
  };
  for (const auto& c : cases) {
    // All cases use the same entity, so rows left from one would compete in the next. ROLLBACK TO
    // undoes them but keeps the savepoint open, hence the RELEASE after it.
    db.exec("SAVEPOINT arrange");
    head_row(c.kind, entity, 1, "{}");
    c.arrange(*this);
    EXPECT_EQ(state_of(c.kind), c.expected) << c.name;
    db.exec("ROLLBACK TO arrange; RELEASE arrange");
  }
}

TEST_F(PdvHeads, MissingHeadsAndIdentifiers) {
  // A missing sale has its own message; quotes and orders share the other one. An id that is no
  // UUID is refused with a third.
  EXPECT_EQ(failure_of([&] { read("sale"); }), "Venda não encontrada");
  EXPECT_EQ(failure_of([&] { read("quote"); }), "Pedido não encontrado");
  EXPECT_EQ(failure_of([&] { read("order", "x"); }), "Identificador inválido");
  head_row("order", entity, 1, "{}");
  // Accepted as a UUID, but only the stored text finds the head.
  std::string upper = entity;
  // toupper needs a value that fits an unsigned char, so the character is converted first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(failure_of([&] { read("order", upper); }), "Pedido não encontrado");
  EXPECT_EQ(failure_of([&] { read("order", "{" + entity + "}"); }), "Pedido não encontrado");
  // The head exists, but its document cannot be parsed; the read fails and does not return a head
  // with empty fields.
  db.exec("UPDATE pdv_heads SET document='not json'");
  EXPECT_EQ(failure_of([&] { read("order"); }), "Registro local inválido");
}

TEST_F(PdvHeads, OrderDateCashLinkAndNumber) {
  // The document has no date and there is no operation yet, so the date stays empty.
  head_row("order", entity, 4, R"({"status":"open"})");
  EXPECT_EQ(read("order").document.occurred_at, "");
  // The later date goes in first and with the lower expected revision, so neither insertion order
  // nor revision could give the January date; the earliest creation time does.
  operation("order", entity, "order", "synced", std::nullopt, 0, "{}", "2026-02-01T10:00:00.000Z");
  operation("order", entity, "order", "synced", std::nullopt, 1, "{}", "2026-01-15T10:00:00.000Z");
  EXPECT_EQ(read("order").document.occurred_at, "2026-01-15T10:00:00.000Z");

  Head head = read("order");
  EXPECT_FALSE(head.cash_session_id);
  EXPECT_FALSE(head.cash_session_closed);
  db.prepare("INSERT INTO order_cash_links VALUES(?1,?2,?3,'x')").bind_all(store_a, entity, testing::session_1).run();
  // A session under review is linked but does not count as closed; the next update shows that
  // "closed" does.
  db.exec("UPDATE cash_sessions SET status='review'");
  // A head is a value read at one moment, so it must be read again to show the new link.
  head = read("order");
  EXPECT_EQ(head.cash_session_id, testing::session_1);
  EXPECT_FALSE(head.cash_session_closed);
  db.exec("UPDATE cash_sessions SET status='closed'");
  EXPECT_TRUE(read("order").cash_session_closed);

  db.prepare("INSERT INTO commercial_numbers VALUES(?1,'order',?2,41)").bind_all(store_a, entity).run();
  EXPECT_EQ(read("order").commercial_number, 41);
  // The revision comes from the head row; the operations above, with expected revisions 0 and 1,
  // do not change it.
  EXPECT_EQ(read("order").revision, 4);
  // rfind with position 0 tests for a prefix, so this fixes the first two fields of the text and
  // their order.
  EXPECT_EQ(cloud_rows::head_to_text(read("order")).rfind(R"({"commercial_number":41,"cash_session_id":")", 0), 0u);
}

TEST_F(PdvHeads, OrderAndQuoteLists) {
  // The prefix has 35 characters, so n must be a single digit for the id to have its full length.
  const auto id = [](int n) { return "e0000000-0000-4000-8000-00000000000" + std::to_string(n); };
  head_row("order", id(1), 1, R"({"status":"open","occurred_at":"2026-03-01T10:00:00.000Z"})");
  head_row("order", id(2), 1, R"({"status":"cancelled","occurred_at":"2026-03-02T10:00:00.000Z"})");
  head_row("order", id(3), 1, R"({"status":"converted","occurred_at":"2026-03-03T10:00:00.000Z"})");
  head_row("order", id(4), 1, R"({"status":"open","occurred_at":"sem data"})");
  head_row("order", id(5), 1, R"({"status":"open","occurred_at":"2026-03-01T10:00:00.000Z"})");
  // Shows the list as the last digits of its ids: "2514" means id 2, then 5, 1 and 4.
  const auto order_ids = [&] {
    std::string ids;
    for (const auto& head : pdv_operations::list_order_heads(db, store_a)) ids += head.entity_id.back();
    return ids;
  };
  // Newest first, same date by id descending, an unreadable date last; a converted order only
  // while its operation is refused.
  EXPECT_EQ(order_ids(), "2514");
  // The failed conversion brings order 3 into the list, and its date of 3 March, the newest, puts
  // it at the front.
  operation("order", id(3), "convert", "error");
  EXPECT_EQ(order_ids(), "32514");

  head_row("quote", id(6), 1, R"({"occurred_at":""})");
  head_row("quote", id(7), 1, R"({"occurred_at":"2026-01-01"})");
  head_row("quote", id(8), 1, R"({})");
  head_row("quote", id(9), 1, R"({"occurred_at":"2026-02-01"})");
  std::string quotes;
  for (const auto& head : pdv_operations::list_quote_heads(db, store_a)) quotes += head.entity_id.back();
  // The dated quotes come newest first, 9 from February and 7 from January; then follow 6 with an
  // empty date and 8 with none.
  EXPECT_EQ(quotes, "9768");
  // One document with null where a text is expected fails the whole list; the other quotes are not
  // returned without it.
  db.exec("UPDATE pdv_heads SET document='{\"notes\":null}' WHERE entity_id='" + id(6) + "'");
  EXPECT_EQ(failure_of([&] { pdv_operations::list_quote_heads(db, store_a); }), "Registro local inválido");
}

TEST_F(PdvHeads, TheOrderWalkKeepsWhatNeedsTheOperatorInTheOrderGiven) {
  const auto id = [](int n) { return "e0000000-0000-4000-8000-00000000000" + std::to_string(n); };
  head_row("order", id(1), 1, R"({"status":"completed"})");
  // The capital letter matters: "Open" is not taken for "open", and this order is passed over.
  head_row("order", id(2), 1, R"({"status":"Open"})");
  head_row("order", id(3), 1, R"({"status":"cancelled"})");
  head_row("order", id(4), 1, R"({"status":"converted"})");
  head_row("order", id(5), 1, R"({"status":"open"})");
  operation("order", id(4), "convert", "conflict");
  // Neither ascending nor descending, so that a walk which sorted the ids would give another
  // result.
  const std::vector<std::string> ids = {id(5), id(1), id(2), id(4), id(3)};
  pdv_operations::OrderHeadWalk walk{db, store_a, ids};
  std::string kept;
  std::vector<std::size_t> remaining;
  while (auto head = pdv_operations::next_listed_order_head(walk)) {
    kept += head->entity_id.back();
    // Traced: 5 is kept with 4 ids left; 1 and 2 are passed over and 4 is kept for its conflict,
    // leaving 1; then 3 is kept, leaving 0.
    remaining.push_back(walk.ids.size());
  }
  EXPECT_EQ(kept, "543") << "the ids' order, a refused operation kept whatever the status";
  EXPECT_EQ(remaining, (std::vector<std::size_t>{4, 1, 0})) << "each step moves past every id it read";

  // The first step returns 5 without looking ahead. The second meets id 9, which has no head, and
  // fails; it does not skip on to 3.
  const std::vector<std::string> missing = {id(5), id(9), id(3)};
  pdv_operations::OrderHeadWalk broken{db, store_a, missing};
  EXPECT_TRUE(pdv_operations::next_listed_order_head(broken).has_value());
  EXPECT_EQ(failure_of([&] { pdv_operations::next_listed_order_head(broken); }), "Pedido não encontrado");
}

TEST_F(PdvHeads, RemoteHeadsNeverOverwriteLocalWorkNorGoBack) {
  // The notes mark which version of a head was stored, since stored() prints them next to the
  // revision.
  const auto remote = [](const std::string& kind, const std::string& id, std::int64_t revision, const char* notes) {
    Head head;
    head.entity_kind = kind;
    head.entity_id = id;
    head.revision = revision;
    head.document.notes = notes;
    return head;
  };
  const std::string other = "e0000002-0000-4000-8000-000000000002";
  const auto upsert = [&](std::vector<Head> heads) {
    return failure_of([&] { pdv_operations::upsert_remote_pdv_head(db, store_a, heads); });
  };
  const auto stored = [&](const std::string& id) {
    return text("SELECT revision||' '||json_extract(document,'$.notes') FROM pdv_heads WHERE entity_id='" + id + "'");
  };
  EXPECT_EQ(upsert({remote("order", entity, 5, "five")}), "");
  // An equal revision replaces the document; the lower one below is ignored without a failure.
  EXPECT_EQ(upsert({remote("order", entity, 5, "again")}), "");
  EXPECT_EQ(stored(entity), "5 again");
  EXPECT_EQ(upsert({remote("order", entity, 4, "older")}), "");
  EXPECT_EQ(stored(entity), "5 again");
  // With a local operation pending, even revision 9 over 5 is left out, again without a failure.
  operation("order", entity, "edit", "pending", std::nullopt, 5);
  EXPECT_EQ(upsert({remote("order", entity, 9, "newer")}), "");
  EXPECT_EQ(stored(entity), "5 again");

  // One bad head refuses the whole page.
  EXPECT_EQ(upsert({remote("sale", other, 1, "a"), remote("quote", other, 0, "b")}), "Snapshot inválido");
  EXPECT_EQ(upsert({remote("sale", other, 1, "a"), remote("Order", other, 1, "b")}), "Snapshot inválido");
  // 2^53 is one too many; the accepted head further down has 2^53 - 1, the top of the range.
  EXPECT_EQ(upsert({remote("sale", other, 1, "a"), remote("sale", other, 9'007'199'254'740'992, "b")}),
            "Snapshot inválido");
  EXPECT_EQ(upsert({remote("sale", other, 1, "a"), remote("sale", "x", 1, "b")}), "Identificador inválido");
  // The sale at revision 1 was valid in each of the four refused pages and still must not be
  // there.
  EXPECT_EQ(stored(other), "");
  EXPECT_EQ(upsert({remote("sale", other, 9'007'199'254'740'991, "max")}), "");
  EXPECT_EQ(upsert({}), "");
}

}  // namespace
}  // namespace vexul::pdv_heads_test
