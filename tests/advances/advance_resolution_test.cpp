// Regularising a receipt the cloud refused: the gate before anything is read, the repeat of the
// same request through its states, the receipts that may be regularised and the event proposed.

#include "advances/advance_resolution.h"

#include "advances/advance_fixture.h"

#include <gtest/gtest.h>

namespace vexul::advance_resolution_test {
namespace {

using nlohmann::json;
using testing::advance_op;
using testing::failure_of;
using testing::order_id;
using testing::session_1;
using testing::store_a;

// Both ids are in lower case with hyphens. The gate test shows that the first one, put in upper
// case or in braces, is refused as an invalid identifier.
const std::string resolution_1 = "0e000000-0000-4000-8000-000000000001";
const std::string resolution_2 = "0e000000-0000-4000-8000-000000000002";

// Tests start from one refused receipt and ask for its regularisation through resolve, or through
// refusal when they expect an exception text. The defaults make up an acceptable request, so a
// test names just the argument it spoils.
class AdvanceResolution : public testing::AdvanceFixture {
 protected:
  // Order 1 with a receipt of 5000 refused for a revision conflict, its session in review.
  void SetUp() override {
    AdvanceFixture::SetUp();
    put_order(order_id(1), 10000);
    // The state "error" and the code in the last argument make the receipt eligible. The stored
    // resolution repeats them as original_state and original_error.
    put_event(order_id(1), 1, "receive", {{"amount_cents", 5000}, {"method", "pix"}}, "error", std::nullopt,
              std::nullopt, "advance_revision_conflict");
    // There is no WHERE, so every session row goes to review, with the same code as the receipt's
    // error.
    db.exec("UPDATE cash_sessions SET status='review',review_reason='advance_revision_conflict'");
  }
  // The source number becomes an id through advance_op, and the fixed time ends up as captured_at
  // in the proposed event.
  json resolve(const std::string& operation, const std::string& reason = "Conferido no extrato", bool admin = true,
               bool confirmed = true, int source = 1) {
    return order_advances::apply_order_advance_resolution(db, session_of(testing::operator_1, admin), operation,
                                                          advance_op(source), confirmed, reason, 1'777'000'000);
  }
  // Runs resolve, drops its JSON and returns the exception's text, or an empty string when the
  // call succeeds.
  std::string refusal(const std::string& operation, const std::string& reason = "Conferido no extrato",
                      bool admin = true, bool confirmed = true, int source = 1) {
    return failure_of([&] { resolve(operation, reason, admin, confirmed, source); });
  }
  // Puts the cash operation in the state an answer from the cloud would leave. The resolution's
  // own row stays untouched, so a change in what a repeat reports can come only from the cash
  // operation. The values are joined into the SQL text, so pass plain literals without quotes.
  void set_state(const std::string& operation, const std::string& state) {
    db.exec("UPDATE cash_operations SET state='" + state + "' WHERE operation_id='" + operation + "'");
  }
};

TEST_F(AdvanceResolution, TheGateComesBeforeAnyRead) {
  // One text serves three refusals: the check not confirmed, an operator who is no administrator,
  // and a reason that is too short.
  const char* gate = "Administrador deve conferir o recebimento e justificar a regularização";
  // A database without the table: a read would fail with its own text.
  db.exec("ALTER TABLE order_advance_resolutions RENAME TO kept_aside");
  EXPECT_EQ(refusal(resolution_1, "Conferido no extrato com o gerente", true, false), gate);
  EXPECT_EQ(refusal(resolution_1, "Conferido no extrato com o gerente", false), gate);
  // The reason has eight characters with its spaces and four without them, so its length is
  // measured after trimming.
  EXPECT_EQ(refusal(resolution_1, "  sim!  "), gate);
  EXPECT_EQ(refusal("0E000000-0000-4000-8000-000000000001"), "Identificador inválido");
  EXPECT_EQ(refusal("{" + resolution_1 + "}"), "Identificador inválido");
  db.exec("ALTER TABLE kept_aside RENAME TO order_advance_resolutions");
  // Five characters are enough for a reason, here seven bytes in UTF-8. The table had to get its
  // name back first, because this call goes past the gate and stores a row.
  EXPECT_EQ(resolve(resolution_1, "ações"), (json{{"operation", resolution_1}, {"pending", true}}));
}

// Surrounds the refused receipt with events in other states and on another order, to show which of
// them the proposed event counts and that the stored text is complete.
TEST_F(AdvanceResolution, TheResolutionProposesTheReceiptAgain) {
  put_order(order_id(2), 1000);
  put_event(order_id(1), 2, "receive", {{"amount_cents", 100}, {"method", "pix"}}, std::nullopt);  // pulled
  put_event(order_id(1), 3, "receive", {{"amount_cents", 100}, {"method", "pix"}}, "synced");
  put_event(order_id(1), 4, "receive", {{"amount_cents", 100}, {"method", "pix"}}, "pending");
  put_event(order_id(2), 5, "receive", {{"amount_cents", 100}, {"method", "pix"}}, "synced");
  resolve(resolution_1, " Conferido no extrato ");
  const std::string stored = text("SELECT document FROM order_advance_resolutions");
  // The resolution and its cash operation must hold the same text, byte for byte.
  EXPECT_EQ(text("SELECT event FROM cash_operations WHERE operation_id='" + resolution_1 + "'"), stored);
  // The receipt column is still NULL here. Without coalesce the whole concatenation would be NULL,
  // since || yields NULL as soon as one operand is.
  EXPECT_EQ(text("SELECT source_operation||'/'||original_state||'/'||original_error||'/'||approved||'/'||"
                 "coalesce(receipt,'-') FROM order_advance_resolutions"),
            advance_op(1) + "/error/advance_revision_conflict/0/-");
  // Sequence 5 fits the four cash operations of events 1, 3, 4 and 5. The pulled event 2 has none
  // and takes no number.
  EXPECT_EQ(text("SELECT action||'/'||session_id||'/'||state||'/'||sequence FROM cash_operations WHERE operation_id='" +
                 resolution_1 + "'"),
            "order_advance_resolution/" + std::string(session_1) + "/pending/5");
  const json original =
      json::parse(text("SELECT document FROM order_advance_events WHERE operation_id='" + advance_op(1) + "'"));
  // The expected revision 2 matches the pulled event 2 and the synced event 3 of order 1. The
  // refused event 1, the pending event 4 and the event of order 2 add nothing. The reason keeps
  // its outer spaces although its length is judged without them.
  EXPECT_EQ(json::parse(stored), (json{{"action", "order_advance_resolution"},
                                       {"captured_at", 1'777'000'000},
                                       {"dependencies", json::array()},
                                       {"document", {{"confirmed", true}, {"reason", " Conferido no extrato "}}},
                                       {"expected_revision", 2},
                                       {"operation", resolution_1},
                                       {"operator", testing::operator_1},
                                       {"original_event", original},
                                       {"session", session_1},
                                       {"source_operation", advance_op(1)},
                                       {"terminal", terminal}}));
  // Parsing and dumping again gives the same bytes, so the stored text has the library's own
  // compact form with sorted keys.
  EXPECT_EQ(json::parse(stored).dump(), stored);
}

TEST_F(AdvanceResolution, ARepeatFollowsItsCashOperation) {
  const std::string reason = "  Conferido no extrato  ";
  EXPECT_EQ(resolve(resolution_1, reason)["pending"], true);
  // Taken after the first request. The equal count further down proves that neither the repeat nor
  // the three refusals added a row.
  const std::string rows = advance_rows();
  EXPECT_EQ(resolve(resolution_1, reason), (json{{"operation", resolution_1}, {"pending", true}}));
  EXPECT_EQ(refusal(resolution_1, "Conferido no extrato"), "UUID da revisão já utilizado com outros dados")
      << "the reason untrimmed";
  // The id, source and reason are the same, but another administrator asks at another time, and
  // the request counts as other data.
  EXPECT_EQ(failure_of([&] {
              order_advances::apply_order_advance_resolution(db, session_of(testing::operator_2, true), resolution_1,
                                                             advance_op(1), true, reason, 1);
            }),
            "UUID da revisão já utilizado com outros dados");
  // A fresh id does not get round the open proposal: while the first one is pending, the same
  // receipt takes no second one.
  EXPECT_EQ(refusal(resolution_2, reason),
            "A revisão anterior aguarda confirmação da Central. Não crie outro recebimento");
  EXPECT_EQ(advance_rows(), rows);

  set_state(resolution_1, "synced");
  EXPECT_EQ(resolve(resolution_1, reason)["pending"], false);
  // Both refused states end the life of the id: the repeat is answered with a refusal, not with a
  // new attempt.
  for (const char* refused : {"error", "conflict"}) {
    set_state(resolution_1, refused);
    EXPECT_EQ(refusal(resolution_1, reason),
              "Revisão recusada pela Central. Sincronize e faça nova conferência com uma nova identificação");
  }
  // A refused proposal does not block a new one under a new id.
  EXPECT_EQ(resolve(resolution_2, reason)["pending"], true);
  // The text x is not JSON, so a repeat that has to read the stored request back fails with a text
  // of its own.
  db.exec("UPDATE order_advance_resolutions SET document='x' WHERE operation_id='" + resolution_2 + "'");
  EXPECT_EQ(refusal(resolution_2, reason), "Revisão inválida");
}

TEST_F(AdvanceResolution, OnlyAReceiptRefusedForAnAdvanceCodeIsRegularised) {
  const char* specific =
      "Esta pendência precisa de conferência financeira específica. O lançamento original foi preservado";
  // A null state stands for a receipt without cash operation, and an empty refusal for a request
  // that must succeed.
  struct Case {
    const char* name;
    const char* kind;
    const char* state;
    const char* error;
    std::string refusal;
  };
  // The rows differ from an eligible receipt in code, state or kind. Together they show that the
  // event must be a receipt, in error or conflict, with one of the two advance codes.
  const std::vector<Case> cases = {
      {"another code", "receive", "error", "cash_conflict", specific},
      {"a receipt still pending", "receive", "pending", "advance_revision_conflict", specific},
      {"a receipt already synced", "receive", "synced", "advance_exceeds_remaining", specific},
      {"an allocation", "allocate", "conflict", "advance_exceeds_remaining", specific},
      {"a pulled receipt, without cash operation", "receive", nullptr, nullptr, "Query returned no rows"},
      {"the other advance code", "receive", "conflict", "advance_exceeds_remaining", ""},
  };
  // The increment gives 11 to 16: always two digits, which complete the last group of the id
  // below, and clear of event 1 from SetUp.
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointers are turned into optionals one by one, because building a std::string from a
    // null pointer is undefined behaviour.
    put_event(order_id(1), ++n, c.kind, {{"amount_cents", 1}, {"method", "pix"}},
              c.state ? std::optional<std::string>(c.state) : std::optional<std::string>(), std::nullopt, std::nullopt,
              c.error ? std::optional<std::string>(c.error) : std::optional<std::string>());
    std::string got;
    try {
      resolve("0e000000-0000-4000-8000-0000000000" + std::to_string(n), "Conferido no extrato", true, true, n);
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.refusal);
  }
}

TEST_F(AdvanceResolution, TheReceiptsSessionMustStillBeOpenOrInReview) {
  db.exec("UPDATE cash_sessions SET status='closed'");
  EXPECT_EQ(refusal(resolution_1),
            "Caixa já fechado. Não é permitido reescrever seu movimento; a devolução ou crédito exige conferência "
            "financeira");
  // The session is opened again so that the next refusal can come only from the fence row, which
  // says closed while the session row says open.
  db.exec("UPDATE cash_sessions SET status='open'");
  db.exec("INSERT INTO cash_closing_fences VALUES('" + std::string(store_a) + "','" + session_1 +
          "','7e000000-0000-4000-8000-000000000001',1,1,'closed')");
  EXPECT_EQ(
      refusal(resolution_1),
      "Este caixa já foi fechado na Central. Sincronize para utilizar a sessão atual; os dados foram preservados.");
  EXPECT_EQ(advance_rows(), "1/1/1/0/0");
}

}  // namespace
}  // namespace vexul::advance_resolution_test
