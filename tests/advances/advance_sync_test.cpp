// What the cloud answers about order advances, applied: the confirmation of a pushed event, the
// receipt of a pushed resolution with the session it may reopen, and the pages of the account's
// journal, each whole or not at all.

#include "advances/advance_sync.h"

#include "advances/advance_resolution.h"

#include "advances/advance_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexul::advance_sync_test {
namespace {

using nlohmann::json;
using testing::advance_op;
using testing::failure_of;
using testing::order_id;
using testing::session_1;
using testing::store_a;

// Both ids name proposals for the same receipt, advance_op(1). resolution_2 is proposed in the
// superseding test alone; in the incomplete-approval test it stands for a proposal the database
// does not hold.
const std::string resolution_1 = "0e000000-0000-4000-8000-000000000001";
const std::string resolution_2 = "0e000000-0000-4000-8000-000000000002";

// Each test starts from one order with a single pending receipt, advance_op(1). The helpers return
// database rows as short strings, so a test can compare state and error in one assertion.
class AdvanceSync : public testing::AdvanceFixture {
 protected:
  void SetUp() override {
    AdvanceFixture::SetUp();
    put_order(order_id(1), 10000);
    put_event(order_id(1), 1, "receive", {{"amount_cents", 10}, {"method", "pix"}}, "pending");
  }
  // Reads the event back from the database, so the answers built from it repeat the stored JSON
  // exactly, number types included.
  json stored_event(int operation = 1) {
    return json::parse(
        text("SELECT document FROM order_advance_events WHERE operation_id='" + advance_op(operation) + "'"));
  }
  // A complete confirmation that a test then spoils in one place. update() replaces top-level
  // members whole, so a case that alters something inside the event has to pass the entire event.
  // The SELECT in stored_event() needs the event to be stored already.
  json accepted(json changes = json::object()) {
    json answer = {{"operation", advance_op(1)},  {"status", "accepted"},    {"receipt_contract", "order_advance_v1"},
                   {"establishment_id", store_a}, {"event", stored_event()}, {"revision", 4}};
    answer.update(changes);
    return answer;
  }
  // Gives the text of the refusal, or "" when the answer was applied.
  std::string confirm(const json& answer) {
    return failure_of([&] { order_advances::apply_order_advance_confirmations(db, store_a, advance_op(1), answer); });
  }
  // last_error may be NULL, and in SQL a NULL operand makes the whole || result NULL, hence the
  // coalesce to '-'.
  std::string cash_row(const std::string& operation) {
    return text("SELECT state||'/'||coalesce(last_error,'-') FROM cash_operations WHERE operation_id='" + operation +
                "'");
  }
  // '-' stands for a NULL revision: the cloud has not yet given the event a place.
  std::string server_revision(int operation = 1) {
    return text("SELECT coalesce(server_revision,'-') FROM order_advance_events WHERE operation_id='" +
                advance_op(operation) + "'");
  }
  // There is no WHERE, so this relies on the fixture holding a single session. An open session
  // reads "open/", which means its reason is an empty string and not NULL.
  std::string session_row() { return text("SELECT status||'/'||review_reason FROM cash_sessions"); }
};

TEST_F(AdvanceSync, AConfirmationSetsTheRevisionTheCloudGave) {
  EXPECT_EQ(confirm(accepted({{"code", "ok"}})), "");
  // The confirmation carries the revision after the event, and the row keeps the one before it: 4
  // is stored as 3.
  EXPECT_EQ(server_revision(), "3");
  // The answer's code goes to last_error even when the event is accepted.
  EXPECT_EQ(cash_row(advance_op(1)), "synced/ok");
}

TEST_F(AdvanceSync, AnIncompleteConfirmationLeavesTheEventPending) {
  json wider = stored_event();
  // nlohmann::json finds 10 and 10.0 equal under ==, so this case holds only if the echoed event
  // is compared more strictly than by value.
  wider["document"]["amount_cents"] = 10.0;
  // Each case spoils one member of a complete answer. The revision must be an integer of at least
  // 1, so 0, -1, 1.0 and "1" are all refused with the same message. A status outside the known
  // words is refused as well.
  const std::vector<std::pair<json, std::string>> cases = {
      {accepted({{"operation", advance_op(2)}}), "Confirmação de sinal divergente; lançamento preservado"},
      {accepted({{"receipt_contract", "order_advance_v2"}}), "Confirmação incompleta; sinal mantido pendente"},
      {accepted({{"establishment_id", testing::store_b}}), "Confirmação incompleta; sinal mantido pendente"},
      {accepted({{"event", wider}}), "Confirmação incompleta; sinal mantido pendente"},
      {accepted({{"revision", 0}}), "Revisão de confirmação ausente"},
      {accepted({{"revision", -1}}), "Revisão de confirmação ausente"},
      {accepted({{"revision", 1.0}}), "Revisão de confirmação ausente"},
      {accepted({{"revision", "1"}}), "Revisão de confirmação ausente"},
      {accepted({{"status", "recebido"}}), "Recibo de caixa inválido"},
  };
  for (const auto& [answer, refusal] : cases) {
    SCOPED_TRACE(answer.dump());
    EXPECT_EQ(confirm(answer), refusal);
    // A refused answer leaves no trace, which also lets the cases share one event: accepted()
    // finds it still pending in the next round.
    EXPECT_EQ(server_revision(), "-");
    EXPECT_EQ(cash_row(advance_op(1)), "pending/-");
  }
  // The lowest revision that passes, stored as 1 - 1 = 0. It also shows that the refusals above do
  // not block a later complete answer.
  EXPECT_EQ(confirm(accepted({{"revision", 1}})), "");
  EXPECT_EQ(server_revision(), "0");
}

TEST_F(AdvanceSync, ARefusalPutsTheSessionInReview) {
  // A conflict needs neither contract, event nor revision, and applying it counts as success. With
  // no code in the answer last_error stays NULL, while the session takes the reason cash_conflict.
  EXPECT_EQ(confirm({{"operation", advance_op(1)}, {"status", "conflict"}}), "");
  EXPECT_EQ(cash_row(advance_op(1)), "conflict/-");
  EXPECT_EQ(session_row(), "review/cash_conflict");
  EXPECT_EQ(server_revision(), "-");
}

// Receipt 1 refused for a revision conflict, its session in review, and a resolution proposed.
class ResolutionReceipt : public AdvanceSync {
 protected:
  // The two UPDATEs have no WHERE, so they must run before propose(): the proposal adds a cash
  // operation of its own, which the tests expect to find as "pending/-".
  void SetUp() override {
    AdvanceSync::SetUp();
    db.exec("UPDATE cash_operations SET state='error',last_error='advance_revision_conflict'");
    db.exec("UPDATE cash_sessions SET status='review',review_reason='advance_revision_conflict'");
    propose(resolution_1);
  }
  // The source is fixed to advance_op(1), so a second call makes a rival proposal for the same
  // receipt.
  void propose(const std::string& operation) {
    order_advances::apply_order_advance_resolution(db, admin(), operation, advance_op(1), true, "Conferido no banco",
                                                   1'777'000'000);
  }
  json resolution(const std::string& operation = resolution_1) {
    return json::parse(text("SELECT document FROM order_advance_resolutions WHERE operation_id='" + operation + "'"));
  }
  // The answer has two layers. The outer one confirms the resolution under its own contract and
  // repeats the stored proposal; source_receipt confirms the original event under the contract of
  // ordinary confirmations, with the revision that event got. The proposal must be stored first,
  // since both events are taken from its document.
  json approval(const std::string& operation = resolution_1) {
    const json proposed = resolution(operation);
    return {{"operation", operation},
            {"status", "accepted"},
            {"receipt_contract", "order_advance_resolution_v1"},
            {"event", proposed},
            {"establishment_id", store_a},
            {"source_receipt",
             {{"status", "accepted"},
              {"receipt_contract", "order_advance_v1"},
              {"operation", advance_op(1)},
              {"event", proposed["original_event"]},
              {"establishment_id", store_a},
              {"revision", 6}}}};
  }
  // errors_as_failure lets a database error come back as text just like a refusal of the code
  // itself; the case of an unknown proposal depends on it.
  std::string receive(const json& answer, const std::string& operation = resolution_1) {
    return failure_of([&] {
      sqlite::errors_as_failure(
          [&] { order_advances::apply_order_advance_resolution_receipts(db, store_a, operation, answer); });
    });
  }
};

TEST_F(ResolutionReceipt, AnApprovalSettlesTheReceiptAndReopensTheSession) {
  const json answer = approval();
  EXPECT_EQ(receive(answer), "");
  // The whole answer is kept as the receipt. Comparing dumps works because nlohmann::json sorts
  // object keys, so the order in which approval() lists them does not matter.
  EXPECT_EQ(text("SELECT approved||' '||receipt FROM order_advance_resolutions"), "1 " + answer.dump());
  // The receipt's old error gives way to the id of the resolution that settled it.
  EXPECT_EQ(cash_row(advance_op(1)), "synced/resolved_by:" + resolution_1);
  EXPECT_EQ(cash_row(resolution_1), "synced/-");
  // The same step back as in a plain confirmation: source_receipt says 6 and the event keeps 5.
  EXPECT_EQ(server_revision(), "5");
  EXPECT_EQ(session_row(), "open/");
}

TEST_F(ResolutionReceipt, TheSessionStaysInReviewWhileSomethingElseOfItIsRefused) {
  // A second refused operation in the same session. The approval still settles its own receipt;
  // what is withheld is the reopening, and the session keeps the reason it had.
  add_operation("0c000000-0000-4000-8000-000000000001", "supply", "conflict", session_1);
  EXPECT_EQ(receive(approval()), "");
  EXPECT_EQ(cash_row(advance_op(1)), "synced/resolved_by:" + resolution_1);
  EXPECT_EQ(session_row(), "review/advance_revision_conflict");
}

TEST_F(ResolutionReceipt, AnIncompleteApprovalChangesNothing) {
  using Change = std::function<void(json&)>;
  // Each change is made to a fresh complete approval. A wrong outer operation has its own message,
  // faults in either layer share the "incompleta" one, and the revision is reported apart. A
  // status of the wrong type, 1, is refused in the same words as an unknown word.
  const std::vector<std::pair<Change, std::string>> cases = {
      {[](json& a) { a["operation"] = resolution_2; }, "Confirmação de revisão divergente"},
      {[](json& a) { a["receipt_contract"] = "order_advance_v1"; }, "Confirmação financeira incompleta."},
      {[](json& a) { a["event"]["expected_revision"] = 1.0; }, "Confirmação financeira incompleta."},
      {[](json& a) { a["establishment_id"] = nullptr; }, "Confirmação financeira incompleta."},
      {[](json& a) { a["source_receipt"]["status"] = "conflict"; }, "Confirmação financeira incompleta."},
      {[](json& a) { a["source_receipt"]["operation"] = advance_op(2); }, "Confirmação financeira incompleta."},
      {[](json& a) { a["source_receipt"]["event"]["kind"] = "allocate"; }, "Confirmação financeira incompleta."},
      {[](json& a) { a.erase("source_receipt"); }, "Confirmação financeira incompleta."},
      {[](json& a) { a["source_receipt"]["revision"] = 0; }, "Revisão confirmada ausente"},
      {[](json& a) { a["source_receipt"]["revision"] = 6.0; }, "Revisão confirmada ausente"},
      {[](json& a) { a["status"] = "accepted_with_notes"; }, "Resposta de revisão inválida"},
      {[](json& a) { a["status"] = 1; }, "Resposta de revisão inválida"},
  };
  for (const auto& [change, refusal] : cases) {
    json answer = approval();
    change(answer);
    SCOPED_TRACE(answer.dump());
    // rfind(refusal, 0) can match at position 0 alone, so this is a prefix test: the real message
    // may go on after the expected text.
    EXPECT_EQ(receive(answer).rfind(refusal, 0), 0u) << receive(answer);
    // The proposal, the receipt and the approved flag are written together or not at all, so all
    // three are checked after each refusal.
    EXPECT_EQ(cash_row(resolution_1), "pending/-");
    EXPECT_EQ(cash_row(advance_op(1)), "error/advance_revision_conflict");
    EXPECT_EQ(text("SELECT approved FROM order_advance_resolutions"), "0");
  }
  // The answer names resolution_1 while the call is for resolution_2, yet the failure is the
  // missing row: the proposal is looked up before the two ids are compared.
  EXPECT_EQ(receive(approval(), resolution_2), "Query returned no rows");
}

// A refused proposal stays on record; a later approved one of the same receipt supersedes it.
TEST_F(ResolutionReceipt, ARefusedProposalIsSupersededByALaterApproval) {
  // Applying a refusal succeeds. Its code lands on the proposal's own cash operation, and neither
  // the receipt nor the session moves.
  EXPECT_EQ(receive({{"operation", resolution_1}, {"status", "error"}, {"code", "revision_stale"}}), "");
  EXPECT_EQ(cash_row(resolution_1), "error/revision_stale");
  EXPECT_EQ(session_row(), "review/advance_revision_conflict");
  EXPECT_EQ(cash_row(advance_op(1)), "error/advance_revision_conflict");
  // A refusal alone supersedes nothing; the view stays empty until another proposal of the receipt
  // is approved.
  EXPECT_EQ(count("SELECT count(*) FROM order_advance_superseded_proposals"), 0);

  propose(resolution_2);
  EXPECT_EQ(receive(approval(resolution_2), resolution_2), "");
  // group_concat would join several ids with commas, so equality shows that the first proposal is
  // listed and the approved one is not.
  EXPECT_EQ(text("SELECT group_concat(operation_id) FROM order_advance_superseded_proposals"), resolution_1);
  EXPECT_EQ(cash_row(advance_op(1)), "synced/resolved_by:" + resolution_2);
  EXPECT_EQ(session_row(), "open/") << "the superseded refusal no longer holds the session";
}

// Builds pages of the journal. Remote events belong to order 2, while the event stored by SetUp
// belongs to order 1.
class JournalPage : public AdvanceSync {
 protected:
  // extra replaces top-level members of the event, which lets a case spoil its order, action or
  // operation.
  json remote(int operation, const std::string& kind = "receive", json extra = json::object()) {
    json event = {{"operation", advance_op(operation)},
                  {"order", order_id(2)},
                  {"action", "order_advance"},
                  {"kind", kind},
                  {"document", {{"amount_cents", 100}, {"method", "cash"}}},
                  {"customer_id", testing::customer_1}};
    event.update(extra);
    return event;
  }
  json row(const json& event, json revision = 7) {
    json out = {{"establishment_id", store_a}, {"event", event}};
    // A null revision leaves the member out of the row; it does not send a null.
    if (!revision.is_null()) out["revision"] = revision;
    return out;
  }
  // The helper opens no transaction of its own, so the all-or-nothing effect tested below has to
  // come from the import.
  std::string import(const json& page) {
    return failure_of([&] { order_advances::import_order_advances_page(db, store_a, page); });
  }
};

TEST_F(JournalPage, NewEventsAreStoredAndKnownOnesOnlyTakeTheirRevision) {
  // Unlike a confirmation, a page tolerates a revision that is no valid number: -1 and 2.0 leave
  // the column NULL and the rows are still stored. A customer_id that is no string, 5, becomes
  // NULL too. Valid revisions are kept as they come, 9 as 9, without the step back of one.
  const json page = json::array({row(remote(2)), row(remote(3, "allocate", {{"customer_id", 5}}), json(-1)),
                                 row(remote(4), json(2.0)), row(stored_event(1), json(9))});
  EXPECT_EQ(import(page), "");
  // The action column holds the event's kind, "receive", and not its action member,
  // "order_advance".
  EXPECT_EQ(text("SELECT action||'/'||order_id||'/'||customer_id||'/'||server_revision FROM order_advance_events "
                 "WHERE operation_id='" +
                 advance_op(2) + "'"),
            "receive/" + order_id(2) + "/" + testing::customer_1 + "/7");
  // The stored document is the entire event, not just its inner document; a later page is compared
  // with it.
  EXPECT_EQ(text("SELECT document FROM order_advance_events WHERE operation_id='" + advance_op(2) + "'"),
            remote(2).dump());
  EXPECT_EQ(text("SELECT action||'/'||coalesce(customer_id,'-')||'/'||coalesce(server_revision,'-') FROM "
                 "order_advance_events WHERE operation_id='" +
                 advance_op(3) + "'"),
            "allocate/-/-");
  EXPECT_EQ(server_revision(4), "-");
  EXPECT_EQ(server_revision(1), "9");
  EXPECT_EQ(import(json::array({row(remote(2), nullptr)})), "");
  EXPECT_EQ(server_revision(2), "7") << "a row without revision leaves it";
  EXPECT_EQ(import(json::array()), "");
}

TEST_F(JournalPage, APageIsAppliedWholeOrNotAtAll) {
  json other_store = row(remote(5));
  other_store["establishment_id"] = testing::store_b;
  struct Case {
    const char* name;
    json bad;
    std::string refusal;
  };
  // The first case repeats a known operation with 11 cents in place of 10: an operation's content
  // may not change once stored. In the last case a missing event is reported through the first
  // field it lacks, operation.
  const std::vector<Case> bad_rows = {
      {"a known operation with other content", row([&] {
         json e = stored_event(1);
         e["document"]["amount_cents"] = 11;
         return e;
       }()),
       "Sinal remoto diverge da operação imutável"},
      {"another kind", row(remote(5, "transfer")), "Sinal remoto fora do escopo"},
      {"another action", row(remote(5, "receive", {{"action", "cash"}})), "Sinal remoto fora do escopo"},
      {"another store", other_store, "Sinal remoto fora do escopo"},
      {"an operation that is no UUID", row(remote(5, "receive", {{"operation", "op-5"}})), "Identificador inválido"},
      {"an event without order", row(remote(5, "receive", {{"order", nullptr}})), "Campo obrigatório: order"},
      {"a row without event", json{{"establishment_id", store_a}}, "Campo obrigatório: operation"},
  };
  for (const auto& c : bad_rows) {
    SCOPED_TRACE(c.name);
    // The good row comes first, so an import that wrote rows as it read them would leave operation
    // 2 behind. The count of 1 is the event from SetUp.
    EXPECT_EQ(import(json::array({row(remote(2)), c.bad})), c.refusal);
    EXPECT_EQ(count("SELECT count(*) FROM order_advance_events"), 1) << "the good row went with the page";
    EXPECT_EQ(server_revision(1), "-");
  }
  // The page must be the array itself; an object that wraps the rows is refused.
  EXPECT_EQ(import(json{{"rows", json::array()}}), "Página de sinais inválida");
}

}  // namespace
}  // namespace vexul::advance_sync_test
