// What the interface reads of each scope: this terminal's A4 settings, the operator's tickets with
// their messages, and the store profile with its blanks filled and the summary of its queue.

#include "profile/scope_documents.h"

#include "profile/historical_profile.h"
#include "profile/profile_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace vexul::scope_documents_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::op_id;
using testing::operator_1;
using testing::operator_2;
using testing::store_a;

// Tests arrange rows in the fixture's database and then read them through one fixed session of
// store_a and operator_1. Rows of another operator or another terminal are there to be left out,
// or to show that they can still fail a read.
class ReadScope : public testing::ProfileFixture {
 protected:
  // The name given here is what the profile falls back on when no document is stored.
  // NothingStoredGivesTheStoreNameAndAnUnknownSummary expects it letter for letter, so the two
  // have to change together.
  local_session::LocalSession session{store_a, "Loja da Ana", operator_1, true, 1};

  json read(const std::string& scope) { return patch30::read_scope_documents(db, session, scope); }
  // A read that succeeds gives an empty text here, so it fails the comparison with an expected
  // refusal instead of passing unnoticed. The database's own text is taken with error_of instead.
  std::string refusal(const std::string& scope) {
    return failure_of([&] { read(scope); });
  }
  // The summary comes out of a whole profile read, so a damaged local profile, cached copy or
  // history fails it too, even in tests that look at nothing but the counts.
  json summary() { return read("profile")["profile_sync"]; }
};

TEST_F(ReadScope, OnlyTheThreeScopesAndThisTerminalsA4) {
  // support_message and profile_remote_base name documents of the same table, yet they are refused
  // as scopes of their own. A4 in capitals shows that the scope is compared with its case.
  for (const char* scope : {"support_message", "A4", "profile_remote_base", ""}) {
    EXPECT_EQ(refusal(scope), "Escopo inválido") << scope;
  }
  // The other terminal's format is stored first. The empty rows below then prove that rows are
  // picked by the terminal's key, which an empty table could not prove.
  put_document("a4", "another-terminal", 3, {{"margin_mm", 20}});
  EXPECT_EQ(
      read("a4"),
      (json{{"profile_sync", nullptr}, {"rows", json::array()}, {"terminal", terminal}, {"transport", "queued"}}));
  put_document("a4", terminal, 2, {{"margin_mm", 8}});
  EXPECT_EQ(read("a4")["rows"], (json{{{"document", {{"margin_mm", 8}}}, {"key", terminal}, {"revision", 2}}}));
  // The damaged row is the other terminal's. The read still fails, so a4 documents are checked
  // before those of other terminals are left out, and one bad text blocks this terminal's format
  // as well.
  raw_update("UPDATE patch30_documents SET document='{x' WHERE document_key='another-terminal'");
  EXPECT_EQ(refusal("a4"), "Documento inválido");
}

TEST_F(ReadScope, TicketsOfTheOperatorWithOrderAndTheirOwnMessages) {
  // The stored created_order of 99 is a decoy: the read replaces it with a number that depends on
  // the ticket's outbox row. An operator that is a number or null matches nobody, so tickets 4 and
  // 5 stay out of the rows.
  const auto ticket = [&](int n, const json& operator_id) {
    put_document("support", op_id(n), 1,
                 {{"subject", "Chamado " + std::to_string(n)}, {"operator", operator_id}, {"created_order", 99}});
  };
  ticket(3, operator_1);
  ticket(1, operator_1);
  ticket(2, operator_2);
  ticket(4, 42);
  ticket(5, nullptr);
  // Ticket 1 is queued before ticket 3 although its document was stored after. Its created_order
  // must be the lower one, which ties the number to the queue and not to the order of the
  // documents.
  queue({.operation = op_id(1), .scope = "support", .document_key = op_id(1)});
  queue({.operation = op_id(3), .scope = "support", .document_key = op_id(3)});
  const auto message = [&](int n, int ticket_n, const std::string& operator_id, const std::string& from,
                           std::int64_t at) {
    put_document("support_message", op_id(n), 1,
                 {{"ticket", op_id(ticket_n)},
                  {"operator", operator_id},
                  {"terminal", from},
                  {"captured_at", at},
                  {"message", "m" + std::to_string(n)}});
  };
  // Messages 12 and 11 share the time 20 and are stored in reverse, while 13 has the time 10: the
  // expected m13, m11, m12 is time first, then key. Messages 14 and 15 have the time 5 and would
  // head the list if the operator or the terminal were ignored; 16 belongs to ticket 3.
  message(12, 1, operator_1, terminal, 20);
  message(11, 1, operator_1, terminal, 20);
  message(13, 1, operator_1, terminal, 10);
  message(14, 1, operator_2, terminal, 5);
  message(15, 1, operator_1, "another-terminal", 5);
  message(16, 3, operator_1, terminal, 5);

  const json rows = read("support")["rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["key"], op_id(1));
  EXPECT_EQ(rows[1]["key"], op_id(3));
  const std::int64_t first = rows[0]["document"]["created_order"], second = rows[1]["document"]["created_order"];
  EXPECT_GT(first, 0);
  EXPECT_GT(second, first);
  std::vector<std::string> texts;
  for (const auto& m : rows[0]["document"]["client_messages"]) texts.push_back(m["message"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"m13", "m11", "m12"}));
  EXPECT_EQ(rows[1]["document"]["client_messages"].size(), 1u);

  // Tickets stay listed without their outbox rows, but the order drops to 0 and not back to the
  // stored 99.
  db.exec("DELETE FROM patch30_outbox");
  EXPECT_EQ(read("support")["rows"][0]["document"]["created_order"], 0);
  // The messages statement reads the members of every message of the store: a damaged one
  // anywhere fails it with the database's text. A message SQLite reads but that is no JSON (an
  // invalid UTF-8 byte in a text) is refused once it is among a shown ticket's.
  raw_update("UPDATE patch30_documents SET document='{x' WHERE document_key='" + op_id(14) + "'");
  EXPECT_EQ(testing::error_of([&] { read("support"); }), "malformed JSON");
  // The malformed row has to go first: it would fail the statement before the message of the next
  // case is parsed.
  db.exec("DELETE FROM patch30_documents WHERE document_key='" + op_id(14) + "'");
  // The search text includes the quotes, so just the message's value changes. The row keeps its
  // ticket, operator, terminal and time, without which it would drop out of the ticket's messages
  // and not be parsed.
  raw_update(
      "UPDATE patch30_documents SET document=replace(document,'\"m13\"','\"m'||CAST(X'FF' AS TEXT)||'\"') "
      "WHERE document_key='" +
      op_id(13) + "'");
  EXPECT_EQ(refusal("support"), "Mensagem inválida");
}

TEST_F(ReadScope, NothingStoredGivesTheStoreNameAndAnUnknownSummary) {
  // Unlike a4, the profile gives a row even when none is stored, with revision 0, the value a
  // first save has to expect. The state is unknown because no queue row decides it, not because a
  // read failed.
  EXPECT_EQ(read("profile"),
            (json{{"profile_sync",
                   {{"codes", json::array()},
                    {"confirmed", 0},
                    {"conflicts", 0},
                    {"fields", json::array()},
                    {"legacy_conflicts", 0},
                    {"pending", 0},
                    {"state", "unknown"},
                    {"tax_review", 0}}},
                  {"rows", {{{"document", {{"name", "Loja da Ana"}}}, {"key", "store_profile"}, {"revision", 0}}}},
                  {"terminal", terminal},
                  {"transport", "queued"}}));
}

TEST_F(ReadScope, BlanksAreFilledFromTheCachedCopiesWhileNoChangeWaits) {
  // This shows which values count as blank: two spaces, null and the empty text do, and so does an
  // absent member, as state is here. The number 0 does not, so city stays 0 although the remote
  // base has Recife.
  const json local = {{"name", "  "}, {"phone", nullptr}, {"city", 0}, {"email", "a@b.com"}, {"logo", ""}};
  struct Row {
    const char* name;
    std::function<void()> arrange;
    json expected;
  };
  // The name comes from the remote base although the older copy has one too; phone and state come
  // from the older copy because the base lacks them. The logo stays empty: the base holds blanks
  // and the older copy a number, and neither is taken. A waiting preference change or an
  // unconfirmed profile edit stops the filling altogether, so the local document comes back as
  // stored.
  const std::vector<Row> rows = {
      {"remote base first, then the older copy",
       [] {},
       {{"name", "LOJA REMOTA"}, {"phone", "1111"}, {"city", 0}, {"email", "a@b.com"}, {"logo", ""}, {"state", "PE"}}},
      {"a waiting preference change",
       [&] {
         db.exec(
             "INSERT INTO ux_outbox(establishment_id,operation,operator,pref_key,expected_revision,document) "
             "VALUES('" +
             std::string(store_a) + "','" + op_id(9) + "','o','store_profile',0,'{}')");
       },
       local},
      {"a profile edit not yet confirmed", [&] { queue({.operation = op_id(9), .state = "conflict"}); }, local},
      {"a profile edit confirmed",
       [&] { queue({.operation = op_id(9), .state = "confirmed"}); },
       {{"name", "LOJA REMOTA"}, {"phone", "1111"}, {"city", 0}, {"email", "a@b.com"}, {"logo", ""}, {"state", "PE"}}},
  };
  for (const auto& row : rows) {
    db.exec("DELETE FROM patch30_outbox; DELETE FROM ux_outbox; DELETE FROM patch30_documents");
    put_local_profile(local, 4);
    put_remote_base({{"name", "LOJA REMOTA"}, {"city", "Recife"}, {"email", "x@y.com"}, {"logo", " \t"}}, 2);
    put_document("profile", "store_profile", 1,
                 {{"name", "LOJA ANTIGA"}, {"phone", "1111"}, {"state", "PE"}, {"logo", 5}});
    // The queue row is written last because the clearing above would wipe it.
    row.arrange();
    const auto [revision, document] = patch30::read_store_profile(db, session);
    // The revision is the local profile's 4, not the 2 or 1 of the copies that filled it: filling
    // blanks must not move the number a later save is checked against.
    EXPECT_EQ(revision, 4) << row.name;
    EXPECT_EQ(document, row.expected) << row.name;
  }
}

TEST_F(ReadScope, DamagedProfileTexts) {
  // The expected text tells which reader met the damage. An array is valid JSON but no object and
  // gets the same refusal as a broken text. In the last case the pending edit stops the filling of
  // blanks, so the history is what meets the damaged remote base.
  const std::vector<std::pair<std::function<void()>, std::string>> rows = {
      {[&] { raw_update("UPDATE ux_preferences SET document='{x'"); }, "Perfil inválido"},
      {[&] { raw_update("UPDATE ux_preferences SET document='[1]'"); }, "Perfil inválido"},
      {[&] { raw_update("UPDATE patch30_documents SET document='{x' WHERE scope='profile'"); },
       "Cache cadastral inválido"},
      {[&] { raw_update("UPDATE patch30_outbox SET intent='{x'"); }, "Intent inválido"},
      // Read by the history before the summary when the intent names its operation.
      {[&] { raw_update("UPDATE patch30_outbox SET server_receipt='{x',state='error'"); },
       std::string(historical_profile::invalid)},
      {[&] { raw_update("UPDATE patch30_outbox SET server_receipt='{x',state='error',intent='{}'"); },
       "Recibo cadastral inválido"},
      {[&] {
         raw_update("UPDATE patch30_documents SET document='[' WHERE scope='profile_remote_base'");
         db.exec("UPDATE patch30_outbox SET state='pending' WHERE operation='" + op_id(2) + "'");  // no cache read
       },
       std::string(historical_profile::invalid)},
  };
  for (const auto& [damage, expected] : rows) {
    // Some damages update a table without a WHERE, so the tables are rebuilt for each case. Both
    // edits start as confirmed, since with one unconfirmed the cached copies would not be read and
    // their damage would go unseen.
    db.exec("DELETE FROM patch30_outbox; DELETE FROM ux_preferences; DELETE FROM patch30_documents");
    put_local_profile({{"name", "LOJA"}}, 1);
    put_document("profile", "store_profile", 1, {{"name", "LOJA"}});
    put_remote_base({{"name", "LOJA"}}, 1);
    queue(
        {.operation = op_id(1), .state = "confirmed", .intent = {{"operation", op_id(1)}}, .receipt = json::object()});
    queue({.operation = op_id(2),
           .state = "confirmed",
           .captured_at = 2000,
           .intent = {{"operation", op_id(2)}},
           .receipt = json::object()});
    damage();
    EXPECT_EQ(refusal("profile"), expected);
  }
  // Without an operation the history is not asked, and the summary parses only the receipts of
  // refused rows.
  raw_update("UPDATE patch30_outbox SET server_receipt='{x',state='pending',intent='{}'");
  // The rows left by the last case are reused. The remote base is still damaged, but with both
  // edits pending it is not read as a cached copy either.
  EXPECT_EQ(summary()["pending"], 2);
}

// A row of the summary: its state, intent and receipt.
struct Queued {
  // The order of the members matters: the cases below write them as brace lists of state, intent
  // and receipt. A missing third entry queues the row without a receipt.
  std::string state;
  json intent = json::object();
  std::optional<json> receipt{};
};

// A null base leaves base_document out of the intent, which is a case of its own: without it no
// change of tax id is counted. The common event holds just the operation, enough for cases that
// depend on its presence.
json intent(int n, bool common = false, json document = json::object(), json base = nullptr) {
  json i = {{"operation", op_id(n)}, {"document", std::move(document)}};
  if (!base.is_null()) i["base_document"] = std::move(base);
  if (common) i["common_event"] = {{"operation", op_id(n)}};
  return i;
}

TEST_F(ReadScope, SummaryOfTheProfileQueue) {
  struct Row {
    const char* name;
    std::vector<Queued> queued;
    json expected;  // the members that differ from an empty summary
  };
  // More text follows the review code in the detail, so the code is recognised inside a longer
  // text and not by equality.
  const json review = {{"status", "conflict"}, {"detail", "commercial_identity_review_required, ver CNPJ"}};
  // The 3 is no text and must not reach the summary's fields, where phone and name are expected
  // alone.
  const json clash = {{"status", "conflict"}, {"code", "revision_conflict"}, {"fields", {"phone", "name", 3}}};
  // The latest common event sets the state: a failed third row gives conflict over two confirmed
  // ones, and a confirmed event gives confirmed although an older conflict is still counted. Tax
  // ids are compared by their digits, so 12.345.678/0001-90 equals the text 12345678000190, but
  // the same digits as a JSON number count as a change. A row with a common event, or one already
  // confirmed, asks for no review.
  const std::vector<Row> rows = {
      {"the latest common event failed",
       {{"confirmed", intent(1, true)}, {"confirmed", intent(2)}, {"error", intent(3, true)}},
       {{"confirmed", 2}, {"conflicts", 1}, {"legacy_conflicts", 1}, {"state", "conflict"}}},
      {"the latest common event is being sent",
       {{"confirmed", intent(1, true)}, {"confirmed", intent(2)}, {"sending", intent(3, true)}},
       {{"confirmed", 2}, {"pending", 1}, {"state", "pending"}}},
      {"the latest common event decides alone",
       {{"conflict", intent(1), clash}, {"confirmed", intent(2, true)}},
       {{"confirmed", 1},
        {"conflicts", 1},
        {"legacy_conflicts", 1},
        {"codes", {"revision_conflict"}},
        {"fields", {"phone", "name"}},
        {"state", "confirmed"}}},
      {"tax ids that differ in punctuation",
       {{"pending", intent(1, false, {{"tax_id", "12.345.678/0001-90"}}, {{"tax_id", "12345678000190"}})}},
       {{"pending", 1}, {"state", "pending"}}},
      {"tax ids whose digits differ",
       {{"pending", intent(1, false, {{"tax_id", "12.345.678/0001-90"}}, {{"tax_id", 12345678000190}})}},
       {{"pending", 1}, {"tax_review", 1}, {"state", "pending"}}},
      {"a tax id change under a common event",
       {{"pending", intent(1, true, {{"tax_id", "1"}}, {{"tax_id", "2"}})}},
       {{"pending", 1}, {"state", "pending"}}},
      {"a tax id change without a base document",
       {{"pending", intent(1, false, {{"tax_id", "1"}})}},
       {{"pending", 1}, {"state", "pending"}}},
      {"a receipt asking for the review",
       {{"conflict", intent(1), review}},
       {{"conflicts", 1}, {"legacy_conflicts", 1}, {"tax_review", 1}, {"state", "conflict"}}},
      {"a confirmed row with that receipt",
       {{"confirmed", intent(1), review}},
       {{"confirmed", 1}, {"state", "confirmed"}}},
      {"a receipt asking for the review and a tax id change count once",
       {{"error", intent(1, false, {{"tax_id", "1"}}, {{"tax_id", "2"}}), review}},
       {{"conflicts", 1}, {"legacy_conflicts", 1}, {"tax_review", 1}, {"state", "conflict"}}},
      {"codes and fields once each, in the order met",
       {{"conflict", intent(1), clash},
        {"error", intent(2), json{{"code", "field_conflict"}, {"fields", {"email", "phone"}}}},
        {"conflict", intent(3), clash},
        {"conflict", intent(4), json{{"code", 7}, {"fields", "phone"}}},
        {"conflict", intent(5)}},
       {{"conflicts", 5},
        {"legacy_conflicts", 5},
        {"codes", {"revision_conflict", "field_conflict"}},
        {"fields", {"phone", "name", "email"}},
        {"state", "conflict"}}},
  };
  const json empty = {{"codes", json::array()}, {"confirmed", 0}, {"conflicts", 0},     {"fields", json::array()},
                      {"legacy_conflicts", 0},  {"pending", 0},   {"state", "unknown"}, {"tax_review", 0}};
  for (const auto& row : rows) {
    db.exec("DELETE FROM patch30_outbox");
    // Each row gets a later time than the one before it, so the latest event of a case is the last
    // one in its list.
    std::int64_t at = 1000;
    for (const auto& q : row.queued) {
      queue({.operation = q.intent.value("operation", op_id(99)),
             .state = q.state,
             .captured_at = at++,
             .intent = q.intent,
             .receipt = q.receipt});
    }
    json expected = empty;
    // Members a case does not name must keep their empty value, so a case also checks that nothing
    // else was counted.
    expected.update(row.expected);
    EXPECT_EQ(summary(), expected) << row.name;
  }
}

TEST_F(ReadScope, ASettledRefusalIsPassedOver) {
  // The fixture queues a refused edit and, as op_id(2), a later accepted one. The refusal drops
  // out of the conflicts and codes, while the accepted row still counts as confirmed.
  queue_settled_refusal();
  const json settled = summary();
  EXPECT_EQ(settled["conflicts"], 0);
  EXPECT_EQ(settled["codes"], json::array());
  EXPECT_EQ(settled["confirmed"], 1);
  EXPECT_EQ(settled["state"], "confirmed");
  // Once the later event no longer matches, the refusal counts again.
  db.exec("UPDATE patch30_outbox SET captured_at=999 WHERE operation='" + op_id(2) + "'");
  EXPECT_EQ(summary()["conflicts"], 1);
}

TEST_F(ReadScope, TheSummaryMeetsTheQueueInTimeOrderWhateverTheStoredTypes) {
  // Each refusal names its own field: the summary's fields are the queue in the order met.
  const std::vector<std::string> times = {"2.5", "2", "'b'", "-1",   "x'00'", "9007199254740993", "9007199254740992.0",
                                          "'a'", "2", "2.0", "1e300"};
  // SQLite puts numbers before texts and texts before blobs, and compares an integer with a real
  // exactly. Read as doubles, 9007199254740993 and 9007199254740992.0 would be equal, since 2^53 +
  // 1 has no double of its own.
  for (std::size_t n = 0; n < times.size(); ++n) {
    const std::string field = "f" + std::to_string(n);
    // Operations run down from 11 as n goes up. The fields f1, f8 and f9 share the time 2, so the
    // operation has to order them, against the order in which they were queued.
    queue({.operation = op_id(static_cast<int>(times.size() - n)),
           .state = "conflict",
           .intent = intent(static_cast<int>(times.size() - n)),
           .receipt = json{{"status", "conflict"}, {"fields", {field}}}});
    // The time is written as an SQL literal so that texts, blobs and reals can get in. The quotes
    // around the field keep f1 from matching the receipt of f10 as well.
    db.exec("UPDATE patch30_outbox SET captured_at=" + times[n] + " WHERE server_receipt LIKE '%\"" + field + "\"%'");
  }
  // The expected order is asked of SQLite itself, so the summary is held to its ORDER BY and not
  // to a list written by hand.
  json in_sqlite_order = json::array();
  auto statement = db.prepare(
      "SELECT json_extract(server_receipt,'$.fields[0]') FROM patch30_outbox ORDER BY captured_at,operation");
  while (statement.step()) in_sqlite_order.push_back(statement.column_text(0));
  ASSERT_EQ(in_sqlite_order.size(), times.size());
  EXPECT_EQ(summary()["fields"], in_sqlite_order);
}

TEST_F(ReadScope, AConfirmedRowTheHistoryCannotReadFailsTheRead) {
  // The history reads the later accepted edits as texts and an integer time: a row stored
  // otherwise is the same failure whichever statement read it.
  const std::vector<std::pair<const char*, std::string>> damages = {
      {"a time stored as text", "captured_at='later'"},
      {"a receipt stored as a blob", "server_receipt=CAST(server_receipt AS BLOB)"},
      {"an intent that is not UTF-8", "intent=CAST(x'7B22223A22FF227D' AS TEXT)"},
  };
  for (const auto& [name, damage] : damages) {
    db.exec("DELETE FROM patch30_outbox; DELETE FROM patch30_documents");
    queue_settled_refusal();
    // The damage goes to the later accepted edit, not to the refusal it settles. Without that edit
    // the history cannot tell whether the refusal still counts, so the whole profile read fails
    // instead of giving a doubtful count.
    raw_update("UPDATE patch30_outbox SET " + damage + " WHERE operation='" + op_id(2) + "'");
    EXPECT_EQ(refusal("profile"), historical_profile::receipts_unavailable) << name;
  }
}

}  // namespace
}  // namespace vexul::scope_documents_test
