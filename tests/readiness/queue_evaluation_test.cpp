// The readiness report and its confirmations on a real store file: the findings of the nine queues,
// the sales under review and the open cash sessions, in their order and with their codes; the
// support and A4 rows that may stay unsent; the refusals of a store or device that do not fit; and
// the confirmations on the digest that was shown.

#include "readiness/primary_choice.h"
#include "support/text.h"

#include "readiness/readiness_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>

namespace vexul::queue_evaluation_test {
namespace {

using nlohmann::json;
using namespace primary_choice;
using testing::nth_id;
using testing::operator_1;
using testing::store_a;

// Returns the text of the Failure that `work` throws, or an empty string when it returns normally,
// so comparing the result with a code also fails if nothing was thrown. Exceptions of other types
// are not caught here and fail the test by themselves.
std::string failure_of(const std::function<void()>& work) {
  try {
    work();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

// Each test writes queue rows through `put` or `support_row` and then compares a freshly built
// report with strings made by `item`. The database, the terminal id and the legacy path come from
// the base fixture.
class QueueEvaluation : public testing::ReadinessFixture {
 protected:
  void SetUp() override {
    ReadinessFixture::SetUp();
    // Rows written straight into the file, as the queues would hold them, without the records
    // behind them.
    db.exec("PRAGMA foreign_keys=OFF");
  }

  // Inserts a row of `table` with these columns; every other required column takes a plain value
  // of its declared type ('{}' for a JSON document).
  void put(const std::string& table, const json& columns) {
    json row = columns;
    // The row belongs to store_a unless the caller names another store. This also means the row is
    // never empty, so the column list built below always has at least one name.
    row["establishment_id"] = row.value("establishment_id", std::string(store_a));
    auto info = db.prepare("SELECT name,type,\"notnull\",dflt_value IS NOT NULL FROM pragma_table_info(?1)");
    info.bind(1, table);
    while (info.step()) {
      const std::string name = info.column_text(0);
      // Only a column that is required, has no default and was not given gets a filler. An omitted
      // `state` with a declared default therefore takes that default, and an omitted nullable
      // column stays NULL. A column passed as an explicit null counts as given and is bound as
      // NULL.
      if (row.contains(name) || info.column_int64(2) == 0 || info.column_int64(3) != 0) continue;
      const std::string type = info.column_text(1);
      if (type == "INTEGER") row[name] = 0;
      else if (name == "event" || name == "intent" || name == "document" || name.ends_with("_document"))
        row[name] = "{}";
      else row[name] = "";
    }
    // Names and marks come from the same sorted JSON object that the binding loop walks later, so
    // the nth mark receives the nth name's value. Columns a and b give "a,b" and "?,?". Table and
    // column names are joined into the SQL text, so they must be plain identifiers; only the
    // values are bound.
    std::string names, marks;
    for (const auto& [name, value] : row.items()) {
      names += (names.empty() ? "" : ",") + name;
      marks += marks.empty() ? "?" : ",?";
    }
    // OR REPLACE: a sale's outbox row brings its sync control row with it.
    auto insert = db.prepare("INSERT OR REPLACE INTO " + table + "(" + names + ") VALUES(" + marks + ")");
    int index = 1;
    for (const auto& [name, value] : row.items()) {
      // Anything that is neither null nor an integer must be a JSON string, because
      // `get<std::string>` throws on objects, booleans and fractions. That is why the tests pass
      // documents already dumped to text.
      if (value.is_null()) insert.bind(index++, nullptr);
      else if (value.is_number_integer()) insert.bind(index++, value.get<std::int64_t>());
      else insert.bind(index++, value.get<std::string>());
    }
    insert.run();
  }

  // Unedited, this is a row the report lists as a warning: a message of this terminal whose
  // document key equals its operation. `update` replaces whole top-level members, so an edited
  // intent has to be given complete, not just the part that differs.
  void support_row(const std::string& operation, const json& edits = json::object()) {
    json row = {{"operation", operation},
                {"operator_id", operator_1},
                {"terminal_id", terminal},
                {"scope", "support_message"},
                {"document_key", operation},
                {"intent", json{{"action", "message"}, {"text", "Olá"}, {"ticket", nth_id("eeeeeeee", 1)}}.dump()}};
    row.update(edits);
    put("patch30_outbox", row);
  }

  // Each call builds a new report, so a test may change rows between two calls and see the effect
  // at once.
  std::vector<std::string> blockers() { return items(build_readiness_report(db, store_a).blockers); }
  std::vector<std::string> warnings() { return items(build_readiness_report(db, store_a).warnings); }
};

// Counts pieces, not bytes: 10000 times "é" is 10000 characters but 20000 bytes in UTF-8, which
// lets a test tell a character limit from a byte limit.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Must produce the same "queue/operation/code" form that the fixture's `items` gives for a
// finding, since the two are compared as plain strings.
std::string item(const std::string& queue, const std::string& operation, std::string_view code) {
  return queue + "/" + operation + "/" + std::string(code);
}

TEST_F(QueueEvaluation, FindingsComeQueueByQueueThenSaleReviewsThenCashSessions) {
  const auto empty = build_readiness_report(db, store_a);
  // The exact text also fixes the member order, which is alphabetical, and shows that a store
  // without findings still carries a digest.
  EXPECT_EQ(to_json(empty).dump(), R"({"blockers":[],"identity_reviewable":[],"schema":1,"snapshot_hash":")" +
                                       empty.snapshot_hash + R"(","terminal_id":")" + terminal + R"(","warnings":[]})");

  const auto sale = nth_id("5a1e0000", 1);
  const auto op = [](int n) { return nth_id("0e000000", n); };
  // Ids are written out of order; the report lists them ascending within their queue.
  put("pdv_operations", {{"operation_id", op(9)}, {"state", "error"}});
  // Error, conflict and syncing all block with the same code; the synced row below is the only one
  // of the four that leaves no finding.
  put("pdv_operations", {{"operation_id", op(3)}, {"state", "conflict"}});
  put("pdv_operations", {{"operation_id", op(5)}, {"state", "syncing"}});
  put("pdv_operations", {{"operation_id", op(4)}, {"state", "synced"}});
  put("local_sale_outbox", {{"operation_id", sale}, {"state", "pending"}});
  // Written after the outbox row, so that these values replace the control row that insert brought
  // along. The sale then appears twice in the report: once as an unsent row and once as a sale to
  // review.
  put("local_sale_sync_control", {{"operation_id", sale}, {"display_state", "pending"}});
  put("local_sale_outbox", {{"operation_id", op(20)}, {"state", "synced"}});
  // A sale already synced still blocks when its review flag is set, but only through its control
  // row. The next sale, synced and without the flag, yields nothing.
  put("local_sale_sync_control", {{"operation_id", op(20)}, {"display_state", "synced"}, {"requires_review", 1}});
  put("local_sale_outbox", {{"operation_id", op(21)}, {"state", "synced"}});
  put("local_sale_sync_control", {{"operation_id", op(21)}, {"display_state", "synced"}});
  put("operational_outbox", {{"operation", op(6)}, {"state", "conflict"}});
  put("card_settlement_outbox", {{"operation", op(7)}, {"state", "sending"}});
  // A confirmed settlement is finished, as a synced row is in the other queues, and must not
  // appear below.
  put("card_settlement_outbox", {{"operation", op(8)}, {"state", "confirmed"}});
  // No state is given here or in the finance and product rows that follow, so the blockers
  // expected for them rest on what the schema or `put` fills in.
  put("cash_operations", {{"operation_id", op(10)}});
  put("finance_outbox", {{"operation", op(11)}, {"sequence", 1}});
  put("product_admin_outbox", {{"operation", op(12)}});
  put("cash_sessions", {{"id", op(13)}, {"status", "review"}});
  put("cash_sessions", {{"id", op(14)}, {"status", "closed"}});

  // Comparing vectors checks the order too. Operations 9, 3 and 5 come back as 3, 5, 9, while
  // operation 6 follows 10 and 11 because the queue's place counts before the id. The operational
  // conflict has a code of its own.
  EXPECT_EQ(blockers(), (std::vector<std::string>{
                            item("local_sale_outbox", sale, pending_or_unproven),
                            item("pdv_operations", op(3), pending_or_unproven),
                            item("pdv_operations", op(5), pending_or_unproven),
                            item("pdv_operations", op(9), pending_or_unproven),
                            item("cash_operations", op(10), pending_or_unproven),
                            item("finance_outbox", op(11), pending_or_unproven),
                            item("operational_outbox", op(6), protected_or_unverified),
                            item("product_admin_outbox", op(12), pending_or_unproven),
                            item("card_settlement_outbox", op(7), pending_or_unproven),
                            item("local_sale_sync_control", sale, sale_review_required),
                            item("local_sale_sync_control", op(20), sale_review_required),
                            item("cash_sessions", op(13), cash_open_or_review),
                        }));
}

TEST_F(QueueEvaluation, SupportMessagesAndA4MarginsOfThisTerminalMayStayUnsent) {
  struct Case {
    const char* name;
    json edits;
    bool warning;
  };
  const std::string ticket = nth_id("eeeeeeee", 1);
  // Each case changes one member of the accepted row. The limit counts characters: the 10000
  // accepted ones take 20000 bytes, while 10001 single-byte letters are refused.
  const Case cases[] = {
      {"a pending message", json::object(), true},
      {"a reopening", {{"intent", json{{"action", "reopen"}, {"text", ""}, {"ticket", ticket}}.dump()}}, true},
      {"a text of 10000 characters",
       {{"intent", json{{"action", "message"}, {"text", repeat("é", 10000)}, {"ticket", ticket}}.dump()}},
       true},
      {"a text of 10001 characters",
       {{"intent", json{{"action", "message"}, {"text", std::string(10001, 'a')}, {"ticket", ticket}}.dump()}},
       false},
      {"a closing", {{"intent", json{{"action", "close"}, {"text", ""}, {"ticket", ticket}}.dump()}}, false},
      {"an upper-case ticket",
       {{"intent",
         json{{"action", "message"}, {"text", ""}, {"ticket", "EEEEEEEE-0000-4000-8000-000000000001"}}.dump()}},
       false},
      {"a fourth member",
       {{"intent", json{{"action", "message"}, {"text", ""}, {"ticket", ticket}, {"x", 1}}.dump()}},
       false},
      {"another terminal", {{"terminal_id", nth_id("77777777", 1)}}, false},
      {"a sending row", {{"state", "sending"}}, false},
      {"a server receipt", {{"server_receipt", "{}"}}, false},
      {"another document key", {{"document_key", nth_id("eeeeeeee", 2)}}, false},
      {"a profile row", {{"scope", "store_profile"}}, false},
  };
  for (const auto& c : cases) {
    // Leaves the case's own row as the only one, so the counts below speak of it alone.
    db.exec("DELETE FROM patch30_outbox");
    const auto operation = nth_id("51000000", 1);
    support_row(operation, c.edits);
    EXPECT_EQ(warnings(), c.warning
                              ? std::vector<std::string>{item("patch30_outbox", operation, unsent_support_message)}
                              : std::vector<std::string>{})
        << c.name;
    // A row that may not stay unsent is not dropped from the report: it moves from the warnings to
    // exactly one blocker.
    EXPECT_EQ(blockers().size(), c.warning ? 0u : 1u) << c.name;
  }

  // A pending A4 margin of this terminal never travels.
  db.exec("DELETE FROM patch30_outbox");
  const auto a4 = nth_id("a4000000", 1);
  // This scope uses a fixed document key in place of the operation id.
  support_row(a4, {{"scope", "a4"}, {"document_key", "a4"}, {"intent", "{\"margin\":12}"}});
  EXPECT_EQ(warnings(), (std::vector<std::string>{item("patch30_outbox", a4, local_only_a4)}));
  db.exec("UPDATE patch30_outbox SET terminal_id='" + nth_id("77777777", 1) + "'");
  // The same row, now under another terminal's id, turns from a warning into a blocker.
  EXPECT_EQ(blockers(), (std::vector<std::string>{item("patch30_outbox", a4, pending_or_unproven)}));

  // Any row judged with an intent that is no JSON value ends the evaluation.
  db.exec("PRAGMA ignore_check_constraints=ON");
  db.exec("UPDATE patch30_outbox SET intent='{' , scope='store_profile'");
  // The row still bears the other terminal's id, and its scope is no longer one that can be
  // excused. The evaluation fails all the same, so neither of the two spares an intent from being
  // parsed.
  EXPECT_EQ(failure_of([&] { build_readiness_report(db, store_a); }), invalid_document);
}

TEST_F(QueueEvaluation, ARefusedCommentThatStillResolvesHereMayStayUnsent) {
  const auto customer = nth_id("c0000000", 1);
  const auto quote = nth_id("d0000000", 1);
  // The key names both the customer and the quote. The two inserts below provide them, and the
  // quote's document points back to the same customer.
  const std::string key = "operation_note:" + customer + ":quote:" + quote;
  run("INSERT INTO ux_customers(establishment_id,id,name) VALUES(?1,?2,'ANA')", store_a, customer);
  run("INSERT INTO pdv_heads(establishment_id,entity_kind,entity_id,revision,document) VALUES(?1,'quote',?2,1,?3)",
      store_a, quote, json{{"customer_id", customer}, {"items", json::array()}, {"payments", json::array()}}.dump());
  struct Case {
    const char* name;
    json edits;
    bool warning;
  };
  // The excuse needs state, error text, key and document together. The error is compared exactly,
  // so "invalid_key" with a trailing space does not count, and the document may hold the text
  // member alone. As with messages, the limit is in characters: 4000 pass even at 8000 bytes.
  const Case cases[] = {
      {"a comment refused for its key", json::object(), true},
      {"a text of 4000 characters", {{"document", json{{"text", repeat("é", 4000)}}.dump()}}, true},
      {"a text of 4001 characters", {{"document", json{{"text", std::string(4001, 'a')}}.dump()}}, false},
      {"a second member", {{"document", json{{"text", ""}, {"x", 1}}.dump()}}, false},
      {"a text that is a number", {{"document", json{{"text", 5}}.dump()}}, false},
      {"in conflict", {{"state", "conflict"}}, false},
      {"no error", {{"last_error", nullptr}}, false},
      {"another error", {{"last_error", "invalid_key "}}, false},
      {"a key without its link", {{"pref_key", "operation_note:"}}, false},
      {"a comment of a customer not here",
       {{"pref_key", "operation_note:" + nth_id("c0000000", 2) + ":quote:" + quote}},
       false},
      {"a pending row that is no JSON", {{"state", "pending"}, {"document", "{"}}, false},
  };
  // Lets the last case store "{" as its document even where a CHECK constraint would refuse it.
  db.exec("PRAGMA ignore_check_constraints=ON");
  for (const auto& c : cases) {
    db.exec("DELETE FROM ux_outbox");
    const auto operation = nth_id("00000e00", 1);
    json row = {{"operation", operation},
                {"operator", operator_1},
                {"pref_key", key},
                {"state", "error"},
                {"last_error", "invalid_key"},
                {"expected_revision", 0},
                {"document", json{{"text", "Entregar à tarde"}}.dump()}};
    row.update(c.edits);
    put("ux_outbox", row);
    EXPECT_EQ(warnings(), c.warning ? std::vector<std::string>{item("ux_outbox", operation, unsent_text_note)}
                                    : std::vector<std::string>{})
        << c.name;
  }
  // The same document on a row that is otherwise a refused comment ends the evaluation.
  db.exec("UPDATE ux_outbox SET state='error'");
  // The row is the one left by the last case. While it was pending, its broken document raised
  // nothing; in the error state it meets the other conditions, so the document gets parsed and the
  // failure surfaces.
  EXPECT_EQ(failure_of([&] { build_readiness_report(db, store_a); }), invalid_document);
}

TEST_F(QueueEvaluation, AStoreOrDeviceThatDoesNotFitIsRefused) {
  // Upper case, braces and missing hyphens are each refused as a malformed store id. They are not
  // normalised first.
  for (const std::string& store : {std::string("0F5C7A52-9A43-4C1E-8F5E-0C6D2B1A9E01"),
                                   "{" + std::string(store_a) + "}", std::string("0f5c7a529a434c1e8f5e0c6d2b1a9e01")}) {
    EXPECT_EQ(failure_of([&] { build_readiness_report(db, store); }), store_invalid) << store;
  }
  // This id is well formed, so it passes the check of its form and fails with a different code.
  EXPECT_EQ(failure_of([&] { build_readiness_report(db, testing::store_b); }), proof_unavailable) << "no binding";

  // The cast to unsigned char is needed because `std::toupper` is undefined for negative values.
  std::string upper = terminal;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  db.exec("PRAGMA ignore_check_constraints=ON");
  // Only the binding changes at first, so it differs from the installation's id in letter case.
  // The second update makes both equal again and the report is still refused: matching is not
  // enough, the id must also be in canonical form.
  db.prepare("UPDATE terminal_bindings SET terminal_id=?1").bind_all(upper).run();
  EXPECT_EQ(failure_of([&] { build_readiness_report(db, store_a); }), device_mismatch) << "one differing character";
  db.prepare("UPDATE installation_identity SET installation_id=?1").bind_all(upper).run();
  EXPECT_EQ(failure_of([&] { build_readiness_report(db, store_a); }), device_mismatch) << "both in upper case";
  // The refusals above must not leave a transaction open on the shared connection.
  EXPECT_FALSE(db.in_transaction());
}

TEST_F(QueueEvaluation, AConfirmationHoldsOnlyForTheStateThatWasShown) {
  // One character short, one too long, one upper-case letter, and letters outside the hexadecimal
  // range.
  for (const std::string& digest :
       {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "A", std::string(64, 'g')}) {
    db.exec("BEGIN IMMEDIATE");  // a read would fail inside it
    // Getting this code while a transaction is already open shows that the digest's form is
    // checked before the state is read.
    EXPECT_EQ(failure_of([&] { confirm_readiness(db, store_a, digest); }), hash_required) << digest;
    // Without this the next round's BEGIN would fail, as SQLite does not nest transactions.
    db.exec("ROLLBACK");
  }

  put("ux_preferences", {{"pref_key", "settings"}, {"revision", 1}, {"document", "{\"a\":1}"}});
  support_row(nth_id("51000000", 1));
  const auto shown = build_readiness_report(db, store_a);
  const auto confirmed = confirm_readiness(db, store_a, shown.snapshot_hash);
  EXPECT_EQ(items(confirmed.warnings), items(shown.warnings)) << "warnings do not block";

  // A preference's text is part of the state.
  db.exec("UPDATE ux_preferences SET document='{\"a\":2}'");
  // Only the document changed and the revision stayed at 1, so the digest must cover the content
  // and not just the revision.
  EXPECT_EQ(failure_of([&] { confirm_readiness(db, store_a, shown.snapshot_hash); }), state_changed);

  put("pdv_operations", {{"operation_id", nth_id("0e000000", 1)}});
  // The digest is taken afresh and therefore matches; it is the blocker that refuses. The message
  // counts blockers per queue and adds the number of warnings, here the support message.
  EXPECT_EQ(failure_of([&] { confirm_readiness(db, store_a, build_readiness_report(db, store_a).snapshot_hash); }),
            "LOCAL_OPERATIONS_PENDING: a prontidão não foi confirmada. pdv_operations: 1. Advertências preservadas: 1. "
            "Não apague registros nem marque sincronizado manualmente.");
  db.exec("DELETE FROM patch30_outbox");
  put("local_sale_outbox", {{"operation_id", nth_id("5a1e0000", 1)}});
  put("local_sale_sync_control", {{"operation_id", nth_id("5a1e0000", 1)}});
  put("pdv_operations", {{"operation_id", nth_id("0e000000", 2)}});
  // The operation inserted earlier is still there, which makes two. The queues stand in
  // alphabetical order here, unlike in the report, where the sale reviews follow all the queues.
  EXPECT_EQ(failure_of([&] { confirm_readiness(db, store_a, build_readiness_report(db, store_a).snapshot_hash); }),
            "LOCAL_OPERATIONS_PENDING: a prontidão não foi confirmada. local_sale_outbox: 1; local_sale_sync_control: "
            "1; pdv_operations: 2. Advertências preservadas: 0. Não apague registros nem marque sincronizado "
            "manualmente.");
}

TEST_F(QueueEvaluation, AReportBuiltTwiceHasOneDigestAndLeavesTheFileAsItWas) {
  put("pdv_operations", {{"operation_id", nth_id("0e000000", 1)}});
  support_row(nth_id("51000000", 1));
  // Moves the rows from the write-ahead log into the main file and empties the log, so the bytes
  // read next already contain them and no leftover log content can alter the file later.
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const auto file = establishment_storage::resolve_establishment_database(legacy, store_a);
  const auto bytes = [&] {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  };
  const std::string before = bytes();
  const auto first = build_readiness_report(db, store_a);
  const auto second = build_readiness_report(db, store_a);
  // Equal digests over an unchanged store mean that nothing specific to one build, such as its
  // time, enters the digest.
  EXPECT_EQ(first.snapshot_hash, second.snapshot_hash);
  EXPECT_EQ(bytes(), before);
  EXPECT_FALSE(db.in_transaction());
}

}  // namespace
}  // namespace vexul::queue_evaluation_test
