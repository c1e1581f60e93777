// The bank conference of a finalized shared closing: captured after a dry run of the card bank
// closing, applied once the central service reports the request closed.

#include "finance/card_bank_conference.h"

#include "finance/card_fees.h"
#include "support/failure.h"

#include "cash/closing_fixture.h"

#include <gtest/gtest.h>

namespace vexul::card_bank_conference_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::session_1;
using testing::store_a;

// Drives a bank conference through its two steps against a test database. The capture rehearses
// the card closing it is given, undoes what that wrote and keeps an intent row with the counted
// values. The apply reads the central answer, runs the closing for real and stores the bank check.
// The intent row carries operator and values from the first step to the second, since the apply is
// given neither. A fake closing shows when and for whom it runs, and the last test uses the real
// one over recorded movements.
constexpr const char* request_1 = testing::closing_request_1;

using BankConference = testing::ClosingFixture;

// A stand-in for the finance book's card bank closing: writes a row, answers the settlement.
struct FakeCardClosing {
  // Rehearsals and real runs both count, which tells a repeat answered from the stored intent from
  // one that ran the closing again.
  int calls = 0;
  std::string operator_seen;
  // When set, the closing throws this text after its row is written, so the caller has something
  // to undo.
  std::string refusal;
  // The lambda holds a pointer to this object, so the fake must outlive the functions it hands
  // out; a refusal changed later still reaches them.
  card_bank_conference::CardBankClosing function() {
    return [this](sqlite::Connection& db, const local_session::LocalSession& session, std::string_view,
                  std::string_view request, const json& check, std::string_view at) -> json {
      ++calls;
      operator_seen = session.operator_id;
      // SQLite undoes schema changes on rollback too, so a missing table afterwards proves that
      // the whole rehearsal was undone, not just the insert.
      db.exec("CREATE TABLE IF NOT EXISTS fake_card_closings(request TEXT)");
      db.prepare("INSERT INTO fake_card_closings VALUES(?1)").bind_all(request).run();
      if (!refusal.empty()) throw Failure(refusal);
      return {{"expected_cents", 12'500}, {"settlement", {{"captured_at", at}, {"net", check["bank_counted_cents"]}}}};
    };
  }
};

TEST_F(BankConference, TheBankConferenceIsCapturedAfterADryRunAndAppliedOnceClosed) {
  add_session(session_1, "open", 4);
  FakeCardClosing card;
  const auto finalize = json{{"action", "finalize"}, {"session_id", session_1}, {"request_id", request_1}};
  const json check = {
      {"bank_counted_cents", 10'000}, {"bank_expected_basis", "closing_cards"}, {"card_same_receipts_confirmed", true}};
  const auto capture = [&](const local_session::LocalSession& who, const json& local_check) {
    return failure_of(
        [&] { card_bank_conference::capture_bank_conference_intent(db, who, finalize, local_check, card.function()); });
  };
  const auto intents = [&] { return count("SELECT count(*) FROM cash_closing_bank_intents"); };
  // In SQLite a savepoint opened outside a transaction starts one, so a savepoint left behind
  // would show here as an open transaction.
  const auto no_savepoint = [&] { return !db.in_transaction(); };

  card.refusal = "Recebimentos divergentes";
  EXPECT_EQ(capture(session_of(), check), "Recebimentos divergentes");
  EXPECT_EQ(intents(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name='fake_card_closings'"), 0);  // the dry run undone
  EXPECT_TRUE(no_savepoint());
  card.refusal.clear();
  EXPECT_EQ(capture(session_of(), check), "");
  EXPECT_TRUE(no_savepoint());
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name='fake_card_closings'"), 0);
  // The same values in another key order: nlohmann::json sorts object keys, so both documents are
  // equal and this counts as a repeat.
  EXPECT_EQ(
      capture(
          session_of(),
          json::parse(
              R"({"card_same_receipts_confirmed":true,"bank_expected_basis":"closing_cards","bank_counted_cents":10000})")),
      "");
  EXPECT_EQ(card.calls, 2);  // the repeat wrote and ran nothing
  // One cent more under the same request is a conflict, not an update. The difference of -2,500
  // further down shows that the first count of 10,000 stayed in place.
  EXPECT_EQ(capture(session_of(), with(check, {{"bank_counted_cents", 10'001}})),
            "Conferência bancária já capturada com outros valores; consulte o fechamento antes de alterar");
  EXPECT_EQ(capture(session_of(), with(check, {{"bank_expected_basis", "local"}})), "Conferência bancária inválida");
  EXPECT_EQ(intents(), 1);

  // Applied only when the answer reports the request closed, in the name of who captured it.
  const json frozen = {{"request", request("frozen")}, {"session", {{"id", session_1}}}};
  // A frozen request is neither an error nor a reason to apply: the call returns quietly and the
  // intent waits for a later answer.
  EXPECT_EQ(failure_of([&] {
              card_bank_conference::apply_bank_conference(db, session_of(testing::operator_2), frozen, card.function());
            }),
            "");
  // The closing time becomes the captured_at of the bank check, so a closed answer without one is
  // refused and the intent stays open for a complete answer.
  json closed = {{"request", request("closed", 3)}, {"session", {{"id", session_1}}}};
  EXPECT_EQ(failure_of([&] {
              card_bank_conference::apply_bank_conference(db, session_of(testing::operator_2), closed, card.function());
            }),
            "Fechamento sem data confirmada");
  EXPECT_EQ(count("SELECT applied FROM cash_closing_bank_intents"), 0);
  closed["session"]["closed_at"] = "2026-05-01T20:00:00Z";
  EXPECT_EQ(failure_of([&] {
              card_bank_conference::apply_bank_conference(db, session_of(testing::operator_2), closed, card.function());
            }),
            "");
  // Operator 2 makes the call, but the closing runs as operator 1, who captured. The fake
  // overwrites this field on each run, so running under the caller's session would leave operator
  // 2 here.
  EXPECT_EQ(card.operator_seen, testing::operator_1);
  EXPECT_EQ(count("SELECT applied FROM cash_closing_bank_intents"), 1);
  const json document = json::parse(text("SELECT document FROM cash_bank_checks"));
  // Counted less expected: 10,000 from the check minus the fake's 12,500.
  EXPECT_EQ(document["difference_cents"], -2'500);
  EXPECT_EQ(document["operator"], testing::operator_1);
  EXPECT_EQ(document["captured_at"], "2026-05-01T20:00:00Z");
  EXPECT_EQ(document["scope"], "local_check_not_bank_balance");
  EXPECT_EQ(text("SELECT operation FROM cash_bank_checks"), request_1);
  // Stored once: a second closed answer finds no unapplied intent.
  EXPECT_EQ(failure_of([&] { card_bank_conference::apply_bank_conference(db, session_of(), closed, card.function()); }),
            "");
  EXPECT_EQ(count("SELECT count(*) FROM cash_bank_checks"), 1);
  EXPECT_TRUE(no_savepoint());
}

TEST_F(BankConference, AnIntentIsAppliedOnlyForItsOwnSession) {
  add_session(session_1, "open", 4);
  add_session(testing::session_2, "closed", 4);
  db.prepare(
        "INSERT INTO cash_closing_bank_intents(establishment_id,request_id,session_id,operator_id,document) "
        "VALUES(?1,?2,?3,?4,'{\"bank_counted_cents\":1}')")
      .bind_all(store_a, request_1, session_1, testing::operator_1)
      .run();
  FakeCardClosing card;
  // Same request, closed and dated, but for session 2: the session is the one thing left that can
  // keep the intent from being applied.
  json closed = {{"request", with(request("closed", 3), {{"session_id", testing::session_2}})},
                 {"session", {{"id", testing::session_2}, {"closed_at", "2026-05-01T20:00:00Z"}}}};
  EXPECT_EQ(failure_of([&] { card_bank_conference::apply_bank_conference(db, session_of(), closed, card.function()); }),
            "");
  EXPECT_EQ(card.calls, 0);
  EXPECT_EQ(count("SELECT applied FROM cash_closing_bank_intents"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cash_bank_checks"), 0);
}

// The finance book's closing by default: the capture rehearses it and keeps no card row, the apply
// records it and its result is the bank check's closing settlement.
TEST_F(BankConference, TheCardBankClosingOfTheFinanceBook) {
  open_session(session_1);
  // PIX 10,000 and debit 20,000 make up the 30,000 that the check expects.
  add_movement(session_1, "m-pix", "sale", R"({"pix":10000})", "2026-05-01T10:00:00Z", testing::sale_1);
  add_movement(session_1, "m-debit", "sale", R"({"debit":20000})", "2026-05-01T11:00:00Z", testing::sale_2);
  const auto finalize = json{{"action", "finalize"}, {"session_id", session_1}, {"request_id", request_1}};
  const json check = {{"bank_counted_cents", 29'500},
                      {"bank_expected_basis", "closing_cards"},
                      {"bank_expected_cents", 30'000},
                      {"card_received_methods", {"debit"}},
                      {"card_same_receipts_confirmed", true}};
  const auto card_rows = [&] {
    return text(
        "SELECT (SELECT count(*) FROM card_closing_settlements)||'/'||(SELECT count(*) FROM "
        "card_closing_sources)||'/'||(SELECT count(*) FROM card_settlement_outbox)");
  };
  // With 29,999 the check no longer matches the ledger's 30,000, so the capture is refused and no
  // intent is kept.
  EXPECT_EQ(failure_of([&] {
              card_bank_conference::capture_bank_conference_intent(db, session_of(), finalize,
                                                                   with(check, {{"bank_expected_cents", 29'999}}),
                                                                   card_fees::card_bank_closing());
            }),
            "Recebimentos alterados; atualize a conferência");
  EXPECT_EQ(count("SELECT count(*) FROM cash_closing_bank_intents"), 0);
  EXPECT_EQ(failure_of([&] {
              card_bank_conference::capture_bank_conference_intent(db, session_of(), finalize, check,
                                                                   card_fees::card_bank_closing());
            }),
            "");
  EXPECT_EQ(count("SELECT count(*) FROM cash_closing_bank_intents"), 1);
  EXPECT_EQ(card_rows(), "0/0/0");
  EXPECT_FALSE(db.in_transaction());

  const json closed = {{"request", request("closed", 3)},
                       {"session", {{"id", session_1}, {"closed_at", "2026-05-01T20:00:00Z"}}}};
  EXPECT_EQ(failure_of([&] {
              card_bank_conference::apply_bank_conference(db, session_of(), closed, card_fees::card_bank_closing());
            }),
            "");
  EXPECT_EQ(card_rows(), "1/1/1");
  const json document = json::parse(text("SELECT document FROM cash_bank_checks"));
  // The 500 between 30,000 expected and 29,500 counted is taken as the card fee. Net expected then
  // equals the count, so the difference is 0, and the debit alone bears the fee: 20,000 - 500 =
  // 19,500.
  EXPECT_EQ(document["closing_settlement"]["fee_cents"], 500);
  EXPECT_EQ(document["closing_settlement"]["settlement"]["received_on"], "2026-05-01");
  EXPECT_EQ(document["net_expected_cents"], 29'500);
  EXPECT_EQ(document["difference_cents"], 0);
  EXPECT_EQ(document["card_summary"]["net_cents"], 19'500);
  EXPECT_EQ(count("SELECT applied FROM cash_closing_bank_intents"), 1);
  EXPECT_FALSE(db.in_transaction());
}

}  // namespace
}  // namespace vexul::card_bank_conference_test
