// The store-profile edits on their way to the cloud: which are due and in what order, and what each
// answer of the cloud does to the queue row, its retry time and the archive of replaced receipts.

#include "profile/profile_outbox.h"

#include "platform/clock.h"
#include "profile/profile_fixture.h"
#include "support/text.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace vexul::profile_outbox_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::op_id;
using testing::operator_1;
using testing::operator_2;
using testing::store_a;

// A retry time no clock reaches, used to show that a pending row does not look at it.
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// Drives the two halves of the delivery against one queue: the selection of due rows and the
// handling of an answer. The helpers return plain text, so that a result, a refusal and a missing
// row can be compared in the same way.
class Delivery : public testing::ProfileFixture {
 protected:
  local_session::LocalSession session{store_a, "Loja", operator_1, true, 1};
  // The selection takes no time argument and reads this clock, while send gets its time as a
  // parameter. A test that moves one has to move the other as well.
  clock::FixedTime time{1000};

  // Keeps the order of the selection, which the order test depends on.
  std::vector<std::string> due() {
    std::vector<std::string> operations;
    for (const auto& event : profile_outbox::due_profile_operations(db, session))
      operations.push_back(event["operation"]);
    return operations;
  }

  // "true", "false" or the refusal.
  std::string send(const json& event, const json& answer, std::int64_t now = 1000) {
    // The flag is set only if the call returns, so a refusal takes precedence over it. "false"
    // means the answer was handled without confirming the edit.
    bool confirmed = false;
    const std::string refusal =
        failure_of([&] { confirmed = profile_outbox::send_profile_operation(db, session, event, answer, now); });
    return refusal.empty() ? (confirmed ? "true" : "false") : refusal;
  }

  // Rebuilds the event from the intent stored at the time of the call, so an event taken before a
  // change to the row may no longer match it. It needs an intent that parses.
  json event_of(const std::string& operation) {
    return profile_outbox::build_profile_delivery_event(
        operation, json::parse(text("SELECT intent FROM patch30_outbox WHERE operation='" + operation + "'")));
  }
  // A row without a receipt shows "-", which keeps SQL's NULL from blanking the whole text.
  std::string row_of(const std::string& operation) {
    return text("SELECT state||' '||coalesce(server_receipt,'-') FROM patch30_outbox WHERE operation='" + operation +
                "'");
  }
  // The revision in front counts the writes of the control document: 1 after the first answer, 2
  // after the second. "<no row>" means no answer was recorded.
  std::string control_of(const std::string& operation) {
    return text(
        "SELECT revision||' '||document FROM patch30_documents WHERE scope='profile_delivery_control' AND "
        "document_key='" +
        operation + "'");
  }
  std::int64_t archived() {
    return number("SELECT count(*) FROM patch30_documents WHERE scope='profile_delivery_receipt'");
  }
};

// Members of extra are merged last and would replace one of the three basic ones.
json refusal_receipt(const std::string& operation, const std::string& code, json extra = json::object()) {
  json receipt = {{"status", "conflict"}, {"operation", operation}, {"code", code}};
  receipt.update(extra);
  return receipt;
}

// The two halves differ in how they turn the session away: the selection is quietly empty, whereas
// sending fails. The last check shows that the row itself was due all along.
TEST_F(Delivery, OnlyAnAdministratorTakesPart) {
  queue({.operation = op_id(1), .intent = profile_intent(op_id(1), 0)});
  session.admin = false;
  EXPECT_TRUE(due().empty());
  EXPECT_EQ(send(event_of(op_id(1)), {{"status", "error"}, {"code", "x"}, {"operation", op_id(1)}}),
            "Administrador necessário para confirmar cadastro");
  session.admin = true;
  EXPECT_EQ(due(), std::vector<std::string>{op_id(1)});
}

TEST_F(Delivery, TheFirstHundredInSendingOrder) {
  // Capture times fall as n grows (operation 1 at 1999, 101 at 1899), so operation number and
  // capture time order the rows in opposite ways. The remainder n % 3 spreads them over expected
  // revisions 0, 1 and 2, with 33, 34 and 34 rows.
  for (int n = 1; n <= 101; ++n) {
    queue({.operation = op_id(n), .captured_at = 2000 - n, .intent = profile_intent(op_id(n), n % 3)});
  }
  // Expected revision 9 and capture time 5000 would each put this row last; its common event alone
  // brings it to the front.
  json common = profile_intent(op_id(200), 9);
  common["common_event"] = {{"operation", op_id(200)}, {"sync_contract", "store_profile_common_v1"}};
  queue({.operation = op_id(200), .captured_at = 5000, .intent = common});
  const auto operations = due();
  // Fatal, since the checks below index into the list. There are 102 rows, so two have to wait.
  ASSERT_EQ(operations.size(), 100u);
  EXPECT_EQ(operations[0], op_id(200));
  // Then by expected revision, and the later capture first within one revision here.
  EXPECT_EQ(operations[1], op_id(99));
  // Within expected revision 0 the lowest capture time leads: operation 99 at 1901, then 96 at
  // 1904.
  EXPECT_EQ(operations[2], op_id(96));
  // Expected 2 comes last, from operation 101 down: 5 and 2 are the two left for a later pass.
  EXPECT_EQ(operations.back(), op_id(8));
  // The common event and the 67 rows of expected 0 and 1 fill 68 places, leaving 32 of the 34 rows
  // of expected 2: 101, 98 and so on down to 8.
  EXPECT_EQ(std::count(operations.begin(), operations.end(), op_id(5)), 0);
}

// A pending or sending row is due whatever its retry time. A conflict is due only if its receipt
// names the same operation, its code allows another attempt and its retry time has come. Error and
// confirmed rows stay out, as do rows of another operator or terminal.
TEST_F(Delivery, WhichRowsAreDue) {
  struct Row {
    const char* name;
    std::string state = "conflict";
    std::function<void(json& intent)> intent;
    std::optional<json> receipt{};
    // Any value from 0 up writes a control document; -1 leaves the row without one, which counts
    // as no wait.
    std::int64_t retry_at = -1;  // no control document
    std::string operator_id = operator_1;
    std::string terminal_id{};
    bool due;
  };
  const auto no_base = [](json&) {};
  // An empty object is enough: the key's presence makes a revision conflict worth sending again,
  // not what the base holds.
  const auto with_base = [](json& i) { i["base_document"] = json::object(); };
  // Sets the tax id before and after the edit. Equal digits under other punctuation mean that the
  // identity did not change, so the refusal can be tried again; 90 turned into 91 at the end
  // cannot.
  const auto tax = [](const char* base, const char* now) {
    return [=](json& i) {
      i["base_document"] = {{"tax_id", base}};
      i["document"]["tax_id"] = now;
    };
  };
  const std::vector<Row> rows = {
      {.name = "pending with a retry far ahead",
       .state = "pending",
       .intent = no_base,
       .retry_at = int64_max,
       .due = true},
      {.name = "sending", .state = "sending", .intent = no_base, .due = true},
      {.name = "error", .state = "error", .intent = no_base, .receipt = refusal_receipt(op_id(1), "x"), .due = false},
      {.name = "confirmed", .state = "confirmed", .intent = no_base, .receipt = json::object(), .due = false},
      {.name = "remote revision below expected",
       .intent = no_base,
       .receipt = refusal_receipt(op_id(1), "revision_conflict", {{"remote_revision", 4}}),
       .due = true},
      {.name = "remote revision equal to expected",
       .intent = no_base,
       .receipt = refusal_receipt(op_id(1), "revision_conflict", {{"remote_revision", 5}}),
       .due = false},
      {.name = "remote revision negative",
       .intent = no_base,
       .receipt = refusal_receipt(op_id(1), "revision_conflict", {{"remote_revision", -1}}),
       .due = false},
      {.name = "remote revision fractional",
       .intent = no_base,
       .receipt = refusal_receipt(op_id(1), "revision_conflict", {{"remote_revision", 4.0}}),
       .due = false},
      {.name = "revision conflict with a base",
       .intent = with_base,
       .receipt = refusal_receipt(op_id(1), "revision_conflict"),
       .due = true},
      {.name = "field conflict",
       .intent = with_base,
       .receipt = refusal_receipt(op_id(1), "field_conflict"),
       .due = false},
      {.name = "receipt of another operation",
       .intent = with_base,
       .receipt = refusal_receipt(op_id(9), "revision_conflict"),
       .due = false},
      {.name = "retry time reached",
       .intent = with_base,
       .receipt = refusal_receipt(op_id(1), "revision_conflict"),
       .retry_at = 1000,
       .due = true},
      {.name = "retry time ahead",
       .intent = with_base,
       .receipt = refusal_receipt(op_id(1), "revision_conflict"),
       .retry_at = 1001,
       .due = false},
      {.name = "review with the same digits",
       .intent = tax("12.345.678/0001-90", "12345678000190"),
       .receipt = refusal_receipt(op_id(1), "commercial_identity_review_required"),
       .due = true},
      {.name = "review with one digit changed",
       .intent = tax("12.345.678/0001-90", "12345678000191"),
       .receipt = refusal_receipt(op_id(1), "commercial_identity_review_required"),
       .due = false},
      {.name = "review of a common event with changed digits",
       .intent =
           [&](json& i) {
             // The digits differ, 1 against 2, and yet the row is due: a common event carries no
             // tax id, so the comparison that stops a plain edit does not apply to it.
             tax("1", "2")(i);
             i["common_event"] = {{"operation", op_id(1)}};
           },
       .receipt = refusal_receipt(op_id(1), "commercial_identity_review_required"),
       .due = true},
      {.name = "review without a base document",
       .intent = no_base,
       .receipt = refusal_receipt(op_id(1), "commercial_identity_review_required"),
       .due = true},
      {.name = "another operator", .state = "pending", .intent = no_base, .operator_id = operator_2, .due = false},
      {.name = "another terminal",
       .state = "pending",
       .intent = no_base,
       .terminal_id = "another-terminal",
       .due = false},
  };
  for (const auto& row : rows) {
    // Control documents go too, or the retry time of one row would hold back the next, which uses
    // the same operation.
    db.exec("DELETE FROM patch30_outbox; DELETE FROM patch30_documents");
    // Expected revision 5 is what the remote revisions in the receipts are measured against: 4 is
    // below it and due, 5 is not.
    json intent = profile_intent(op_id(1), 5);
    row.intent(intent);
    queue({.operation = op_id(1),
           .state = row.state,
           .intent = intent,
           .receipt = row.receipt,
           .operator_id = row.operator_id,
           .terminal_id = row.terminal_id});
    if (row.retry_at >= 0) {
      // The clock stands at 1000, so a retry time of 1000 is already reached and 1001 is one unit
      // ahead.
      put_document("profile_delivery_control", op_id(1), 1,
                   {{"last_status", "conflict"}, {"next_retry_at", row.retry_at}});
    }
    EXPECT_EQ(due().size(), row.due ? 1u : 0u) << row.name;
  }
}

// The refused rename is a revision conflict with a base document and would be due by the rules
// above. It is left out because the remote base already holds its name and a later accepted event
// exists; removing that event is enough to bring it back.
TEST_F(Delivery, ASettledRefusalIsLeftOut) {
  queue_settled_refusal();
  EXPECT_TRUE(due().empty());
  // The same refusal, no longer settled once the accepted event is gone, is due again.
  db.exec("DELETE FROM patch30_outbox WHERE operation='" + op_id(2) + "'");
  EXPECT_EQ(due(), std::vector<std::string>{op_id(1)});
}

// One misfit stops the whole selection instead of being skipped, so nothing is sent from a queue
// whose rows and intents disagree.
TEST_F(Delivery, ADueRowThatDoesNotFitRefusesTheWholeSelection) {
  struct Row {
    const char* name;
    std::function<void(json& intent)> change;
    // Goes into both the queue column and the intent before change runs. For "op-1" the two
    // therefore agree, and only the UUID check can refuse it.
    std::string operation = op_id(1);
    std::string refusal;
  };
  // An expected revision may go up to 2^53 - 3, so 2^53 - 2 is the first one refused. A base
  // document may be missing, but if the key is there it has to be an object: null has a refusal of
  // its own.
  const std::vector<Row> rows = {
      {"operation not a UUID", [](json& i) { i["operation"] = "op-1"; }, "op-1", "Operação cadastral inválida"},
      {"intent of another scope", [](json& i) { i["scope"] = "a4"; }, op_id(1),
       "Identidade da fila cadastral divergente"},
      {"intent of another operation", [](json& i) { i["operation"] = op_id(7); }, op_id(1),
       "Identidade da fila cadastral divergente"},
      {"intent of another terminal", [](json& i) { i["terminal"] = "x"; }, op_id(1),
       "Identidade da fila cadastral divergente"},
      {"document an array", [](json& i) { i["document"] = json::array(); }, op_id(1),
       "Identidade da fila cadastral divergente"},
      {"expected negative", [](json& i) { i["expected"] = -1; }, op_id(1), "Identidade da fila cadastral divergente"},
      {"expected past 2^53 - 3", [](json& i) { i["expected"] = 9'007'199'254'740'990; }, op_id(1),
       "Identidade da fila cadastral divergente"},
      {"expected as text", [](json& i) { i["expected"] = "1"; }, op_id(1), "Identidade da fila cadastral divergente"},
      {"base document null", [](json& i) { i["base_document"] = nullptr; }, op_id(1), "Base cadastral inválida"},
  };
  for (const auto& row : rows) {
    db.exec("DELETE FROM patch30_outbox");
    // A good row that would be returned alone if the misfit were merely skipped.
    queue({.operation = op_id(2), .intent = profile_intent(op_id(2), 0)});
    json intent = profile_intent(row.operation, 0);
    row.change(intent);
    queue({.operation = row.operation, .intent = intent});
    EXPECT_EQ(failure_of([&] { due(); }), row.refusal) << row.name;
  }
  db.exec("DELETE FROM patch30_outbox");
  queue({.operation = op_id(1), .intent = profile_intent(op_id(1), 0)});
  // Needs the constraint bypass, because the table's JSON checks would not let the text in.
  raw_update("UPDATE patch30_outbox SET intent='{x'");
  EXPECT_EQ(failure_of([&] { due(); }), "Perfil pendente inválido");
}

// A plain edit without base document at expected 4, a plain one with base at expected 4, and a
// common event built on remote revision 6.
class Answers : public Delivery {
 protected:
  // The three kinds of edit differ in what an acceptance must prove, and accepted() chooses its
  // answer by these ids.
  const std::string plain = op_id(1), based = op_id(2), common = op_id(3);
  const json edited = {{"name", "LOJA NOVA"}};

  // The base SetUp has to come first: arrange writes through the connection it opens and uses the
  // terminal id it reads.
  void SetUp() override {
    Delivery::SetUp();
    arrange();
  }

  // Every table this part writes back to the three pending edits.
  void fresh() {
    // Emptying the three tables lets a loop run each row from the same start, with no receipt,
    // control document or archive left by the row before.
    db.exec("DELETE FROM patch30_outbox; DELETE FROM patch30_documents; DELETE FROM ux_preferences");
    arrange();
  }

  // The remote base is at revision 6 while the plain and based edits expect 4, as if others had
  // saved in between. The local copy equals the edited document, the condition for a common
  // acceptance to replace it.
  void arrange() {
    queue({.operation = plain, .intent = profile_intent(plain, 4, edited)});
    json with_base = profile_intent(based, 4, edited);
    with_base["base_document"] = {{"name", "LOJA"}};
    queue({.operation = based, .intent = with_base});
    put_remote_base({{"name", "LOJA"}, {"phone", "1111"}}, 6);
    put_local_profile(edited, 5);
    // The intent expects 5 and its common event 6. The two differ on purpose, so that a check made
    // against the wrong one shows up.
    json with_event = profile_intent(common, 5, edited);
    with_event["common_event"] = {{"key", "store_profile"},
                                  {"operation", common},
                                  {"operator", operator_1},
                                  {"terminal", terminal},
                                  {"sync_contract", "store_profile_common_v1"},
                                  {"expected_revision", 6},
                                  {"document", edited},
                                  {"base_document", {{"name", "LOJA"}, {"phone", "1111"}}}};
    queue({.operation = common, .intent = with_event});
  }

  // The smallest answer that proves each kind of edit; tests spoil one member at a time. Every
  // kind repeats the store, operator, operation and document that were sent.
  json accepted(const std::string& operation) {
    json a = {{"status", "accepted"},
              {"operation", operation},
              {"establishment_id", store_a},
              {"operator", operator_1},
              {"source_document", edited}};
    if (operation == plain) {
      // A plain edit can only land on the revision right after the one it expected: 4 + 1 = 5.
      a.update({{"receipt_contract", "store_profile_v2"}, {"revision", 5}});
    } else if (operation == based) {
      // With a base the edit may land on a later remote revision: base_revision repeats the
      // expected 4, previous_revision 6 is where the cloud stood, and revision has to be 6 + 1.
      a.update({{"receipt_contract", "store_profile_v3"},
                {"base_document", {{"name", "LOJA"}}},
                {"base_revision", 4},
                {"previous_revision", 6},
                {"revision", 7}});
    } else {
      // For a common event the base revision is the event's 6, not the intent's 5. The canonical
      // document is the cloud's merged result and may hold fields never sent, such as the city.
      a.update({{"receipt_contract", "store_profile_common_v1"},
                {"base_document", {{"name", "LOJA"}, {"phone", "1111"}}},
                {"base_revision", 6},
                {"previous_revision", 6},
                {"revision", 7},
                {"canonical_document", {{"name", "LOJA NOVA"}, {"phone", "1111"}, {"city", "Recife"}}}});
    }
    return a;
  }
};

// An answer that claims acceptance is believed only if its contract, identity, documents and
// revisions all fit the edit that was sent. A misfit leaves the edit pending with no control
// document, so it stays due and no proof is recorded.
TEST_F(Answers, AcceptanceChecks) {
  struct Row {
    const char* name;
    std::string operation;
    std::function<void(json& answer)> change;
    std::string result;
  };
  const auto none = [](json&) {};
  const std::vector<Row> rows = {
      {"plain at expected + 1", plain, none, "true"},
      {"plain two revisions ahead", plain, [](json& a) { a["revision"] = 6; }, "Persistência remota não comprovada"},
      {"plain with the v3 contract", plain, [](json& a) { a["receipt_contract"] = "store_profile_v3"; },
       "Persistência remota não comprovada"},
      {"another store", plain, [](json& a) { a["establishment_id"] = testing::store_b; },
       "Persistência remota não comprovada"},
      {"another operator", plain, [](json& a) { a["operator"] = operator_2; }, "Persistência remota não comprovada"},
      {"another source document", plain, [](json& a) { a["source_document"]["name"] = "X"; },
       "Persistência remota não comprovada"},
      {"with base, previous above expected", based, none, "true"},
      {"with base, previous below expected", based,
       [](json& a) {
         // The step from 3 to 4 is still exactly one, so the refusal comes from 3 being below the
         // expected 4.
         a["previous_revision"] = 3;
         a["revision"] = 4;
       },
       "Persistência remota não comprovada"},
      {"with base, previous past 2^53 - 3", based,
       [](json& a) {
         // Again the step of one holds; it is the upper limit for a remote revision that turns
         // this answer away.
         a["previous_revision"] = 9'007'199'254'740'990;
         a["revision"] = 9'007'199'254'740'991;
       },
       "Persistência remota não comprovada"},
      {"with base, no previous", based, [](json& a) { a.erase("previous_revision"); }, "Revisão remota ausente"},
      {"with base, another base revision", based, [](json& a) { a["base_revision"] = 5; },
       "Persistência remota não comprovada"},
      {"with base, another base", based, [](json& a) { a["base_document"] = json::object(); },
       "Persistência remota não comprovada"},
      {"common", common, none, "true"},
      {"common, no previous", common, [](json& a) { a.erase("previous_revision"); }, "Revisão remota ausente"},
      {"common, previous fractional", common, [](json& a) { a["previous_revision"] = 6.0; }, "Revisão remota ausente"},
      {"common, previous -1", common,
       [](json& a) {
         // -1 is an integer, so this gets past the missing-revision check that catches 6.0 and is
         // refused as out of range.
         a["previous_revision"] = -1;
         a["revision"] = 0;
       },
       "ACK dos dados comuns inválido"},
      {"common, revision skips one", common, [](json& a) { a["revision"] = 8; }, "ACK dos dados comuns inválido"},
      {"common, v3 contract", common, [](json& a) { a["receipt_contract"] = "store_profile_v3"; },
       "ACK dos dados comuns inválido"},
      {"common, base revision of the intent", common, [](json& a) { a["base_revision"] = 5; },
       "ACK dos dados comuns inválido"},
      {"common, the edited name not kept", common, [](json& a) { a["canonical_document"]["name"] = "LOJA"; },
       "Campo alterado não confirmado no ACK"},
      {"common, no canonical document", common, [](json& a) { a.erase("canonical_document"); },
       "Documento canônico ausente no ACK"},
  };
  for (const auto& row : rows) {
    fresh();
    // A fresh copy for each row, so that changes do not add up.
    json answer = accepted(row.operation);
    row.change(answer);
    EXPECT_EQ(send(event_of(row.operation), answer), row.result) << row.name;
    if (row.result == "true") {
      // The receipt is stored as the whole answer, not a summary, which lets a repeated answer be
      // compared with it later.
      EXPECT_EQ(row_of(row.operation), "confirmed " + answer.dump()) << row.name;
      EXPECT_EQ(control_of(row.operation), R"(1 {"last_status":"confirmed","next_retry_at":0})") << row.name;
    } else {
      EXPECT_EQ(row_of(row.operation), "pending -") << row.name;
      EXPECT_EQ(control_of(row.operation), "<no row>") << row.name;
    }
  }
}

// Follows an accepted common event into both copies. The remote base takes the canonical document
// at revision 7, stored under 7 + 1 = 8; the local copy takes the same fields but keeps its own
// revision 5 and its tax id with the punctuation.
TEST_F(Answers, ACommonAcceptanceBecomesTheRemoteBaseAndTheLocalCopy) {
  // The tax id is added to the local copy and to the intent's document alike. If it were in only
  // one of them, the copy would look saved again since the send and would be left as it was.
  db.exec("UPDATE ux_preferences SET document='{\"name\":\"LOJA NOVA\",\"tax_id\":\"12.345.678/0001-90\"}'");
  db.exec(
      "UPDATE patch30_outbox SET intent=json_set(intent,'$.document.tax_id','12.345.678/0001-90') WHERE "
      "operation='" +
      common + "'");
  // The event is the stored common event as is, so the tax id just added to the intent does not
  // appear in it.
  ASSERT_EQ(send(event_of(common), accepted(common)), "true");
  EXPECT_EQ(text("SELECT revision||' '||document FROM patch30_documents WHERE scope='profile_remote_base'"),
            R"(8 {"document":{"city":"Recife","name":"LOJA NOVA","phone":"1111"},"remote_revision":7})");
  EXPECT_EQ(text("SELECT revision||' '||document FROM ux_preferences"),
            R"(5 {"city":"Recife","name":"LOJA NOVA","phone":"1111","tax_id":"12.345.678/0001-90"})");
}

// The answer is a well-formed error for the right operation, so each refusal comes from the event
// or the stored row. In no case is a control document written.
TEST_F(Answers, RefusalsBeforeTheAnswerIsRead) {
  const json error = {{"status", "error"}, {"code", "x"}, {"operation", plain}};
  struct Row {
    const char* name;
    std::function<json()> event;
    std::function<void()> arrange;
    std::string result;
  };
  // Built while the intent is still whole, because event_of could not parse the damaged one.
  const json plain_event = event_of(plain);
  const std::vector<Row> rows = {
      {"event without an operation",
       [] {
         return json{{"key", "store_profile"}};
       },
       [] {}, "Operação ausente"},
      {"row of another operator", [&] { return event_of(plain); },
       [&] { db.exec("UPDATE patch30_outbox SET operator_id='" + std::string(operator_2) + "'"); },
       "Operação cadastral não pertence à sessão"},
      {"row of another terminal", [&] { return event_of(plain); },
       [&] { db.exec("UPDATE patch30_outbox SET terminal_id='x'"); }, "Operação cadastral não pertence à sessão"},
      {"another document in the event",
       [&] {
         // Only the event is changed here: what was sent has to match the intent in the queue, or
         // the answer would be credited to another edit.
         json e = event_of(plain);
         e["document"]["name"] = "OUTRA";
         return e;
       },
       [] {}, "Recibo cadastral divergente"},
      {"intent of another operator", [&] { return event_of(plain); },
       [&] {
         // The operator_id column still names the session's operator, so the ownership check
         // passes and the mismatch is found inside the intent.
         db.exec("UPDATE patch30_outbox SET intent=json_set(intent,'$.operator','" + std::string(operator_2) + "')");
       },
       "Recibo cadastral divergente"},
      {"damaged intent", [&] { return plain_event; }, [&] { raw_update("UPDATE patch30_outbox SET intent='{x'"); },
       "Intent inválido"},
      {"error row", [&] { return event_of(plain); },
       [&] { db.exec("UPDATE patch30_outbox SET state='error',server_receipt='{}'"); },
       "Cadastro exige revisão antes de novo envio"},
      {"error row without receipt", [&] { return event_of(plain); },
       [&] { db.exec("UPDATE patch30_outbox SET state='error'"); }, "Recibo anterior ausente"},
      {"conflict that is not reviewable", [&] { return event_of(plain); },
       [&] {
         // A field conflict cannot be sent again as it stands, so even an answer that arrives for
         // it is turned away.
         db.exec("UPDATE patch30_outbox SET state='conflict',server_receipt='" +
                 refusal_receipt(plain, "field_conflict").dump() + "'");
       },
       "Cadastro exige revisão antes de novo envio"},
      {"conflict with a damaged receipt", [&] { return event_of(plain); },
       [&] { raw_update("UPDATE patch30_outbox SET state='conflict',server_receipt='{x'"); }, "Recibo inválido"},
      {"confirmed without receipt", [&] { return event_of(plain); },
       [&] { db.exec("UPDATE patch30_outbox SET state='confirmed'"); }, "Recibo ausente"},
  };
  for (const auto& row : rows) {
    fresh();
    // Runs before row.event() is called, so event_of sees the changed row.
    row.arrange();
    json answer = error;
    EXPECT_EQ(send(row.event(), answer), row.result) << row.name;
    EXPECT_EQ(control_of(plain), "<no row>") << row.name;
  }
  // The last row left this edit confirmed without a receipt, which alone gives "Recibo ausente".
  // The other text shows that the answer's operation is compared before the row's state is judged.
  EXPECT_EQ(send(event_of(plain), {{"status", "error"}, {"code", "x"}, {"operation", based}}),
            "Recibo cadastral divergente");
}

// A conflict or error with a code is recorded and gets a retry time of 1000 + 300 = 1300. An
// answer that settles nothing is refused and the row stays pending. A pending parent is legitimate
// for a common event alone: no failure, and no control document, so the edit is due again on the
// next pass.
TEST_F(Answers, WhatEachAnswerLeaves) {
  struct Row {
    const char* name;
    std::string operation;
    json answer;
    std::string result;
    std::string state;  // after
    std::string control;
  };
  const std::vector<Row> rows = {
      {"conflict",
       plain,
       {{"status", "conflict"}, {"code", "revision_conflict"}, {"operation", plain}},
       "false",
       "conflict",
       R"(1 {"last_status":"conflict","next_retry_at":1300})"},
      {"error",
       plain,
       {{"status", "error"}, {"code", "server_down"}, {"operation", plain}},
       "false",
       "error",
       R"(1 {"last_status":"error","next_retry_at":1300})"},
      {"conflict without a code",
       plain,
       {{"status", "conflict"}, {"operation", plain}},
       "Resposta remota inconclusiva; operação preservada",
       "pending",
       "<no row>"},
      {"unknown status",
       plain,
       {{"status", "queued"}, {"code", "x"}, {"operation", plain}},
       "Resposta remota inconclusiva; operação preservada",
       "pending",
       "<no row>"},
      {"parent pending for a plain event",
       plain,
       {{"status", "pending"}, {"code", "profile_parent_pending"}, {"operation", plain}},
       "Resposta remota inconclusiva; operação preservada",
       "pending",
       "<no row>"},
      {"parent pending for a common event",
       common,
       {{"status", "pending"}, {"code", "profile_parent_pending"}, {"operation", common}},
       "false",
       "pending",
       "<no row>"},
  };
  for (const auto& row : rows) {
    fresh();
    EXPECT_EQ(send(event_of(row.operation), row.answer), row.result) << row.name;
    EXPECT_EQ(text("SELECT state FROM patch30_outbox WHERE operation='" + row.operation + "'"), row.state) << row.name;
    EXPECT_EQ(control_of(row.operation), row.control) << row.name;
    // The archive holds receipts that were replaced. These rows had none before the answer, so
    // there is nothing to archive.
    EXPECT_EQ(archived(), 0) << row.name;
  }
}

// Walks one edit through refusal, waiting, resending and acceptance, and checks that the refusal's
// receipt outlives its replacement.
TEST_F(Answers, AConflictWaitsFiveMinutesThenIsSentAgainAndArchived) {
  const json conflict = {{"status", "conflict"}, {"code", "revision_conflict"}, {"operation", based}};
  ASSERT_EQ(send(event_of(based), conflict, 1000), "false");
  time.set(1299);
  const auto at_1299 = due();
  // Counted by operation, because the other two edits are still pending and appear in the list at
  // both times.
  EXPECT_EQ(std::count(at_1299.begin(), at_1299.end(), based), 0);
  time.set(1300);
  const auto at_1300 = due();
  EXPECT_EQ(std::count(at_1300.begin(), at_1300.end(), based), 1);

  // Read before the second send, which overwrites the receipt. The archive key is a hash of this
  // exact stored text, so the text must not be parsed and written anew.
  const std::string before = text("SELECT server_receipt FROM patch30_outbox WHERE operation='" + based + "'");
  const std::string intent = text("SELECT intent FROM patch30_outbox WHERE operation='" + based + "'");
  ASSERT_EQ(send(event_of(based), accepted(based), 1300), "true");
  // Revision 2, because the conflict already wrote the control document once. The retry time goes
  // back to 0.
  EXPECT_EQ(control_of(based), R"(2 {"last_status":"confirmed","next_retry_at":0})");
  // The receipt's hash in the key lets one operation keep several different refusals side by side.
  const std::string key = based + ":" + text::sha256_hex_text(before);
  // The intent's hash ties the archived receipt to the very edit it answered, and prior_state
  // keeps what the row said before it was confirmed.
  EXPECT_EQ(json::parse(profile_outbox::read_profile_delivery_receipt(db, store_a, key)),
            (json{{"intent_sha256", text::sha256_hex_text(intent)},
                  {"operation", based},
                  {"prior_state", "conflict"},
                  {"receipt", json::parse(before)}}));
  EXPECT_EQ(archived(), 1);
}

// Only 107 units are left below the int64 maximum and the wait is 300, so a plain addition would
// overflow. The time stops at the maximum instead.
TEST_F(Answers, TheRetryTimeSaturates) {
  ASSERT_EQ(
      send(event_of(plain), {{"status", "error"}, {"code", "x"}, {"operation", plain}}, 9'223'372'036'854'775'700),
      "false");
  EXPECT_EQ(control_of(plain), R"(1 {"last_status":"error","next_retry_at":9223372036854775807})");
}

// A confirmed edit is final. The same acceptance arriving again counts as success and writes
// nothing; any other outcome for it is refused.
TEST_F(Answers, ARepeatedAcceptanceWritesNothingAndAnotherIsRefused) {
  ASSERT_EQ(send(event_of(plain), accepted(plain)), "true");
  json again = accepted(plain);
  // The flag makes the answer differ in text from the stored receipt, and it is still recognised
  // as the same acceptance. The row keeps the first receipt, without the flag.
  again["duplicate"] = true;
  EXPECT_EQ(send(event_of(plain), again), "true");
  // Still revision 1: the repeat did not touch the control document.
  EXPECT_EQ(control_of(plain), R"(1 {"last_status":"confirmed","next_retry_at":0})");
  EXPECT_EQ(row_of(plain), "confirmed " + accepted(plain).dump());
  EXPECT_EQ(send(event_of(plain), {{"status", "conflict"}, {"code", "revision_conflict"}, {"operation", plain}}),
            "Recibo confirmado não pode ser substituído");
  EXPECT_EQ(archived(), 0);
}

// An archived receipt is never overwritten. If its key already holds other content, the send stops
// there, and neither the control document nor the queue row changes.
TEST_F(Answers, AnotherArchiveUnderTheSameKeyIsRefused) {
  const json receipt = refusal_receipt(based, "revision_conflict");
  db.exec("UPDATE patch30_outbox SET state='conflict',server_receipt='" + receipt.dump() + "' WHERE operation='" +
          based + "'");
  // The key is computed from the same text the queue row holds, so it is the one the send will
  // use.
  put_document("profile_delivery_receipt", based + ":" + text::sha256_hex_text(receipt.dump()), 1, {{"x", 1}});
  EXPECT_EQ(send(event_of(based), accepted(based)), "Histórico cadastral divergente");
  EXPECT_EQ(control_of(based), "<no row>");
  EXPECT_EQ(row_of(based), "conflict " + receipt.dump());
}

TEST_F(Answers, ARowChangedMeanwhileLeavesNothingBehind) {
  // Another writer changes the row between this send's read and its compare-and-set.
  const json receipt = refusal_receipt(based, "revision_conflict");
  db.exec("UPDATE patch30_outbox SET state='conflict',server_receipt='" + receipt.dump() + "' WHERE operation='" +
          based + "'");
  // The trigger fires when the send inserts its control document, before the queue row is updated.
  // The receipt it writes is no longer the one the send read, so the compare-and-set finds no
  // match.
  db.exec(
      "CREATE TEMP TRIGGER meanwhile AFTER INSERT ON patch30_documents WHEN NEW.scope='profile_delivery_control' "
      "BEGIN UPDATE patch30_outbox SET server_receipt='{\"status\":\"conflict\"}' WHERE operation=NEW.document_key; "
      "END");
  EXPECT_EQ(send(event_of(based), accepted(based)), "Fila alterada concorrentemente");
  // All three checks show the whole send undone: control document, archive entry and also the
  // trigger's own change, which ran inside the same transaction.
  EXPECT_EQ(control_of(based), "<no row>");
  EXPECT_EQ(archived(), 0);
  EXPECT_EQ(row_of(based), "conflict " + receipt.dump());
}

// The identity code is enough by itself, whereas a revision conflict also needs a base or a remote
// revision below the expected one: 0 against 1 passes, 1 against 1 does not, and the text "0" is
// no revision. The digits of the tax id are not looked at here; the selection of due rows compares
// them in addition.
TEST(ReviewableConflict, TheCodesAndTheRemoteRevision) {
  struct Row {
    json receipt;
    bool has_base;
    std::int64_t expected;
    bool reviewable;
  };
  const std::vector<Row> rows = {
      {{{"status", "conflict"}, {"code", "commercial_identity_review_required"}}, false, 0, true},
      {{{"status", "conflict"}, {"code", "revision_conflict"}}, true, 0, true},
      {{{"status", "conflict"}, {"code", "revision_conflict"}}, false, 5, false},
      {{{"status", "conflict"}, {"code", "revision_conflict"}, {"remote_revision", 0}}, false, 1, true},
      {{{"status", "conflict"}, {"code", "revision_conflict"}, {"remote_revision", 1}}, false, 1, false},
      {{{"status", "conflict"}, {"code", "revision_conflict"}, {"remote_revision", "0"}}, false, 1, false},
      {{{"status", "error"}, {"code", "commercial_identity_review_required"}}, true, 0, false},
      {{{"status", "conflict"}, {"code", "field_conflict"}}, true, 0, false},
      {json::array(), true, 0, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(profile_outbox::is_reviewable_profile_conflict(row.receipt, row.has_base, row.expected), row.reviewable)
        << row.receipt;
  }
}

TEST(DeliveryEvent, APlainEventOrTheCommonOne) {
  // The terminal is in the intent but not in the event expected below, so a plain event does not
  // carry it.
  const json plain = {{"operator", "o"}, {"expected", 3}, {"document", {{"name", "A"}}}, {"terminal", "t"}};
  EXPECT_EQ(profile_outbox::build_profile_delivery_event("op", plain), (json{{"key", "store_profile"},
                                                                             {"operation", "op"},
                                                                             {"operator", "o"},
                                                                             {"expected_revision", 3},
                                                                             {"document", {{"name", "A"}}}}));
  json with_base = plain;
  // A null base is passed on as null, while a null common event counts as none and the plain event
  // is built.
  with_base["base_document"] = nullptr;
  with_base["common_event"] = nullptr;
  EXPECT_EQ(profile_outbox::build_profile_delivery_event("op", with_base)["base_document"], nullptr);
  // Needed beside the line above it, because reading a missing key of a JSON object by index also
  // gives null.
  EXPECT_TRUE(profile_outbox::build_profile_delivery_event("op", with_base).contains("base_document"));
  with_base["common_event"] = {{"sync_contract", "store_profile_common_v1"}};
  // Once common_event is an object it is returned unchanged, and nothing from the plain fields or
  // the operation argument is added.
  EXPECT_EQ(profile_outbox::build_profile_delivery_event("op", with_base), with_base["common_event"]);
  // An intent that is not an object gives an event with a null document instead of a failure.
  EXPECT_EQ(profile_outbox::build_profile_delivery_event("op", json::array())["document"], nullptr);
}

}  // namespace
}  // namespace vexul::profile_outbox_test
