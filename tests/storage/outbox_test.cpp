/*
 * Checks how local changes are queued, claimed and answered, by running the same expectations over
 * many queue tables whose names and states come from a Queue descriptor. Each test works on its
 * own copy of a migrated file in which two stores are bound. Content goes in through enqueue, or
 * through find_replay followed by insert, and a repeated id is either answered from the stored row
 * or refused. Leased queues then go through claim and finish, release or reset_claimed, while
 * queues without a lease take record_answer. Table dumps and row counts taken before and after a
 * call show what it left alone.
 */
#include "storage/outbox.h"

#include "common/temp_dir.h"
#include "platform/clock.h"
#include "storage/local_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace vexul::outbox {
namespace {

namespace fs = std::filesystem;

// Two stores share one file, so a call that forgets to filter by store shows up as a row of the
// other one.
constexpr std::string_view store_a = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view store_b = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view terminal_b = "33333333-3333-4333-8333-333333333333";
constexpr std::string_view operator_id = "44444444-4444-4444-8444-444444444444";
constexpr std::string_view op1 = "aaaaaaaa-0000-4000-8000-000000000001";
// Both texts are invented here and differ from each other, so finding one in a Failure proves that
// the caller's own wording was used and shows which of the two cases was met.
const Refusals refusals{"UUID reutilizado pelo teste", "Auditoria do teste ilegível"};

// NULL is written as a word so that a dump or a column check can tell it from empty text.
std::string text_of(sqlite::Statement& stmt, int column) {
  return stmt.is_null(column) ? "NULL" : stmt.column_text(column);
}

// Every row of a table with every column, in insertion order: equal dumps mean nothing was written.
std::string dump(sqlite::Connection& db, std::string_view table) {
  auto stmt = db.prepare("SELECT * FROM " + std::string(table) + " ORDER BY rowid");
  std::string out;
  while (stmt.step()) {
    // Column names are written next to the values, so a failed comparison of two dumps shows which
    // column changed.
    for (int c = 0; c < stmt.column_count(); ++c) out += stmt.column_name(c) + "=" + text_of(stmt, c) + ";";
    out += "\n";
  }
  return out;
}

// Rows of every queue table (and of the outbox that feeds local_sale_sync_control).
std::map<std::string, std::int64_t> queue_rows(sqlite::Connection& db) {
  std::map<std::string, std::int64_t> counts;
  std::vector<std::string> tables{"local_sale_outbox"};
  for (const Queue* q : all_queues) tables.emplace_back(q->table);
  // A count query yields one row even for an empty table, so the optional can be read directly.
  // Tables without rows appear as 0, which keeps whole maps comparable.
  for (const auto& t : tables) counts[t] = *sqlite::query_int64(db, "SELECT count(*) FROM " + t);
  return counts;
}

// Turns a refusal into its text. Only Failure is caught, so an exception that is no Failure leaves
// this function and fails the test instead of passing for a refusal.
std::string refusal(const std::function<void()>& work) {
  try {
    work();
  } catch (const Failure& f) {
    return f.what();
  }
  return "(no refusal)";
}

std::string column(sqlite::Connection& db, const Queue& q, std::string_view store, std::string_view op,
                   std::string_view name) {
  // Table and column names cannot be bound as parameters in SQLite, so they are joined into the
  // text, while the store and the id are bound. A missing row gives "(no row)", which differs from
  // the "NULL" of an empty column.
  auto stmt = db.prepare("SELECT " + std::string(name) + " FROM " + std::string(q.table) + " WHERE " +
                         std::string(q.store_column) + "=?1 AND " + std::string(q.operation_column) + "=?2");
  stmt.bind(1, store).bind(2, op);
  if (!stmt.step()) return "(no row)";
  return text_of(stmt, 0);
}

// A migrated file with both stores bound, made once and copied for each test: migrating a new
// file costs far more than any test here.
const fs::path& template_file() {
  // The folder is static and declared before the path, so the file stays on disk for every later
  // copy until the program ends.
  static ::vexul::testing::TempDir folder;
  static const fs::path path = [] {
    fs::path file = folder / "template.sqlite3";
    auto db = local_store::open_local_store(file);
    // Opening the file creates its installation id. Store A is bound to that id and store B to a
    // fixed one, so the file holds one store of this installation and one of another terminal.
    const std::string terminal_a =
        *sqlite::query_text(db, "SELECT installation_id FROM installation_identity WHERE singleton=1");
    auto bind = db.prepare("INSERT INTO terminal_bindings(establishment_id,terminal_id,name) VALUES(?1,?2,'Caixa')");
    bind.bind(1, store_a).bind(2, terminal_a).run();
    // SQLite refuses new parameters on a statement that has run and was not reset, so the reset
    // has to stand between the two uses.
    bind.reset();
    bind.bind(1, store_b).bind(2, terminal_b).run();
    return file;
  }();
  return path;
}

// Member order matters: the folder is made first, then the copied file, then the connection, then
// the terminal id read through it. Destruction runs the other way, so the connection closes before
// the folder is removed.
class OutboxFile : public ::testing::Test {
 protected:
  // Any store other than A gets terminal B, which is enough because the template binds just these
  // two.
  std::string terminal(std::string_view store) const { return store == store_a ? terminal_a : std::string(terminal_b); }

  ::vexul::testing::TempDir dir;
  fs::path path = [this] {
    fs::path file = dir / "vexul.sqlite3";
    // The lambda returns the path after the copy is made, so the connection below opens the
    // prepared file and not an empty one.
    fs::copy_file(template_file(), file);
    return file;
  }();
  sqlite::Connection db = local_store::open_local_store(path);
  std::string terminal_a =
      *sqlite::query_text(db, "SELECT installation_id FROM installation_identity WHERE singleton=1");
};

// ---- enqueue, across every queue that keeps content -------------------------------------------

struct EnqueueCase {
  // The label becomes the last part of the test name, and GoogleTest allows only letters, digits
  // and underscores there.
  const char* label;
  const Queue* queue;
  // Parent rows the queue row refers to.
  std::function<void(sqlite::Connection&, std::string_view store, std::string_view op)> prepare;
  // The row as first queued, from the store's terminal id.
  std::function<Row(const std::string& terminal, std::string_view op)> first;
  // The same content, written as another caller may write it.
  std::function<Row(const std::string& terminal, std::string_view op)> same;
  // Other content, each differing in one compared value.
  std::vector<std::function<Row(const std::string& terminal, std::string_view op)>> others;
};

// GoogleTest finds this by argument type and prints the label. Without it a failure would show the
// raw bytes of the struct.
void PrintTo(const EnqueueCase& c, std::ostream* os) { *os << c.label; }

// Only the previous document varies between calls. Keep created_at as the last field, because
// add_pdv overwrites the last field to set the queueing time.
Row pdv_row(const std::string& terminal, std::string_view before) {
  return {{"terminal_id", terminal},
          {"operator_id", std::string(operator_id)},
          {"entity_kind", std::string("sale")},
          {"entity_id", std::string("e1")},
          {"expected_revision", std::int64_t{0}},
          {"action", std::string("sale")},
          {"before_document", std::string(before)},
          {"after_document", std::string("{}")},
          {"sale_payload", nullptr},
          {"created_at", std::string("2024-01-01T00:00:00.000Z")}};
}

// Field positions are used elsewhere: position 0 is replaced to get another operator, and position
// 3, the document, is repeated to get a column given twice.
Row ux_row(const std::string& terminal, std::int64_t expected, std::string document) {
  return {{"operator", std::string(operator_id)},
          {"pref_key", std::string("printing")},
          {"expected_revision", expected},
          {"document", std::move(document)},
          {"terminal_id", terminal}};
}

// The product has to stay at position 2, where one of the cases below replaces p1 with p2.
Row product_row(const std::string& terminal, std::string document) {
  return {{"operator", std::string(operator_id)},
          {"terminal", terminal},
          {"product", std::string("p1")},
          {"expected_revision", std::int64_t{2}},
          {"document", std::move(document)}};
}

// The kind and entity match the parent record that the case's prepare step inserts. The document
// of this queue is compared as text: the same two keys in the other order count as other content.
Row operational_row(const std::string& terminal, std::string document) {
  return {{"operator", std::string(operator_id)}, {"terminal", terminal},
          {"kind", std::string("seller")},        {"entity", std::string("r1")},
          {"expected_revision", std::int64_t{0}}, {"document", std::move(document)}};
}

// The session is a real NULL, so a replay also has to bring back an empty value from the stored
// row.
Row cash_row(std::string event) {
  return {{"session_id", nullptr}, {"action", std::string("withdrawal")}, {"event", std::move(event)}};
}

// The capture time is an integer here, while the card queue below takes a text, so the two row
// builders cannot share that field.
Row patch30_row(const std::string& terminal, std::string intent) {
  return {{"operator_id", std::string(operator_id)},
          {"terminal_id", terminal},
          {"scope", std::string("profile")},
          {"document_key", std::string("store_profile")},
          {"intent", std::move(intent)},
          {"captured_at", std::int64_t{1000}}};
}

// The intent is compared as JSON: the two keys may change places, but a missing sale or the amount
// "100" as text instead of the number 100 makes it other content.
Row card_row(std::string intent) {
  return {{"intent", std::move(intent)}, {"captured_at", std::string("2024-01-01T00:00:00Z")}};
}

// For queues whose rows refer to no parent row. The parameters stay so that it fits the prepare
// member of the case.
const auto nothing_to_prepare = [](sqlite::Connection&, std::string_view, std::string_view) {};

// Each case states its queue's rule of sameness by example. The row in same has to be accepted as
// a repeat of first, and each row in others has to be refused. A change to the compared columns or
// to the way JSON is compared therefore shows up here.
const EnqueueCase enqueue_cases[] = {
    {"pdv_operations",
     &pdv_operations,
     nothing_to_prepare,
     [](const std::string& t, std::string_view) {
       return pdv_row(t, R"({"document":null,"intent":{"action":"sale","entity":"e1"}})");
     },
     // Only the intent is compared: the previous document may have moved on since.
     [](const std::string& t, std::string_view) {
       return pdv_row(t, R"({"intent":{"entity":"e1","action":"sale"},"document":{"revision":4}})");
     },
     {[](const std::string& t, std::string_view) {
        // Entity and key set match the first row, so the action inside the intent is the single
        // difference. The next entry has no intent at all, which has to be refused too and not
        // taken as equal.
        return pdv_row(t, R"({"document":null,"intent":{"action":"edit","entity":"e1"}})");
      },
      [](const std::string& t, std::string_view) { return pdv_row(t, R"({"document":null})"); }}},
    {"ux_outbox",
     &ux_outbox,
     nothing_to_prepare,
     [](const std::string& t, std::string_view) { return ux_row(t, 0, R"({"a":1})"); },
     [](const std::string& t, std::string_view) { return ux_row(t, 0, R"({"a":1})"); },
     {[](const std::string& t, std::string_view) { return ux_row(t, 1, R"({"a":1})"); },
      // Documents compare byte for byte here.
      [](const std::string& t, std::string_view) { return ux_row(t, 0, R"({"a": 1})"); },
      [](const std::string& t, std::string_view) {
        Row r = ux_row(t, 0, R"({"a":1})");
        // Terminal, document and revision stay as they were, so this row is refused for its
        // operator alone.
        r[0].value = std::string("55555555-5555-4555-8555-555555555555");
        return r;
      }}},
    {"product_admin_outbox",
     &product_admin_outbox,
     nothing_to_prepare,
     [](const std::string& t, std::string_view) {
       return product_row(t, R"({"fields":{"name":"X"},"stock_base_version":3,"stock_delta_milliunits":0})");
     },
     // The stored record carries the stock base the save added after the check.
     [](const std::string& t, std::string_view) {
       // The keys are in another order and stock_base_version is absent, and the row still counts
       // as the same. An exact comparison would refuse a plain repeat of the save.
       return product_row(t, R"({"stock_delta_milliunits":0,"fields":{"name":"X"}})");
     },
     {[](const std::string& t, std::string_view) {
        return product_row(t, R"({"fields":{"name":"Y"},"stock_delta_milliunits":0})");
      },
      [](const std::string& t, std::string_view) {
        Row r = product_row(t, R"({"fields":{"name":"X"},"stock_delta_milliunits":0})");
        // The document equals the first one in content, so the refusal has to come from the
        // product column.
        r[2].value = std::string("p2");
        return r;
      }}},
    {"operational_outbox",
     &operational_outbox,
     [](sqlite::Connection& db, std::string_view store, std::string_view) {
       // The put helper runs this before every enqueue, repeats included, so the parent row may
       // already be there. A plain INSERT would fail on the second call.
       auto stmt = db.prepare(
           "INSERT OR IGNORE INTO operational_records(establishment_id,kind,id,revision,document) "
           "VALUES(?1,'seller','r1',1,'{}')");
       stmt.bind(1, store).run();
     },
     [](const std::string& t, std::string_view) { return operational_row(t, R"({"id":"r1","kind":"seller"})"); },
     [](const std::string& t, std::string_view) { return operational_row(t, R"({"id":"r1","kind":"seller"})"); },
     {[](const std::string& t, std::string_view) { return operational_row(t, R"({"kind":"seller","id":"r1"})"); }}},
    {"cash_operations",
     &cash_operations,
     nothing_to_prepare,
     [](const std::string&, std::string_view) { return cash_row(R"({"intent":{"amount":1},"session":"s1"})"); },
     // Only the intent is compared; the answer of a replay comes from the stored event.
     [](const std::string&, std::string_view) { return cash_row(R"({"session":"s2","intent":{"amount":1}})"); },
     {[](const std::string&, std::string_view) { return cash_row(R"({"intent":{"amount":2},"session":"s1"})"); },
      // An integer never equals a number written with a fraction.
      [](const std::string&, std::string_view) { return cash_row(R"({"intent":{"amount":1.0},"session":"s1"})"); }}},
    {"finance_outbox",
     &finance_outbox,
     nothing_to_prepare,
     [](const std::string&, std::string_view) {
       return Row{{"event", std::string(R"({"intent":{"k":[1,2]}})")}};
     },
     [](const std::string&, std::string_view) {
       // Extra spaces do not make other content here, because the event is read as JSON before its
       // intent is compared.
       return Row{{"event", std::string(R"({ "intent" : {"k":[1,2]} })")}};
     },
     {[](const std::string&, std::string_view) {
       // Order counts inside an array, unlike the order of keys in an object: [2,1] is not [1,2].
       return Row{{"event", std::string(R"({"intent":{"k":[2,1]}})")}};
     }}},
    {"patch30_outbox",
     &patch30_outbox,
     nothing_to_prepare,
     [](const std::string& t, std::string_view) {
       return patch30_row(t, R"({"base_document":{},"common_event":null,"expected":0,"scope":"profile"})");
     },
     // The envelope is compared without the base document and the common event.
     [](const std::string& t, std::string_view) {
       return patch30_row(t, R"({"scope":"profile","expected":0,"base_document":{"name":"Loja"}})");
     },
     {[](const std::string& t, std::string_view) {
       // Here expected goes from 0 to 1, a value that stays in the compared envelope, so leaving
       // out the base document must not hide it.
       return patch30_row(t, R"({"base_document":{},"expected":1,"scope":"profile"})");
     }}},
    {"card_settlement_outbox",
     &card_settlement_outbox,
     nothing_to_prepare,
     [](const std::string&, std::string_view) { return card_row(R"({"gross_cents":100,"sale":"s1"})"); },
     [](const std::string&, std::string_view) { return card_row(R"({"sale":"s1","gross_cents":100})"); },
     {[](const std::string&, std::string_view) { return card_row(R"({"gross_cents":100})"); },
      [](const std::string&, std::string_view) { return card_row(R"({"gross_cents":"100","sale":"s1"})"); }}},
};

class Enqueue : public OutboxFile, public ::testing::WithParamInterface<EnqueueCase> {
 protected:
  const Queue& q() const { return *GetParam().queue; }
  // Parent rows are written before the transaction opens, and the enqueue then runs inside it
  // because it demands one. When it throws, commit is not reached and the exception goes on to the
  // refusal helper.
  Enqueued put(std::string_view store, std::string_view op, const Row& row) {
    GetParam().prepare(db, store, op);
    sqlite::Transaction tx(db);
    Enqueued result = enqueue(db, q(), store, op, row, refusals);
    tx.commit();
    return result;
  }
  // Builds the row with the terminal bound to the given store, so the same id can be queued for
  // both stores with matching terminals.
  Row first(std::string_view store, std::string_view op) { return GetParam().first(terminal(store), op); }
};

TEST_P(Enqueue, NewIdInsertsOnePendingRow) {
  const auto before = queue_rows(db);
  EXPECT_FALSE(put(store_a, op1, first(store_a, op1)).replay);
  auto after = queue_rows(db);
  EXPECT_EQ(after[std::string(q().table)], before.at(std::string(q().table)) + 1);
  // Taking the one expected row off again lets a single comparison cover all tables, the untouched
  // ones included.
  after[std::string(q().table)] -= 1;
  EXPECT_EQ(after, before) << "no other queue changes";
  EXPECT_EQ(column(db, q(), store_a, op1, q().state_column), q().pending);
}

TEST_P(Enqueue, RepeatWithTheSameContentWritesNothingAndAnswersTheStoredContent) {
  const Row stored_first = first(store_a, op1);
  put(store_a, op1, stored_first);
  // Also once the row has been answered.
  for (bool answered : {false, true}) {
    if (answered) {
      // The update needs no condition because the table holds just the row queued above.
      auto stmt = db.prepare("UPDATE " + std::string(q().table) + " SET " + std::string(q().state_column) + "=?1");
      stmt.bind(1, q().sent).run();
    }
    // The dump is taken again in each round, after the state was changed by hand, so that change
    // is not blamed on the repeat.
    const std::string before = dump(db, q().table);
    const auto counts = queue_rows(db);
    const Enqueued again = put(store_a, op1, GetParam().same(terminal(store_a), op1));
    EXPECT_TRUE(again.replay);
    EXPECT_EQ(dump(db, q().table), before);
    EXPECT_EQ(queue_rows(db), counts);
    // The size is checked first, since the loop below would pass on an empty list.
    ASSERT_EQ(again.stored.size(), q().content.size());
    // The answer is compared with the first row and not with the repeat. For the cash queue the
    // repeat names session s2, yet the stored event with s1 has to come back.
    for (const Field& f : again.stored) EXPECT_EQ(f.value, field(stored_first, f.column)) << f.column;
  }
}

TEST_P(Enqueue, OtherContentIsRefusedWithTheCallersTextAndWritesNothing) {
  put(store_a, op1, first(store_a, op1));
  const std::string before = dump(db, q().table);
  const auto counts = queue_rows(db);
  for (const auto& other : GetParam().others) {
    // The whole call runs inside the lambda so that the thrown text can be compared. Any text
    // other than the reuse one, "(no refusal)" included, fails the check.
    EXPECT_EQ(refusal([&] { put(store_a, op1, other(terminal(store_a), op1)); }), refusals.reused);
    EXPECT_EQ(dump(db, q().table), before);
    EXPECT_EQ(queue_rows(db), counts);
  }
}

TEST_P(Enqueue, TheSameIdInAnotherStoreIsRefusedWhereTheIdKeysTheWholeFile) {
  put(store_a, op1, first(store_a, op1));
  const std::string before = dump(db, q().table);
  // The descriptor says whether the id alone is the key or the store together with the id. In the
  // first case the second store is refused, in the second it gets a pending row of its own.
  if (q().operation_unique_in_file) {
    EXPECT_EQ(refusal([&] { put(store_b, op1, first(store_b, op1)); }), refusals.reused);
    EXPECT_EQ(dump(db, q().table), before);
  } else {
    EXPECT_FALSE(put(store_b, op1, first(store_b, op1)).replay);
    EXPECT_EQ(column(db, q(), store_b, op1, q().state_column), q().pending);
  }
}

INSTANTIATE_TEST_SUITE_P(Queues, Enqueue, ::testing::ValuesIn(enqueue_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// The rows are mixed on purpose. Cash gives 1 and 2 to store A and starts again at 1 for store B.
// Finance gets one row for B and then one for A, and both are 1, so numbers are counted per store
// and per table.
TEST_F(OutboxFile, SequencedQueuesNumberTheirRowsPerStore) {
  sqlite::Transaction tx(db);
  enqueue(db, cash_operations, store_a, "c1", cash_row(R"({"intent":1})"), refusals);
  enqueue(db, cash_operations, store_a, "c2", cash_row(R"({"intent":2})"), refusals);
  enqueue(db, cash_operations, store_b, "c1", cash_row(R"({"intent":1})"), refusals);
  enqueue(db, finance_outbox, store_b, "f1", {{"event", std::string("{}")}}, refusals);
  enqueue(db, finance_outbox, store_a, "f2", {{"event", std::string("{}")}}, refusals);
  tx.commit();
  EXPECT_EQ(column(db, cash_operations, store_a, "c1", "sequence"), "1");
  EXPECT_EQ(column(db, cash_operations, store_a, "c2", "sequence"), "2");
  EXPECT_EQ(column(db, cash_operations, store_b, "c1", "sequence"), "1");
  EXPECT_EQ(column(db, finance_outbox, store_b, "f1", "sequence"), "1");
  EXPECT_EQ(column(db, finance_outbox, store_a, "f2", "sequence"), "1");
}

TEST_F(OutboxFile, StoredContentThatIsNoLongerJsonIsRefusedWithTheUnreadableText) {
  sqlite::Transaction tx(db);
  enqueue(db, pdv_operations, store_a, op1, pdv_row(terminal_a, R"({"intent":{}})"), refusals);
  enqueue(db, cash_operations, store_a, op1, cash_row(R"({"intent":{}})"), refusals);
  // The damage is written straight into the tables after the rows were queued, as no call here
  // would store such text.
  db.exec("UPDATE pdv_operations SET before_document='{'; UPDATE cash_operations SET event='not json'");
  // The content handed in is valid JSON, so the unreadable text can only refer to the stored row.
  // It has to win over the reuse text, which would claim a difference that nobody could check.
  EXPECT_EQ(refusal([&] { find_replay(db, pdv_operations, store_a, op1, pdv_row(terminal_a, "{}"), refusals); }),
            refusals.unreadable);
  EXPECT_EQ(refusal([&] { find_replay(db, cash_operations, store_a, op1, cash_row("{}"), refusals); }),
            refusals.unreadable);
}

TEST_F(OutboxFile, ReplayAndInsertApartLetTheCallerCheckInBetween) {
  sqlite::Transaction tx(db);
  const Row row = ux_row(terminal_a, 0, "{}");
  // An id that is not queued gives an empty result and leaves the table as it was, so the caller
  // can still turn the change down before insert.
  EXPECT_FALSE(find_replay(db, ux_outbox, store_a, op1, row, refusals));
  EXPECT_EQ(queue_rows(db)["ux_outbox"], 0);
  insert(db, ux_outbox, store_a, op1, row);
  EXPECT_TRUE(find_replay(db, ux_outbox, store_a, op1, row, refusals));
  // A second insert of the id is the table's own refusal.
  EXPECT_THROW(insert(db, ux_outbox, store_a, op1, row), sqlite::Error);
}

// Content made on demand is made only when the id is queued, and then compared as if handed in.
TEST_F(OutboxFile, ContentMadeOnDemandIsMadeOnlyForAQueuedId) {
  // The transaction spans the whole test because insert and find_replay are called directly here,
  // without the put helper.
  sqlite::Transaction tx(db);
  int made = 0;
  const auto content = [&made](Row row) {
    // The row is copied into the returned function and the counter is shared by reference, so each
    // run of the function can be counted.
    return std::function<Row()>([&made, row] {
      ++made;
      return row;
    });
  };
  const Row row = ux_row(terminal_a, 0, "{}");
  EXPECT_FALSE(find_replay(db, ux_outbox, store_a, op1, content(row), refusals));
  EXPECT_EQ(made, 0);
  insert(db, ux_outbox, store_a, op1, row);
  EXPECT_TRUE(find_replay(db, ux_outbox, store_a, op1, content(row), refusals));
  EXPECT_EQ(refusal([&] {
              find_replay(db, ux_outbox, store_a, op1, content(ux_row(terminal_a, 0, R"({"a":1})")), refusals);
            }),
            refusals.reused);
  // Two calls met a queued id, the accepted repeat and the refused one, and each made the content
  // once. The first lookup found nothing and added none.
  EXPECT_EQ(made, 2);
  insert(db, card_settlement_outbox, store_a, op1, card_row("{}"));
  // Content made on demand is checked like content handed in: text that is no JSON from the caller
  // is a fault in the call, not a refusal about the stored row.
  EXPECT_THROW(find_replay(db, card_settlement_outbox, store_a, op1, content(card_row("{")), refusals),
               std::logic_error)
      << "queued, with content that is not JSON";
}

TEST_F(OutboxFile, CallsThatDoNotFitTheQueueAreFaults) {
  const Row row = ux_row(terminal_a, 0, "{}");
  // This has to run before the transaction below is opened, because a missing transaction is the
  // thing it checks.
  EXPECT_THROW(enqueue(db, ux_outbox, store_a, op1, row, refusals), std::logic_error) << "outside a transaction";
  sqlite::Transaction tx(db);
  // The word is a real state value, so the insert is turned down for naming the state column and
  // not for what it holds. A new row starts in the state its descriptor calls pending.
  const Field state{"state", Value(std::string("synced"))};
  Row unknown = row;
  unknown.push_back(state);
  EXPECT_THROW(insert(db, ux_outbox, store_a, op1, unknown), std::logic_error) << "the state is not the caller's";
  Row twice = row;
  // Position 3 is the document, so the row names that column twice with equal values. The repeat
  // is a fault even when the values agree.
  twice.push_back(row[3]);
  EXPECT_THROW(insert(db, ux_outbox, store_a, op1, twice), std::logic_error);
  // Rows of this table come from a trigger on local_sale_outbox, so there is no content to queue
  // or compare.
  EXPECT_THROW(enqueue(db, local_sale_sync_control, store_a, op1, {}, refusals), std::logic_error) << "no content";
  EXPECT_THROW(find_replay(db, ux_outbox, store_a, op1, {{"document", std::string("{}")}}, refusals), std::logic_error)
      << "content lacks columns";
  // Nothing is queued under this id in the card table, so content handed in directly is checked
  // even when there is no row to compare it with.
  EXPECT_THROW(find_replay(db, card_settlement_outbox, store_a, op1, card_row("{"), refusals), std::logic_error);
  EXPECT_THROW(claim(db, ux_outbox, store_a, op1, 1000), std::logic_error) << "no lease";
  EXPECT_THROW(reset_claimed(db, cash_operations), std::logic_error);
  // This queue is leased, so its outcome goes through finish with the claim that was handed out.
  // Letting an answer in without a claim would bypass the check for overtaken claims.
  EXPECT_THROW(record_answer(db, pdv_operations, store_a, op1, Outcome::sent, {}), std::logic_error);
  EXPECT_THROW(record_answer(db, patch30_outbox, store_a, op1, Outcome::sent, {}), std::logic_error);
  EXPECT_THROW(claim(db, pdv_operations, store_a, op1, -1), std::logic_error);
  // The read uses the same open transaction and would see a row written by a failed call, so zero
  // means that the calls threw before writing.
  EXPECT_EQ(queue_rows(db)["ux_outbox"], 0);
}

// ---- claims, across the leased queues ------------------------------------------------------------

struct ClaimCase {
  const char* label;
  const Queue* queue;
  // Adds a pending row of the store.
  std::function<void(sqlite::Connection&, const std::string& terminal, std::string_view store, std::string_view op,
                     std::string_view created_at)>
      add;
};

void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.label; }

void add_pdv(sqlite::Connection& db, const std::string& terminal, std::string_view store, std::string_view op,
             std::string_view created_at) {
  Row row = pdv_row(terminal, "{}");
  // Relies on created_at being the last field that pdv_row builds.
  row.back().value = std::string(created_at);
  // A savepoint opens a transaction in SQLite when none is running and nests when one is. The
  // helper therefore works in both situations, and the release stores the row in the first one.
  sqlite::Savepoint sp(db, "add_pdv");
  insert(db, pdv_operations, store, op, row);
  sp.release();
}

void add_local_sale(sqlite::Connection& db, const std::string& terminal, std::string_view store, std::string_view op,
                    std::string_view created_at) {
  // The sale is stored before its outbox row, which is the order a reference from the queue to the
  // sale needs.
  auto sale = db.prepare(
      "INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents,created_at) "
      "VALUES(?1,?2,?3,?4,100,?5)");
  sale.bind(1, store).bind(2, op).bind(3, terminal).bind(4, operator_id).bind(5, created_at).run();
  // The trigger on the outbox makes the control row.
  auto queued = db.prepare("INSERT INTO local_sale_outbox(establishment_id,operation_id,terminal_id) VALUES(?1,?2,?3)");
  queued.bind(1, store).bind(2, op).bind(3, terminal).run();
}

const ClaimCase claim_cases[] = {
    {"pdv_operations", &pdv_operations, add_pdv},
    {"local_sale_sync_control", &local_sale_sync_control, add_local_sale},
};

class Claims : public OutboxFile, public ::testing::WithParamInterface<ClaimCase> {
 protected:
  const Queue& q() const { return *GetParam().queue; }
  void add(std::string_view store, std::string_view op, std::string_view created_at = "2024-01-01T00:00:00.000Z") {
    GetParam().add(db, terminal(store), store, op, created_at);
  }
  // The readers below look at store A only, so rows of store B are checked through the column
  // helper with the store named.
  std::string get(std::string_view op, std::string_view name) { return column(db, q(), store_a, op, name); }
  std::string state(std::string_view op) { return get(op, q().state_column); }
  std::string lease(std::string_view op) { return get(op, q().lease_column); }
  // Writes a column directly, past the queue functions, to set up states a test needs. It selects
  // by id alone, so a test must not use one id in both stores.
  void set(std::string_view op, std::string_view name, std::string_view value) {
    auto stmt = db.prepare("UPDATE " + std::string(q().table) + " SET " + std::string(name) + "=?2 WHERE " +
                           std::string(q().operation_column) + "=?1");
    // The value is bound as text. SQLite turns a number such as "1001" into an integer when the
    // column is of integer type.
    stmt.bind(1, op).bind(2, value).run();
  }
  static std::int64_t now() { return clock::unix_seconds_now(); }
  // Holds the clock at second 1000 for the whole test unless the test moves it, which makes every
  // lease end predictable.
  clock::FixedTime time{1000};
};

TEST_P(Claims, AClaimLeasesTheRowFor120Seconds) {
  add(store_a, op1);
  set(op1, q().error_column, "uncertain_network");
  const auto counts = queue_rows(db);
  // The claim starts at second 1000 and the lease lasts 120 seconds, so both the returned claim
  // and the row have to show 1120.
  const auto c = claim(db, q(), store_a, op1, now());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->store, store_a);
  EXPECT_EQ(c->operation, op1);
  EXPECT_EQ(c->lease_until, 1120);
  EXPECT_EQ(state(op1), q().claimed);
  EXPECT_EQ(lease(op1), "1120");
  // A queue may have no column for claim ids, and its claims then carry an empty one. The other
  // optional columns below are skipped in the same way when their descriptor name is empty.
  if (q().claim_column.empty()) {
    EXPECT_EQ(c->claim_id, "");
  } else {
    // A claim id is 32 lowercase hexadecimal digits, and the same text is stored in the row so
    // that a later finish can be matched to it.
    EXPECT_EQ(c->claim_id.size(), 32u);
    EXPECT_EQ(c->claim_id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(get(op1, q().claim_column), c->claim_id);
  }
  if (!q().attempts_column.empty()) {
    EXPECT_EQ(get(op1, q().attempts_column), "1");
  }
  if (!q().attempt_time_column.empty()) {
    // Second 1000 is 16 minutes and 40 seconds after the epoch, written with milliseconds.
    EXPECT_EQ(get(op1, q().attempt_time_column), "1970-01-01T00:16:40.000Z");
  }
  // Queues differ here: some drop the previous error when a new attempt starts, others keep it
  // until an answer replaces it.
  EXPECT_EQ(get(op1, q().error_column), q().claim_clears_error ? "NULL" : "uncertain_network");
  EXPECT_EQ(queue_rows(db), counts);
}

TEST_P(Claims, ARunningLeaseKeepsTheRowAndAPassedOneLetsItBeClaimedAgain) {
  add(store_a, op1);
  const auto first = claim(db, q(), store_a, op1, now());
  ASSERT_TRUE(first);
  // These are the first and the last second in which the lease still runs. Both ways of claiming
  // have to respect it, by id and by order.
  for (std::int64_t t : {1000, 1119}) {
    time.set(t);
    EXPECT_FALSE(claim(db, q(), store_a, op1, now())) << t;
    EXPECT_FALSE(claim_next(db, q(), store_a, now())) << t;
  }
  EXPECT_EQ(lease(op1), "1120");
  time.set(1120);  // a lease that ends this second has passed
  const auto second = claim(db, q(), store_a, op1, now());
  ASSERT_TRUE(second);
  // The new lease counts from the second claim: 1120 plus 120 is 1240.
  EXPECT_EQ(second->lease_until, 1240);
  if (!q().claim_column.empty()) {
    EXPECT_NE(second->claim_id, first->claim_id);
  }
  if (!q().attempts_column.empty()) {
    EXPECT_EQ(get(op1, q().attempts_column), "2");
  }

  // The overtaken claim can no longer record anything.
  const std::string before = dump(db, q().table);
  // The row is claimed at this moment, but by the second claim. Where no claim id exists, the
  // lease ends 1120 and 1240 are what tells the two apart. Accepting the late answer would
  // overwrite the work of the newer sender.
  EXPECT_FALSE(finish(db, q(), *first, Outcome::sent, std::string("late")));
  EXPECT_FALSE(release(db, q(), *first));
  EXPECT_EQ(dump(db, q().table), before);
  // The refused late calls must not have ended the current claim, so its own answer still counts.
  EXPECT_TRUE(finish(db, q(), *second, Outcome::sent, std::nullopt));
  EXPECT_EQ(state(op1), q().sent);
}

TEST_P(Claims, OnlyDueRowsOfTheStoreAreClaimed) {
  add(store_a, op1);
  EXPECT_FALSE(claim(db, q(), store_b, op1, now())) << "the row is another store's";
  // In each of these states the row has been answered, so an ordinary claim must leave it alone
  // although no lease is running.
  for (std::string_view s : {q().sent, q().error, q().conflict}) {
    set(op1, q().state_column, s);
    EXPECT_FALSE(claim(db, q(), store_a, op1, now())) << s;
  }
  // An operator may send a refused row again; a sent one never.
  for (std::string_view s : {q().error, q().conflict}) {
    set(op1, q().state_column, s);
    const auto again = claim(db, q(), store_a, op1, now(), ClaimFrom::due_or_refused);
    ASSERT_TRUE(again) << s;
    // Finishing ends the claim and clears its lease, so the next round starts from a refused row
    // that nobody holds.
    EXPECT_TRUE(finish(db, q(), *again, Outcome::error, std::string("x")));
  }
  set(op1, q().state_column, q().sent);
  EXPECT_FALSE(claim(db, q(), store_a, op1, now(), ClaimFrom::due_or_refused));
  // A pending row waiting for its retry time is not due yet.
  set(op1, q().state_column, q().pending);
  set(op1, q().lease_column, "1001");
  // The lease column doubles as the retry time of a pending row. With 1001 in it the row is not
  // due at second 1000 and is due once the clock reads 1001.
  EXPECT_FALSE(claim(db, q(), store_a, op1, now()));
  time.set(1001);
  EXPECT_TRUE(claim(db, q(), store_a, op1, now()));
  EXPECT_FALSE(claim(db, q(), store_a, "aaaaaaaa-0000-4000-8000-00000000ffff", now())) << "no such row";
}

struct FinishCase {
  Outcome outcome;
  std::optional<std::string> code;
  std::int64_t retry_at;
  // A pointer to a member names the expected state by its role, since each queue has its own word
  // for it. The test reads the word from the descriptor of the queue under test.
  std::string_view Queue::*state;
  const char* lease;
};

TEST_P(Claims, FinishRecordsTheOutcomeAndFreesTheRow) {
  // Only a retry leaves a time behind: 1015 is stored as the moment the row is due again, and 0
  // makes it due at once. The answers that end the row reset the lease to 0.
  const FinishCase cases[] = {
      {Outcome::sent, std::nullopt, 0, &Queue::sent, "0"},
      {Outcome::sent, std::string("ok_code"), 0, &Queue::sent, "0"},
      {Outcome::error, std::string("invalid_payload"), 0, &Queue::error, "0"},
      {Outcome::conflict, std::string("stock_conflict"), 0, &Queue::conflict, "0"},
      {Outcome::retry, std::string("uncertain_network"), 1015, &Queue::pending, "1015"},
      {Outcome::retry, std::nullopt, 0, &Queue::pending, "0"},
  };
  int n = 0;
  for (const auto& fc : cases) {
    // One digit completes the last group of the id, so this form holds for up to ten cases.
    const std::string op = "aaaaaaaa-0000-4000-8000-00000000000" + std::to_string(n++);
    add(store_a, op);
    const auto c = claim(db, q(), store_a, op, now());
    ASSERT_TRUE(c);
    const auto counts = queue_rows(db);
    EXPECT_TRUE(finish(db, q(), *c, fc.outcome, fc.code, fc.retry_at));
    EXPECT_EQ(state(op), q().*fc.state);
    EXPECT_EQ(lease(op), fc.lease);
    // The code of the answer replaces what was there, and an answer without a code leaves NULL.
    EXPECT_EQ(get(op, q().error_column), fc.code.value_or("NULL"));
    if (!q().claim_column.empty()) {
      EXPECT_EQ(get(op, q().claim_column), "NULL");
    }
    if (!q().attempts_column.empty()) {
      EXPECT_EQ(get(op, q().attempts_column), "1") << "claims are counted, answers not";
    }
    EXPECT_EQ(queue_rows(db), counts);
    // A finished claim cannot be used twice, so a repeated answer cannot turn a sent row into a
    // conflict.
    EXPECT_FALSE(finish(db, q(), *c, Outcome::conflict, std::string("twice"))) << "the claim has ended";
    EXPECT_EQ(state(op), q().*fc.state);
  }
}

TEST_P(Claims, ReleaseGivesTheRowBackDueAtOnceKeepingItsError) {
  add(store_a, op1);
  set(op1, q().error_column, "uncertain_network");
  const auto c = claim(db, q(), store_a, op1, now());
  ASSERT_TRUE(c);
  // Where claiming drops the error, it is put back by hand. The check below then shows what
  // release does to it and not what claim did.
  if (q().claim_clears_error) set(op1, q().error_column, "uncertain_network");
  EXPECT_TRUE(release(db, q(), *c));
  EXPECT_EQ(state(op1), q().pending);
  EXPECT_EQ(lease(op1), "0");
  EXPECT_EQ(get(op1, q().error_column), "uncertain_network");
  // Release stores 0 as the lease, so the clock does not have to move before the next claim.
  EXPECT_TRUE(claim(db, q(), store_a, op1, now())) << "due again in the same second";
}

TEST_P(Claims, ResetAtStartFreesEveryClaimedRowOfTheFile) {
  const std::string a2 = "aaaaaaaa-0000-4000-8000-000000000002";
  const std::string a3 = "aaaaaaaa-0000-4000-8000-000000000003";
  add(store_a, op1);
  add(store_a, a2);
  const std::string b1 = "aaaaaaaa-0000-4000-8000-0000000000b1";
  add(store_a, a3);
  add(store_b, b1);
  ASSERT_TRUE(claim(db, q(), store_a, op1, now()));
  ASSERT_TRUE(claim(db, q(), store_b, b1, now()));
  const auto in_flight = claim(db, q(), store_a, a2, now());
  ASSERT_TRUE(in_flight);
  // This row is claimed and answered, so it is no longer in flight when the reset runs and must
  // keep its error. The claim is read without a check because the row was just added and is due.
  ASSERT_TRUE(finish(db, q(), *claim(db, q(), store_a, a3, now()), Outcome::error, std::string("x")));
  const std::string attempts_before = q().attempts_column.empty() ? "" : get(op1, q().attempts_column);
  const auto counts = queue_rows(db);

  // The three are op1 and a2 of store A and b1 of store B. The reset looks at the whole file and
  // not at one store.
  EXPECT_EQ(reset_claimed(db, q()), 3);
  for (const std::string& op : {std::string(op1), a2}) {
    EXPECT_EQ(state(op), q().pending);
    EXPECT_EQ(lease(op), "0");
    if (!q().claim_column.empty()) {
      EXPECT_EQ(get(op, q().claim_column), "NULL");
    }
    if (!q().attempt_time_column.empty()) {
      // The time of the attempt stays, as does the count below: the attempt did happen, even
      // though its outcome is unknown.
      EXPECT_EQ(get(op, q().attempt_time_column), "1970-01-01T00:16:40.000Z");
    }
  }
  if (!q().attempts_column.empty()) {
    EXPECT_EQ(get(op1, q().attempts_column), attempts_before);
  }
  EXPECT_EQ(column(db, q(), store_b, b1, q().state_column), q().pending);
  EXPECT_EQ(state(a3), q().error);
  EXPECT_EQ(get(a3, q().error_column), "x");
  EXPECT_EQ(queue_rows(db), counts);
  // A claim made before the start is over.
  EXPECT_FALSE(finish(db, q(), *in_flight, Outcome::sent, std::nullopt));
  EXPECT_EQ(state(a2), q().pending);
  EXPECT_EQ(reset_claimed(db, q()), 0);
}

TEST_P(Claims, ClaimNextTakesTheOldestDueRowOfTheStore) {
  // Queue order: created_at then id for PDV operations, id for local sales.
  const std::string b = "aaaaaaaa-0000-4000-8000-00000000000b";
  const std::string c = "aaaaaaaa-0000-4000-8000-00000000000c";
  const std::string d = "aaaaaaaa-0000-4000-8000-00000000000d";
  // Rows are added in the order d, c, b, which is neither of the two expected orders, so reading
  // in insertion order would fail. Rows b and c share a creation time to bring the tiebreak by id
  // into play.
  add(store_a, d, "2024-01-01T00:00:00.000Z");
  add(store_a, c, "2024-01-02T00:00:00.000Z");
  add(store_a, b, "2024-01-02T00:00:00.000Z");
  // This row is older than all others but belongs to the other store, so it must still be pending
  // at the end.
  add(store_b, op1, "2023-01-01T00:00:00.000Z");
  const std::vector<std::string> expected =
      q().claim_order == "created_at" ? std::vector<std::string>{d, b, c} : std::vector<std::string>{b, c, d};
  std::vector<std::string> got;
  // The clock stands still, so a claimed row stays leased until 1120 and cannot come back. The
  // loop ends when no due row is left.
  while (auto next = claim_next(db, q(), store_a, now())) {
    EXPECT_EQ(state(next->operation), q().claimed);
    EXPECT_EQ(next->lease_until, 1120);
    if (!q().claim_column.empty()) {
      EXPECT_EQ(get(next->operation, q().claim_column), next->claim_id);
    }
    got.push_back(next->operation);
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(column(db, q(), store_b, op1, q().state_column), q().pending);
}

// Two connections to one file claim the same rows at the same second: each row has one winner.
TEST_P(Claims, OfClaimersRacingForARowOnlyOneWins) {
  constexpr int rows = 12;
  std::vector<std::string> ops;
  for (int i = 0; i < rows; ++i) {
    // Adding 10 keeps the suffix at two digits, from 10 to 21, so all ids have the same length.
    ops.push_back("bbbbbbbb-0000-4000-8000-0000000000" + std::to_string(10 + i));
    add(store_a, ops.back());
  }
  const Queue& queue = q();
  constexpr int claimers = 4;
  std::mutex mutex;
  std::map<std::string, int> wins;
  // Opening a connection takes time, so each thread waits here until all four are ready. Without
  // it the first thread could claim every row before the others start.
  std::latch start(claimers);
  std::vector<std::thread> threads;
  for (int t = 0; t < claimers; ++t) {
    // The loop variable is copied because it changes while the threads run. Everything else is
    // shared by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      // Each thread opens a connection of its own, so the contest is settled by the file and not
      // by a shared connection.
      auto own = local_store::open_local_store(path);
      start.arrive_and_wait();
      for (const auto& op : ops) {
        // Half of them name the row, the others take whatever is oldest.
        if (t % 2 == 0) {
          if (claim(own, queue, store_a, op, 1000)) {
            std::lock_guard lock(mutex);
            ++wins[op];
          }
        } else if (auto c = claim_next(own, queue, store_a, 1000)) {
          // Both kinds of claimers write to one map, so each count is made under the lock. The
          // claim itself stays outside it, or the threads would take turns and not race.
          std::lock_guard lock(mutex);
          ++wins[c->operation];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // The two threads that claim by name try every row, so each of the 12 must have a winner. The
  // counts below then show that none had two.
  ASSERT_EQ(wins.size(), static_cast<std::size_t>(rows));
  for (const auto& [op, count] : wins) EXPECT_EQ(count, 1) << op;
}

INSTANTIATE_TEST_SUITE_P(Queues, Claims, ::testing::ValuesIn(claim_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// Local sales an administrator excluded, or held for review, stay out of every claim; excluded
// ones also stay as they are at start.
TEST_F(OutboxFile, ExcludedAndReviewedSalesAreNeverClaimed) {
  const std::string excluded = "aaaaaaaa-0000-4000-8000-0000000000e1";
  const std::string review = "aaaaaaaa-0000-4000-8000-0000000000e2";
  add_local_sale(db, terminal_a, store_a, excluded, "2024-01-01T00:00:00.000Z");
  add_local_sale(db, terminal_a, store_a, review, "2024-01-01T00:00:00.000Z");
  db.prepare("UPDATE local_sale_sync_control SET excluded=1 WHERE operation_id=?1").bind(1, excluded).run();
  db.prepare("UPDATE local_sale_sync_control SET requires_review=1,display_state='conflict' WHERE operation_id=?1")
      .bind(1, review)
      .run();
  // The wider claim mode is used on purpose: even a request to send refused rows again must not
  // reach these two.
  for (const auto& op : {excluded, review}) {
    EXPECT_FALSE(claim(db, local_sale_sync_control, store_a, op, 1000, ClaimFrom::due_or_refused)) << op;
  }
  EXPECT_FALSE(claim_next(db, local_sale_sync_control, store_a, 1000));
  // Both rows are put in flight by hand, since no claim would take them. The reset then frees one:
  // the reviewed row becomes pending, and the excluded one keeps its state and its claim id.
  db.exec("UPDATE local_sale_sync_control SET display_state='syncing',lease_until=1120,claim_id='c'");
  EXPECT_EQ(reset_claimed(db, local_sale_sync_control), 1);
  EXPECT_EQ(column(db, local_sale_sync_control, store_a, excluded, "display_state"), "syncing");
  EXPECT_EQ(column(db, local_sale_sync_control, store_a, excluded, "claim_id"), "c");
  EXPECT_EQ(column(db, local_sale_sync_control, store_a, review, "display_state"), "pending");
}

// ---- answers to queues without a lease -----------------------------------------------------------

class Answers : public Enqueue {};

// Reuses the rows and the put helper of the enqueue cases, limited to queues that store an error
// and have no lease.
TEST_P(Answers, AnAnswerMovesAPendingRowOnceAndAnythingLaterChangesNothing) {
  struct Step {
    Outcome outcome;
    std::optional<std::string> code;
    std::string_view Queue::*state;
  };
  const Step steps[] = {
      {Outcome::sent, std::string("ok"), &Queue::sent},
      {Outcome::sent, std::nullopt, &Queue::sent},
      {Outcome::error, std::string("invalid_payload"), &Queue::error},
      {Outcome::conflict, std::string("revision_conflict"), &Queue::conflict},
      {Outcome::retry, std::string("operational_blocked_permission"), &Queue::pending},
  };
  int n = 0;
  for (const auto& s : steps) {
    const std::string op = "cccccccc-0000-4000-8000-00000000000" + std::to_string(n++);
    put(store_a, op, first(store_a, op));
    const auto counts = queue_rows(db);
    EXPECT_TRUE(record_answer(db, q(), store_a, op, s.outcome, s.code));
    EXPECT_EQ(column(db, q(), store_a, op, q().state_column), q().*s.state);
    EXPECT_EQ(column(db, q(), store_a, op, q().error_column), s.code.value_or("NULL"));
    // Tried with the right id but the other store, and before the later checks, so the state left
    // by the first answer is not affected.
    EXPECT_FALSE(record_answer(db, q(), store_b, op, Outcome::error, std::string("other store")));
    // A retry leaves the row pending, so a later answer would still be accepted. The check that
    // nothing changes applies to the answers that end the row.
    if (s.outcome != Outcome::retry) {
      const std::string before = dump(db, q().table);
      EXPECT_FALSE(record_answer(db, q(), store_a, op, Outcome::conflict, std::string("late")));
      EXPECT_FALSE(record_answer(db, q(), store_a, op, Outcome::retry, std::nullopt));
      EXPECT_EQ(dump(db, q().table), before);
    }
    EXPECT_EQ(queue_rows(db), counts);
  }
}

std::vector<EnqueueCase> answered_cases() {
  std::vector<EnqueueCase> out;
  for (const auto& c : enqueue_cases) {
    // Leased queues are answered through finish, and a queue without an error column has nowhere
    // to keep the code this test reads back, so both kinds are left out.
    if (!c.queue->error_column.empty() && c.queue->lease_column.empty()) out.push_back(c);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Queues, Answers, ::testing::ValuesIn(answered_cases()),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- the descriptors against the schema ----------------------------------------------------------

// Every column a descriptor names exists in its table, and every state value is one the table's
// CHECK admits, so no operation can fail on a name at run time.
TEST_F(OutboxFile, EveryDescriptorNamesColumnsAndStatesOfItsTable) {
  for (const Queue* q : all_queues) {
    std::set<std::string> columns;
    auto info = db.prepare("SELECT name FROM pragma_table_info(?1)");
    info.bind(1, q->table);
    while (info.step()) columns.insert(info.column_text(0));
    ASSERT_FALSE(columns.empty()) << q->table;
    // An empty name means that the queue has no such column, and the loop below passes over it. A
    // new column member of the descriptor has to be added to this list to be checked.
    std::vector<std::string_view> named{
        q->store_column,  q->operation_column, q->store_sequence_column, q->state_column,        q->error_column,
        q->lease_column,  q->claim_column,     q->attempts_column,       q->attempt_time_column, q->excluded_column,
        q->review_column, q->claim_order,      q->claim_tiebreak};
    named.insert(named.end(), q->columns.begin(), q->columns.end());
    for (const auto& c : q->content) {
      named.push_back(c.name);
      // A compared column that insert never writes could not match the content handed in, and a
      // true repeat would then be refused.
      EXPECT_TRUE(std::find(q->columns.begin(), q->columns.end(), c.name) != q->columns.end())
          << q->table << "." << c.name << " is compared but not written";
    }
    for (std::string_view n : named) {
      if (!n.empty()) {
        EXPECT_TRUE(columns.count(std::string(n))) << q->table << "." << n;
      }
    }
    auto create = db.prepare("SELECT sql FROM sqlite_master WHERE type='table' AND name=?1");
    create.bind(1, q->table);
    ASSERT_TRUE(create.step());
    const std::string sql = create.column_text(0);
    for (std::string_view s : {q->pending, q->claimed, q->sent, q->error, q->conflict}) {
      if (!s.empty()) {
        // Looks for the word in single quotes in the stored CREATE TABLE text, so "sent" is not
        // found inside a longer word. States that a queue does not have are empty and are passed
        // over.
        EXPECT_NE(sql.find("'" + std::string(s) + "'"), std::string::npos) << q->table << " " << s;
      }
    }
  }
}

}  // namespace
}  // namespace vexul::outbox
