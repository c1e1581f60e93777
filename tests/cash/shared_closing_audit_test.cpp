// The proof of a shared closing from local rows alone: proven only when every row and member
// agrees, false for anything missing or different, the three codes for unreadable rows.

#include "cash/shared_closing_audit.h"

#include "cash/cash_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexul::shared_closing_audit_test {
namespace {

using nlohmann::json;
using shared_closing_audit::ProofResult;
using testing::operator_1;
using testing::session_1;
using testing::store_a;

// One id is bound as the fence's request, the bank check's operation and the intent's request, and
// is repeated inside the stored answer, so a case can break a single link of that chain.
constexpr const char* request_1 = "7e000000-0000-4000-8000-000000000001";
// The session's closed_at and the settlement's captured_at share this text, since the proof
// expects the two to be equal to the character.
constexpr const char* closed_at = "2026-05-01T20:00:00Z";

// Holds the documents of a closing that agrees with itself. A test changes one member, and
// verify() turns the members into rows before asking for the proof, so a change made after a
// direct write() needs another write to reach the database.
class SharedClosingProof : public testing::CashFixture {
 public:
  json settlement = {{"captured_at", closed_at}, {"net_cents", 9000}};
  json closed_session = {{"id", session_1}, {"status", "closed"}, {"closed_by", operator_1}, {"closed_at", closed_at}};
  json answer;
  json check;
  json intent;

  // The base set-up runs first because add_session needs its database. The session gets the same 6
  // that the answer gives as its revision and write() puts in the fence.
  void SetUp() override {
    CashFixture::SetUp();
    add_session(session_1, "closed", 6);
    reset();
  }
  // Restores the agreeing documents. The settlement and the closed session must be assigned first,
  // because the answer and the check take copies of them.
  void reset() {
    settlement = {{"captured_at", closed_at}, {"net_cents", 9000}};
    closed_session = {{"id", session_1}, {"status", "closed"}, {"closed_by", operator_1}, {"closed_at", closed_at}};
    // closed_session is copied in twice, as the decided session and as the final one. Changing one
    // copy makes the two disagree, so a case about the session itself has to change both.
    answer = {{"request",
               {{"establishment_id", store_a},
                {"session_id", session_1},
                {"request_id", request_1},
                {"requester_terminal", terminal},
                {"requester_actor", operator_1},
                {"state", "closed"},
                {"epoch", 3},
                {"revision", 6},
                {"decision",
                 {{"status", "accepted"},
                  {"request_id", request_1},
                  {"session", closed_session},
                  {"intent", {{"action", "finalize"}, {"session_id", session_1}, {"request_id", request_1}}}}}}},
              {"session", closed_session}};
    // The settlement is copied here, so a later change to the member leaves the recorded one as it
    // was. With net_cents moved to 9001, the check still records 9000.
    check = {{"scope", "local_check_not_bank_balance"},
             {"operator", operator_1},
             {"comparison_basis", "closing_cards"},
             {"closing_settlement", {{"settlement", settlement}}},
             {"counted_cents", 9000}};
    intent = {
        {"bank_counted_cents", 9000}, {"bank_expected_basis", "closing_cards"}, {"card_same_receipts_confirmed", true}};
  }
  // Takes texts and not json so that a test can store something unreadable. It clears its four
  // tables first and may be called repeatedly, but it leaves cash_sessions alone, so a test that
  // changes a session's status has to put it back.
  void write(const std::string& response, const std::string& check_text, const std::string& intent_text) {
    db.exec(
        "DELETE FROM cash_closing_snapshots; DELETE FROM cash_closing_fences; DELETE FROM cash_bank_checks; DELETE "
        "FROM cash_closing_bank_intents");
    db.prepare("INSERT INTO cash_closing_snapshots VALUES(?1,?2,?3)").bind_all(store_a, session_1, response).run();
    // The literals 6 and 3 match the answer's revision and epoch. They do not follow the member,
    // which is how an answer at epoch 4 meets a fence still at 3.
    db.prepare("INSERT INTO cash_closing_fences VALUES(?1,?2,?3,6,3,'closed')")
        .bind_all(store_a, session_1, request_1)
        .run();
    db.prepare("INSERT INTO cash_bank_checks VALUES(?1,?2,?3,?4)")
        .bind_all(store_a, session_1, request_1, check_text)
        .run();
    // The values go in by position, and here the request comes before the session, unlike in the
    // fence and check rows. The final 1 marks the intent as applied.
    db.prepare("INSERT INTO cash_closing_bank_intents VALUES(?1,?2,?3,?4,?5,1)")
        .bind_all(store_a, request_1, session_1, operator_1, intent_text)
        .run();
  }
  // The settlement the caller claims is separate from the one recorded in the check, so the two
  // can be made to differ.
  ProofResult verify(const json& given) {
    write(answer.dump(), check.dump(), intent.dump());
    return shared_closing_audit::verify_shared_closing_proof(db, store_a, terminal, request_1, session_1, operator_1,
                                                             given);
  }
  ProofResult verify() { return verify(settlement); }
};

// The baseline for the cases below: they are departures from this state, so their false results
// mean something only while this one is true.
TEST_F(SharedClosingProof, ProvenWhenEverythingAgrees) { EXPECT_EQ(verify(), ProofResult(true)); }

// Values of the wrong type count as differences too. 9000.0 equals 9000 in a json comparison, yet
// a fractional counted amount is not proven, and neither is the text "true" in place of the
// boolean.
TEST_F(SharedClosingProof, AnyDifferenceIsNotProven) {
  const struct {
    const char* name;
    std::function<void(SharedClosingProof&)> change;
  } cases[] = {
      {"epoch 0", [](auto& t) { t.answer["request"]["epoch"] = 0; }},
      {"epoch -1", [](auto& t) { t.answer["request"]["epoch"] = -1; }},
      {"epoch 2.5", [](auto& t) { t.answer["request"]["epoch"] = 2.5; }},
      {"fence at another epoch than the answer", [](auto& t) { t.answer["request"]["epoch"] = 4; }},
      {"decision not a finalize", [](auto& t) { t.answer["request"]["decision"]["intent"]["action"] = "cancel"; }},
      {"decision not accepted", [](auto& t) { t.answer["request"]["decision"]["status"] = "pending"; }},
      {"another requester", [](auto& t) { t.answer["request"]["requester_actor"] = "outro"; }},
      {"decided session differs", [](auto& t) { t.answer["request"]["decision"]["session"]["closed_at"] = "x"; }},
      {"closed_at differs by one character", [](auto& t) { t.settlement["captured_at"] = "2026-05-01T20:00:01Z"; }},
      {"settlement differs from the recorded one", [](auto& t) { t.settlement["net_cents"] = 9001; }},
      {"bank check of another scope", [](auto& t) { t.check["scope"] = "bank_balance"; }},
      {"counted amounts differ", [](auto& t) { t.intent["bank_counted_cents"] = 9001; }},
      {"both counted amounts missing",
       [](auto& t) {
         // With both amounts gone, two absent values would compare as equal. The proof has to
         // require the amounts as well as their agreement.
         t.check.erase("counted_cents");
         t.intent.erase("bank_counted_cents");
       }},
      {"receipts not confirmed", [](auto& t) { t.intent["card_same_receipts_confirmed"] = "true"; }},
      {"revision 0", [](auto& t) { t.answer["request"]["revision"] = 0; }},
      {"request still frozen", [](auto& t) { t.answer["request"]["state"] = "frozen"; }},
      {"requested from another terminal", [](auto& t) { t.answer["request"]["requester_terminal"] = "outro"; }},
      {"request of another store", [](auto& t) { t.answer["request"]["establishment_id"] = "outra"; }},
      {"decision for another request",
       [](auto& t) {
         // The decision's own request_id stays at request_1, so the intent inside it is the one
         // place that names another request.
         t.answer["request"]["decision"]["intent"]["request_id"] = "7e000000-0000-4000-8000-000000000002";
       }},
      {"closed by someone else",
       [](auto& t) {
         // Both copies change together and still agree with each other. What is left to notice is
         // that the closer is not the operator being asked about.
         t.answer["session"]["closed_by"] = "outro";
         t.answer["request"]["decision"]["session"]["closed_by"] = "outro";
       }},
      {"neither a closing time nor a capture time",
       [](auto& t) {
         // The time goes from both sessions and from the settlement, so that nothing disagrees and
         // the absence itself has to be refused.
         t.answer["session"].erase("closed_at");
         t.answer["request"]["decision"]["session"].erase("closed_at");
         t.settlement.erase("captured_at");
         // Copied after the erase, so the recorded settlement still equals the one handed in.
         t.check["closing_settlement"]["settlement"] = t.settlement;
       }},
      {"bank check by another operator", [](auto& t) { t.check["operator"] = "outro"; }},
      {"bank check on another basis", [](auto& t) { t.check["comparison_basis"] = "closing_total"; }},
      {"intent on another basis", [](auto& t) { t.intent["bank_expected_basis"] = "closing_total"; }},
      {"counted amount as a fraction", [](auto& t) { t.check["counted_cents"] = 9000.0; }},
      {"one counted amount missing", [](auto& t) { t.check.erase("counted_cents"); }},
  };
  for (const auto& c : cases) {
    // Without this the changes would pile up, and a later case could pass because of an earlier
    // one.
    reset();
    c.change(*this);
    // The closing recorded the fixture's settlement; the caller hands the changed one.
    EXPECT_EQ(verify(settlement), ProofResult(false)) << c.name;
  }
}

// Here the documents agree and a stored column does not: the session's status, the fence's state
// or epoch, the intent's applied mark, or the check's operation.
TEST_F(SharedClosingProof, RowsThatDoNotShowAnAppliedClosingAreNotProven) {
  for (const char* change :
       {"UPDATE cash_sessions SET status='review'", "UPDATE cash_closing_fences SET state='frozen'",
        "UPDATE cash_closing_bank_intents SET applied=0",
        "UPDATE cash_bank_checks SET operation='7e000000-0000-4000-8000-000000000002'",
        "UPDATE cash_closing_fences SET epoch=2"}) {
    // The first change leaves the session in review and write() does not touch that table, so the
    // status is restored here for the rounds that follow.
    db.exec("UPDATE cash_sessions SET status='closed'");
    write(answer.dump(), check.dump(), intent.dump());
    // Runs after write(), which would otherwise replace the changed row.
    db.exec(change);
    EXPECT_EQ(shared_closing_audit::verify_shared_closing_proof(db, store_a, terminal, request_1, session_1, operator_1,
                                                                settlement),
              ProofResult(false))
        << change;
  }
}

TEST_F(SharedClosingProof, MissingRowsAreFalseAndUnreadableOnesAreCodes) {
  write(answer.dump(), check.dump(), intent.dump());
  // Calls the proof directly, because verify() would rewrite the rows and undo what the test has
  // just altered.
  const auto run = [&](const char* operator_id) {
    return shared_closing_audit::verify_shared_closing_proof(db, store_a, terminal, request_1, session_1, operator_id,
                                                             settlement);
  };
  // The intent row is still there but under another operator, so for operator_1 it counts as
  // missing and not as an error.
  db.exec("UPDATE cash_closing_bank_intents SET operator_id='outro'");
  EXPECT_EQ(run(operator_1), ProofResult(false));
  write(answer.dump(), check.dump(), intent.dump());
  db.exec("UPDATE cash_closing_fences SET request_id='7e000000-0000-4000-8000-000000000002'");
  EXPECT_EQ(run(operator_1), ProofResult(false));  // the fence moved on to a later request
  write(answer.dump(), check.dump(), intent.dump());
  db.exec("DELETE FROM cash_closing_snapshots");
  EXPECT_EQ(run(operator_1), ProofResult(false));
  // A stored answer that is not JSON, even when other rows would not match.
  write("{x", check.dump(), intent.dump());
  // The open status alone would give false, so the code expected below shows that unreadable text
  // takes precedence. The session stays open for the next check too.
  db.exec("UPDATE cash_sessions SET status='open'");
  EXPECT_EQ(run(operator_1), ProofResult(std::string(shared_closing_audit::proof_invalid)));
  write(answer.dump(), check.dump(), "[");
  EXPECT_EQ(run(operator_1), ProofResult(std::string(shared_closing_audit::proof_invalid)));
  // Kept for last: write() deletes from this table and would fail once it is gone. A query that
  // cannot run has its own code, apart from text that cannot be read.
  db.exec("DROP TABLE cash_closing_bank_intents");
  EXPECT_EQ(run(operator_1), ProofResult(std::string(shared_closing_audit::proof_unavailable)));
}

}  // namespace
}  // namespace vexul::shared_closing_audit_test
