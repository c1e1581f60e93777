// The card bank closing of a cash session: the bank check against the session's PIX and card
// receipts, its refusals in order (each leaving the card tables as they were), the closing
// settlement with its sources and intent, and one closing per session.

#include "cash/card_settlements.h"
#include "finance/card_fees.h"

#include "cash/cash_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexul::card_bank_closing_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::session_1;
using testing::session_2;
using testing::store_a;

constexpr const char* closing_1 = "7e000000-0000-4000-8000-000000000001";
constexpr const char* closing_2 = "7e000000-0000-4000-8000-000000000002";
// The default closing time, later than every movement the tests here add (the last is at 13:00)
// and on the same UTC day.
constexpr const char* at = "2026-05-01T20:00:00Z";
// The name-based UUID of "card-closing:{store_a}:{closing_1}" in the OID namespace, computed apart.
constexpr const char* closing_1_operation = "5bf7c3b5-c19e-5c9d-8242-81328f6128d1";

// Copies `base`, so the shared checks stay unchanged. A null in `changes` removes the key instead
// of storing a JSON null, which is how the cases express a missing field: with(debit_check,
// {{"bank_counted_cents", nullptr}}) has four keys left out of five.
json with(json base, const json& changes) {
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    if (it->is_null()) base.erase(it.key());
    else base[it.key()] = *it;
  }
  return base;
}

// The bank check of the worked example: PIX 10000, debit 20000, 29500 in the bank.
const json debit_check = {{"card_received_methods", {"debit"}},
                          {"bank_counted_cents", 29'500},
                          {"bank_expected_cents", 30'000},
                          {"bank_expected_basis", "closing_cards"},
                          {"card_same_receipts_confirmed", true}};

// Every test starts with session_1 open and two receipts in it, PIX 10000 and debit 20000, which
// are the 30000 that debit_check expects. A case that changes one field of debit_check is
// therefore one step away from an accepted closing.
class CardBankClosing : public testing::CashFixture {
 protected:
  void SetUp() override {
    CashFixture::SetUp();
    open_session(session_1);
    add_movement(session_1, "m-pix", "sale", R"({"pix":10000})", "2026-05-01T10:00:00Z", testing::sale_1);
    add_movement(session_1, "m-debit", "sale", R"({"debit":20000})", "2026-05-01T11:00:00Z", testing::sale_2);
  }
  // Opens no savepoint of its own: what an accepted closing records stays for the next call unless
  // the test undoes it. Failures pass through as exceptions.
  json close(const json& check, const char* session = session_1, const char* closing = closing_1,
             std::string_view timestamp = at) {
    return card_fees::commit_card_bank_closing(db, session_of(), session, closing, check, timestamp);
  }
  // The message of the failure, which the tests compare as a whole. The closing id is fixed to
  // closing_1, so a case can vary only the check, the session and the time.
  std::string refusal(const json& check, const char* session = session_1, std::string_view timestamp = at) {
    return failure_of([&] { close(check, session, closing_1, timestamp); });
  }
  // Row counts as closings/sources/outbox: "1/1/1" after one closing with a single source, "0/0/0"
  // when nothing was recorded. The counts cover the whole tables, so a row under another session
  // or store would show too.
  std::string card_rows() {
    return text(
        "SELECT (SELECT count(*) FROM card_closing_settlements)||'/'||(SELECT count(*) FROM "
        "card_closing_sources)||'/'||"
        "(SELECT count(*) FROM card_settlement_outbox)");
  }
};

TEST_F(CardBankClosing, TheWorkedExampleRecordsOneDebitClosingWithItsFee) {
  const json result = close(debit_check);
  // Of the 29500 in the bank, 10000 is the PIX, which leaves 19500 net for the debit gross of
  // 20000 and so a fee of 500. With no earlier settlement or refund, nothing else enters the sum.
  const json settlement = {{"captured_at", at},
                           {"captured_terminal", terminal},
                           {"category", "Taxas de Maquininha"},
                           {"fee_cents", 500},
                           {"gross_cents", 20'000},
                           {"id", closing_1},
                           {"method", "debit"},
                           {"net_cents", 19'500},
                           {"occurred_at", at},
                           {"operator", testing::operator_1},
                           {"provider", ""},
                           {"received_on", "2026-05-01"},
                           {"reference", std::string("Fechamento ") + closing_1},
                           {"sale", ""},
                           {"scope", "operator_confirmed_local_not_server_receipt"},
                           {"session", session_1},
                           {"terminal", terminal}};
  // `expected_cents` is 29500 and not the 30000 sent in: once the closing is recorded, the net of
  // 19500 stands in place of the 20000 gross, 10000 + 19500, and no difference remains.
  EXPECT_EQ(
      result,
      (json{{"expected_cents", 29'500}, {"fee_cents", 500}, {"difference_cents", 0}, {"settlement", settlement}}));
  EXPECT_EQ(text("SELECT id||'|'||source_session||'|'||source_terminal||'|'||method||'|'||gross_cents||'|'||net_cents"
                 "||'|'||fee_cents||'|'||received_on||'|'||reference||'|'||captured_at||'|'||operator_id FROM "
                 "card_closing_settlements"),
            std::string(closing_1) + "|" + session_1 + "|" + terminal +
                "|debit|20000|19500|500|2026-05-01|Fechamento " + closing_1 + "|" + at + "|" + testing::operator_1);
  // Only the debit sale is a source. The PIX receipt takes part in the sum but is not settled by
  // the closing.
  EXPECT_EQ(text("SELECT settlement_id||'|'||source_sale||'|'||method||'|'||gross_cents FROM card_closing_sources"),
            std::string(closing_1) + "|" + testing::sale_2 + "|debit|20000");
  // In SQL, `||` with a NULL operand gives NULL, so server_receipt goes through coalesce; "-"
  // shows that a pending row has no receipt yet.
  EXPECT_EQ(text("SELECT operation||'|'||state||'|'||captured_at||'|'||coalesce(server_receipt,'-') FROM "
                 "card_settlement_outbox"),
            std::string(closing_1_operation) + "|pending|" + at + "|-");
  // The source keeps the sale's own time, 11:00, while the settlement carries the closing's,
  // 20:00.
  const json source = {{"gross_cents", 20'000},   {"method", "debit"},    {"occurred_at", "2026-05-01T11:00:00Z"},
                       {"sale", testing::sale_2}, {"session", session_1}, {"terminal", terminal}};
  // The intent is compared as text, so key order and spacing count as well as values.
  // nlohmann::json sorts object keys and dump() without arguments writes no spaces. The braces
  // around `source` make an array of one element.
  EXPECT_EQ(text("SELECT intent FROM card_settlement_outbox"), (json{{"closing", closing_1},
                                                                     {"operator", testing::operator_1},
                                                                     {"protocol", "card_closing_patch32c"},
                                                                     {"settlement", settlement},
                                                                     {"sources", {source}},
                                                                     {"store", store_a},
                                                                     {"terminal", terminal}})
                                                                   .dump());
  // Settled now: no candidate left, and the session's totals carry the closing.
  EXPECT_EQ(card_fees::list_card_payment_candidates(db, store_a, session_1), json::array());
  EXPECT_EQ(card_settlements::card_settlement_totals(db, store_a, session_1)["methods"]["debit"],
            (json{{"gross_cents", 20'000}, {"fee_cents", 500}, {"net_cents", 19'500}}));
}

// The central may write its closing time in any RFC 3339 form: it is recorded as whole UTC seconds,
// and the closing date is that instant's UTC date.
TEST_F(CardBankClosing, AnyRfc3339TimeIsRecordedAsWholeUtcSeconds) {
  // Fractions are cut, not rounded: 20:00:00.999 stays 20:00:00. Offsets are taken out: 17:00 at
  // -03:00 and 22:00 at +02:00 are both 20:00 UTC. In the last form 23:30 at -03:00 becomes 02:30
  // of the next day, so the recorded date differs from the one written in the input.
  const std::pair<const char*, const char*> forms[] = {
      {"2026-05-01T20:00:00Z", "2026-05-01T20:00:00Z"},
      {"2026-05-01T20:00:00.999Z", "2026-05-01T20:00:00Z"},
      {"2026-05-01t20:00:00.5z", "2026-05-01T20:00:00Z"},
      {"2026-05-01T17:00:00-03:00", "2026-05-01T20:00:00Z"},
      {"2026-05-01T22:00:00.123456+02:00", "2026-05-01T20:00:00Z"},
      {"2026-05-01T23:30:00-03:00", "2026-05-02T02:30:00Z"},  // another UTC day
  };
  for (const auto& [given, recorded] : forms) {
    SCOPED_TRACE(given);
    // Takes this form's closing back at the end of the iteration. If it stayed, the debit payment
    // would be settled and the next form's expected 30000 would no longer match.
    sqlite::Savepoint undo(db, "time_form");
    const json result = close(debit_check, session_1, closing_1, given);
    EXPECT_EQ(result["settlement"]["captured_at"], recorded);
    EXPECT_EQ(result["settlement"]["occurred_at"], recorded);
    // The date is the first ten characters of the recorded UTC time, never of the text given.
    EXPECT_EQ(result["settlement"]["received_on"], std::string(recorded).substr(0, 10));
    EXPECT_EQ(text("SELECT received_on||'|'||captured_at FROM card_closing_settlements"),
              std::string(recorded).substr(0, 10) + "|" + recorded);
    EXPECT_EQ(text("SELECT captured_at FROM card_settlement_outbox"), recorded);
  }
}

TEST_F(CardBankClosing, NoSelectedCardGrossRecordsNothingAndReportsTheDifference) {
  // The session has no credit receipt, so selecting credit leaves only the PIX in the expected
  // value, 10000. The 29500 counted then gives a difference of 19500, reported but not refused.
  const json credit = with(debit_check, {{"card_received_methods", {"credit"}}, {"bank_expected_cents", 10'000}});
  EXPECT_EQ(
      close(credit),
      (json{{"expected_cents", 10'000}, {"fee_cents", 0}, {"difference_cents", 19'500}, {"settlement", nullptr}}));
  // No confirmation is needed, the check may be repeated, and the debit payment stays a candidate.
  const json none = with(credit, {{"card_received_methods", json::array()}, {"card_same_receipts_confirmed", nullptr}});
  EXPECT_EQ(close(none)["difference_cents"], 19'500);
  EXPECT_EQ(close(none)["settlement"], nullptr);
  // Three accepted checks have run by now without any savepoint, so a row written by one of them
  // would still be here.
  EXPECT_EQ(card_rows(), "0/0/0");
  EXPECT_EQ(card_fees::list_card_payment_candidates(db, store_a, session_1).size(), 1u);
}

TEST_F(CardBankClosing, TheMethodAndTheFeeOfAClosing) {
  // Added outside the savepoints below, so both cases see it. With both methods selected, 10000 +
  // 20000 + 5000 = 35000 is expected; 34000 counted leaves 24000 net of 25000 gross, a fee of
  // 1000. With debit alone the credit sale stays out and 30000 is expected.
  add_movement(session_1, "m-credit", "sale", R"({"credit":5000})", "2026-05-01T12:00:00Z", "5a1e0003");
  const struct {
    json methods;
    std::int64_t counted;
    std::int64_t expected;
    const char* method;
    std::int64_t fee;
  } cases[] = {
      {{"debit", "credit"}, 34'000, 35'000, "consolidated", 1'000},
      {{"debit"}, 30'000, 30'000, "debit", 0},  // the bank holds all: a closing without fee
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    sqlite::Savepoint undo(db, "closing_case");
    const json result = close(with(debit_check, {{"card_received_methods", c.methods},
                                                 {"bank_counted_cents", c.counted},
                                                 {"bank_expected_cents", c.expected}}));
    EXPECT_EQ(result["settlement"]["method"], c.method);
    EXPECT_EQ(result["fee_cents"], c.fee);
    // A recorded closing takes up the whole shortfall as its fee, so the expected value returned
    // equals the amount counted.
    EXPECT_EQ(result["expected_cents"], c.counted);
    EXPECT_EQ(result["settlement"]["net_cents"], result["settlement"]["gross_cents"].get<std::int64_t>() - c.fee);
  }
  // Both selected, only debit left to settle: the closing is a debit one.
  db.exec("DELETE FROM cash_movements WHERE id='m-credit'");
  // The method comes from the payments settled, not from the selection: two methods are sent but
  // only a debit payment exists.
  EXPECT_EQ(close(with(debit_check, {{"card_received_methods", {"credit", "debit"}}}))["settlement"]["method"],
            "debit");
}

TEST_F(CardBankClosing, RefusalsInTheirOrderLeaveTheCardTablesAsTheyWere) {
  // A closed session with no fence row, used by cases that must fail at the session check and by
  // earlier checks that must win over it.
  add_session(session_2, "closed");
  // Carries a second fault, a fractional amount. The cases about methods use it to show that the
  // methods are checked before the amount.
  const json counted_bad = with(debit_check, {{"bank_counted_cents", 1.5}});
  const std::function<void()> no_setup = [] {};
  // Several cases hold two faults, and the message shows which check comes first: "counted
  // fraction" and "negative without refund" also name the closed session_2. With 30001 in the bank
  // the net would be 20001, above the 20000 gross; with 9999 it would be -1, below the PIX; both
  // get the same message. In "timestamp cut inside a character" the tenth byte is the first half
  // of a two-byte character, so a date taken as ten bytes would split it.
  const struct {
    const char* name;
    json check;
    std::function<void()> setup;
    const char* session;
    std::string_view timestamp;
    const char* message;
  } cases[] = {
      {"methods missing", with(counted_bad, {{"card_received_methods", nullptr}}), no_setup, session_1, at,
       "Informe as modalidades recebidas deste caixa"},
      {"methods not an array", with(counted_bad, {{"card_received_methods", "debit"}}), no_setup, session_1, at,
       "Informe as modalidades recebidas deste caixa"},
      {"a method not text", with(counted_bad, {{"card_received_methods", {"pix", 1}}}), no_setup, session_1, at,
       "Modalidade inválida ou repetida"},
      {"a method not text first", with(counted_bad, {{"card_received_methods", {1}}}), no_setup, session_1, at,
       "Modalidade inválida"},
      {"pix", with(counted_bad, {{"card_received_methods", {"pix"}}}), no_setup, session_1, at,
       "Modalidade inválida ou repetida"},
      {"repeated", with(counted_bad, {{"card_received_methods", {"debit", "debit"}}}), no_setup, session_1, at,
       "Modalidade inválida ou repetida"},
      {"counted fraction", counted_bad, no_setup, session_2, at, "Valor bancário inválido"},
      {"counted text", with(debit_check, {{"bank_counted_cents", "100"}}), no_setup, session_1, at,
       "Valor bancário inválido"},
      {"counted missing", with(debit_check, {{"bank_counted_cents", nullptr}}), no_setup, session_1, at,
       "Valor bancário inválido"},
      {"counted above the limit", with(debit_check, {{"bank_counted_cents", 9'000'000'000'001}}), no_setup, session_1,
       at, "Valor bancário inválido"},
      {"counted below the limit", with(debit_check, {{"bank_counted_cents", -9'000'000'000'001}}), no_setup, session_1,
       at, "Valor bancário inválido"},
      {"negative without refund", with(debit_check, {{"bank_counted_cents", -1}}), no_setup, session_2, at,
       "Valor bancário negativo exige devolução registrada neste caixa"},
      {"session closed without its fence", debit_check, no_setup, session_2, at,
       "Fechamento bancário exige a sessão aberta deste estabelecimento"},
      {"session of no record", debit_check, no_setup, "a3333333-3333-4333-8333-333333333333", at,
       "Fechamento bancário exige a sessão aberta deste estabelecimento"},
      {"a debit receipt that is no candidate", debit_check,
       [&] { add_movement(session_1, "m-loose", "edit", R"({"debit":100})", "2026-05-01T12:00:00Z"); }, session_1, at,
       "Cartões com alterações/estornos não comparáveis. Preserve-os pendentes e confira os recebimentos"},
      {"negative PIX without a PIX refund", debit_check,
       [&] { add_movement(session_1, "m-pix-2", "edit", R"({"pix":-15000})", "2026-05-01T12:00:00Z"); }, session_1, at,
       "Recebimentos não comparáveis"},
      {"expected one cent off", with(debit_check, {{"bank_expected_cents", 29'999}}), no_setup, session_1, at,
       "Recebimentos alterados; atualize a conferência"},
      {"expected missing", with(debit_check, {{"bank_expected_cents", nullptr}}), no_setup, session_1, at,
       "Recebimentos alterados; atualize a conferência"},
      {"no confirmation", with(debit_check, {{"card_same_receipts_confirmed", nullptr}}), no_setup, session_1, at,
       "Confirme que o banco corresponde ao PIX e aos cartões selecionados deste caixa; recebimentos parciais "
       "permanecem pendentes"},
      {"confirmation not true", with(debit_check, {{"card_same_receipts_confirmed", "true"}}), no_setup, session_1, at,
       "Confirme que o banco corresponde ao PIX e aos cartões selecionados deste caixa; recebimentos parciais "
       "permanecem pendentes"},
      {"more in the bank than expected", with(debit_check, {{"bank_counted_cents", 30'001}}), no_setup, session_1, at,
       "Valor bancário maior que o bruto ou incompatível com PIX/recebimentos anteriores; nenhuma taxa registrada"},
      {"less than the PIX", with(debit_check, {{"bank_counted_cents", 9'999}}), no_setup, session_1, at,
       "Valor bancário maior que o bruto ou incompatível com PIX/recebimentos anteriores; nenhuma taxa registrada"},
      {"timestamp without a date", debit_check, no_setup, session_1, "2026-05-0", "Data inválida"},
      {"timestamp cut inside a character", debit_check, no_setup, session_1, "2026-05-0\xc3\xa9T20:00:00Z",
       "Data inválida"},
      {"timestamp of another form", debit_check, no_setup, session_1, "2026-05-01 20:00:00", "Data inválida"},
      {"timestamp without its zone", debit_check, no_setup, session_1, "2026-05-01T20:00:00", "Data inválida"},
      {"timestamp with an empty fraction", debit_check, no_setup, session_1, "2026-05-01T20:00:00.Z", "Data inválida"},
      {"timestamp of 30 February", debit_check, no_setup, session_1, "2026-02-30T20:00:00Z", "Data inválida"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened before the setup so that the movement a case adds is undone with it, and the next
    // case starts again from the two receipts of SetUp.
    sqlite::Savepoint undo(db, "refusal_case");
    c.setup();
    EXPECT_EQ(refusal(c.check, c.session, c.timestamp), c.message);
    // Counted while the savepoint is still open, so rows left by a refused closing would be seen
    // here and not hidden by the undo.
    EXPECT_EQ(card_rows(), "0/0/0");
  }
  // The limits themselves pass the bank amount's check.
  for (const std::int64_t counted : {9'000'000'000'000, -9'000'000'000'000}) {
    // Each limit is refused too, but by a later check, and that message shows the amount itself
    // was accepted: the positive one exceeds the gross, the negative one lacks a refund.
    EXPECT_EQ(refusal(with(debit_check, {{"bank_counted_cents", counted}}), session_1),
              counted > 0 ? "Valor bancário maior que o bruto ou incompatível com PIX/recebimentos anteriores; "
                            "nenhuma taxa registrada"
                          : "Valor bancário negativo exige devolução registrada neste caixa");
  }
}

// E = P + N0 + G - R, Net = C - P - N0 + R, Fee = G - Net, D = C - E, over the session's own
// receipts, refunds and earlier settlements.
TEST_F(CardBankClosing, TheFormulasOverReceiptsRefundsAndEarlierSettlements) {
  // In the formulas P is the PIX received, N0 the net of earlier settlements, G the card gross
  // being settled, R the refunds and C the amount counted. This movement gives R = 2000: the debit
  // goes down and the same value leaves as cash, so its parts add up to zero.
  const auto refund = [&] {
    add_movement(session_1, "m-refund", "edit", R"({"debit":-2000,"cash":2000})", "2026-05-01T12:00:00Z",
                 testing::sale_2, false, "Devolução na edição #1");
  };
  const auto credit_sale = [&] {
    add_movement(session_1, "m-credit", "sale", R"({"credit":5000})", "2026-05-01T12:30:00Z", "5a1e0003");
  };
  const auto credit_settled = [&] {
    credit_sale();
    // Written straight into the table, as a settlement already made for the credit sale above:
    // 5000 gross, 4800 net, 200 fee. The sale id must be the one credit_sale adds. Terminal, ?3,
    // is used twice, so four bound values are enough.
    db.prepare(
          "INSERT INTO card_settlements VALUES(?1,'0c000000-0000-4000-8000-000000000001','5a1e0003',?2,?3,'credit',"
          "5000,4800,200,'2026-05-01','Extrato','2026-05-01T13:00:00Z',?4,?3)")
        .bind_all(store_a, session_1, terminal, testing::operator_1)
        .run();
  };
  const std::function<void()> none = [] {};
  // Refund case: E = 10000 + 20000 - 2000 = 28000, and 27000 counted gives Net = 27000 - 10000 +
  // 2000 = 19000, a fee of 1000. Earlier settlement: E = 10000 + 4800 + 20000 = 34800, and 34300
  // counted gives Net = 34300 - 10000 - 4800 = 19500, a fee of 500. That closing is a debit one
  // although both methods are selected, because the credit sale is already settled. Refund with
  // nothing selected: E = 8000, D = 7000 - 8000 = -1000.
  const struct {
    const char* name;
    std::function<void()> setup;
    json methods;
    std::int64_t counted;
    std::int64_t expected;  // E
    std::int64_t fee;
    std::int64_t difference;  // D, when nothing is recorded
    const char* method;       // of the closing, or null
  } cases[] = {
      {"the worked example", none, {"debit"}, 29'500, 30'000, 500, 0, "debit"},
      {"credit selected instead", none, {"credit"}, 29'500, 10'000, 0, 19'500, nullptr},
      {"a debit refund: R leaves E, returns to Net", refund, {"debit"}, 27'000, 28'000, 1'000, 0, "debit"},
      {"a refund with nothing selected", refund, json::array(), 7'000, 8'000, 0, -1'000, nullptr},
      {"both methods: consolidated", credit_sale, {"credit", "debit"}, 34'000, 35'000, 1'000, 0, "consolidated"},
      {"an earlier settlement counts its net as N0",
       credit_settled,
       {"debit", "credit"},
       34'300,
       34'800,
       500,
       0,
       "debit"},
      {"only the earlier settlement", credit_settled, {"credit"}, 14'800, 14'800, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sqlite::Savepoint undo(db, "formula_case");
    c.setup();
    const json result = close(with(debit_check, {{"card_received_methods", c.methods},
                                                 {"bank_counted_cents", c.counted},
                                                 {"bank_expected_cents", c.expected}}));
    EXPECT_EQ(result["fee_cents"], c.fee);
    if (c.method) {
      // After a closing the result no longer shows E from the table: the recorded net makes
      // expected and counted equal, with no difference.
      EXPECT_EQ(result["expected_cents"], c.counted);
      EXPECT_EQ(result["difference_cents"], 0);
      EXPECT_EQ(result["settlement"]["method"], c.method);
      EXPECT_EQ(result["settlement"]["gross_cents"].get<std::int64_t>() -
                    result["settlement"]["net_cents"].get<std::int64_t>(),
                c.fee);
    } else {
      // Nothing was recorded, so E and D come back as computed, with D negative when the bank
      // holds less than expected.
      EXPECT_EQ(result["expected_cents"], c.expected);
      EXPECT_EQ(result["difference_cents"], c.difference);
      EXPECT_EQ(result["settlement"], nullptr);
    }
  }
}

// The capture of a shared closing rehearses the bank closing inside a savepoint it always rolls
// back: the figures come out, nothing stays.
TEST_F(CardBankClosing, TheCaptureRehearsalLeavesNoRow) {
  db.exec("SAVEPOINT cash_closing_bank_preview");
  EXPECT_EQ(close(debit_check)["fee_cents"], 500);
  // The rows are visible on this connection before the rollback, which shows that the rehearsal
  // makes the real writes and that the empty counts below come from undoing them.
  EXPECT_EQ(card_rows(), "1/1/1");
  // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE is what ends it.
  db.exec("ROLLBACK TO cash_closing_bank_preview; RELEASE cash_closing_bank_preview");
  EXPECT_EQ(card_rows(), "0/0/0");
  // The debit payment is a candidate again, so the real closing can still settle it.
  EXPECT_EQ(card_fees::list_card_payment_candidates(db, store_a, session_1).size(), 1u);
  // A closing id that is no UUID names no closing.
  EXPECT_EQ(failure_of([&] { close(debit_check, session_1, "fechamento-1"); }), "Data inválida");
  // The check sent was the valid one, so the id alone caused the refusal, and it left no row
  // behind.
  EXPECT_EQ(card_rows(), "0/0/0");
}

TEST_F(CardBankClosing, ASessionClosedBehindAClosedFenceMayStillBeClosedAtTheBank) {
  db.exec("UPDATE cash_sessions SET status='closed'");
  EXPECT_EQ(refusal(debit_check), "Fechamento bancário exige a sessão aberta deste estabelecimento");
  // A fence in state 'frozen' is not enough: the refusal is the same as with no fence at all. Only
  // the change to 'closed' below lets the closing through, with the session row still closed.
  db.prepare("INSERT INTO cash_closing_fences VALUES(?1,?2,?3,1,2,'frozen')")
      .bind_all(store_a, session_1, closing_1)
      .run();
  EXPECT_EQ(refusal(debit_check), "Fechamento bancário exige a sessão aberta deste estabelecimento");
  db.exec("UPDATE cash_closing_fences SET state='closed'");
  EXPECT_EQ(close(debit_check)["fee_cents"], 500);
}

// A negative bank amount is the money given back: it needs a refund of the session.
TEST_F(CardBankClosing, ANegativeBankAmountWithARefundOfTheSession) {
  // Gives back the whole 20000 of the debit sale. The refund is what allows a negative count;
  // without one, even -1 is refused.
  add_movement(session_1, "m-refund", "edit", R"({"debit":-20000})", "2026-05-01T12:00:00Z", testing::sale_2, false,
               "Devolução na edição #1");
  // PIX 10000 less the 20000 refunded: E = 10000 - 20000 with no card gross left.
  EXPECT_EQ(close(with(debit_check, {{"card_received_methods", json::array()},
                                     {"bank_counted_cents", -10'000},
                                     {"bank_expected_cents", -10'000}})),
            (json{{"expected_cents", -10'000}, {"fee_cents", 0}, {"difference_cents", 0}, {"settlement", nullptr}}));
}

TEST_F(CardBankClosing, OneClosingPerSession) {
  close(debit_check);
  // The same check again: the payment is settled, so the figures no longer match.
  EXPECT_EQ(refusal(debit_check), "Recebimentos alterados; atualize a conferência");
  // Against the new figures nothing is left to record.
  EXPECT_EQ(close(with(debit_check, {{"bank_expected_cents", 29'500}}))["settlement"], nullptr);
  // A later card sale of the session reaches the insert, which the session's one closing refuses.
  add_movement(session_1, "m-late", "sale", R"({"debit":1000})", "2026-05-01T13:00:00Z", "5a1e0009");
  std::string failure;
  try {
    // Inside the try block, so it is unwound before the catch and anything the failed closing
    // wrote is gone when the rows are counted.
    sqlite::Savepoint undo(db, "second_closing");
    // closing_2 is a new id, so the constraint that fails is the one on store and session, not a
    // repeated id.
    close(with(debit_check, {{"bank_counted_cents", 30'000}, {"bank_expected_cents", 30'500}}), session_1, closing_2);
  } catch (const sqlite::Error& error) {
    // Only sqlite::Error is caught: this refusal comes from the database constraint, and any
    // exception of another type would fail the test.
    failure = error.what();
  }
  EXPECT_EQ(
      failure,
      "UNIQUE constraint failed: card_closing_settlements.establishment_id, card_closing_settlements.source_session");
  EXPECT_EQ(card_rows(), "1/1/1");
  // The first closing is still the one recorded, untouched by the failed attempt.
  EXPECT_EQ(text("SELECT group_concat(id) FROM card_closing_settlements"), closing_1);
}

}  // namespace
}  // namespace vexul::card_bank_closing_test
