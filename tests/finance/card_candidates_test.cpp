// The card payments still to settle, read from the cash ledger: grouping per sale, session,
// terminal and method, the order, settled payments left out, the components a movement must carry,
// and whose terminal a payment of a shared session counts for.

#include "finance/card_fees.h"

#include "cash/cash_fixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace vexul::card_candidates_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::session_1;
using testing::session_2;
using testing::store_a;

constexpr const char* other_terminal = "0e7e0000-0000-4000-8000-0000000000ee";

class CardCandidates : public testing::CashFixture {
 protected:
  void SetUp() override {
    CashFixture::SetUp();
    add_session(session_1, "open");
    add_session(session_2, "closed");
  }
  // A movement of `sale` recorded by `by` (this computer's terminal when empty).
  void movement(const std::string& id, const char* session, const char* kind, const std::string& components,
                const char* at, std::optional<std::string> sale, const std::string& by = "",
                const char* description = "") {
    auto insert = db.prepare("INSERT INTO cash_movements VALUES(?1,?2,?3,?2,?4,?5,?6,?7,?8,?9,?10,0)");
    insert.bind(1, store_a).bind(2, id).bind(3, session).bind(4, by.empty() ? terminal : by).bind(5, "op");
    insert.bind(6, kind).bind(7, at).bind(8, description).bind(9, components).bind(10, sale);
    insert.run();
  }
  json candidates(std::optional<std::string_view> session = std::nullopt) {
    return card_fees::list_card_payment_candidates(db, store_a, session);
  }
  std::string refusal(std::optional<std::string_view> session = std::nullopt) {
    return failure_of([&] { candidates(session); });
  }
  json candidate(const char* sale, const char* session, const std::string& by, const char* method, std::int64_t gross,
                 const char* at) {
    return {{"sale", sale},     {"session", session},   {"terminal", by},
            {"method", method}, {"gross_cents", gross}, {"occurred_at", at}};
  }
};

TEST_F(CardCandidates, OneEntryPerSaleSessionTerminalAndMethodLatestFirst) {
  EXPECT_EQ(candidates(), json::array());
  // Edited from debit to part credit: both keep the sale's first moment, credit first.
  movement("m01", session_1, "sale", R"({"debit":100})", "2026-05-01T10:00:00Z", "s-edit");
  movement("m02", session_1, "edit", R"({"debit":-40,"credit":40})", "2026-05-01T10:05:00Z", "s-edit");
  // Cancelled: nothing left.
  movement("m03", session_1, "sale", R"({"debit":100})", "2026-05-01T11:00:00Z", "s-cancel");
  movement("m04", session_1, "cancel", R"({"debit":-100})", "2026-05-01T11:01:00Z", "s-cancel");
  // Two movements of one sale and method: one entry.
  movement("m05", session_1, "sale", R"({"debit":30})", "2026-05-01T09:00:00Z", "s-two");
  movement("m06", session_1, "edit", R"({"debit":70})", "2026-05-01T12:00:00Z", "s-two");
  // Two sessions: separate groups, a negative one takes nothing from the other.
  movement("m07", session_1, "sale", R"({"credit":50})", "2026-05-01T08:00:00Z", "s-split");
  movement("m08", session_2, "edit", R"({"credit":-20})", "2026-05-01T08:30:00Z", "s-split");
  // An edit's refund is not read at all, a movement without a sale neither, nor a cash kind.
  movement("m09", session_1, "edit", "não é JSON", "2026-05-01T13:00:00Z", "s-two", "", "Devolução na edição #3");
  movement("m10", session_1, "sale", "não é JSON", "2026-05-01T13:00:00Z", std::nullopt);
  movement("m11", session_1, "supply", "não é JSON", "2026-05-01T13:00:00Z", "s-two");
  // PIX only; and an equal moment for two sales, ordered by sale.
  movement("m12", session_1, "sale", R"({"pix":900})", "2026-05-01T14:00:00Z", "s-pix");
  movement("m13", session_1, "sale", R"({"credit":10})", "2026-05-01T15:00:00Z", "s-b");
  movement("m14", session_1, "order_advance", R"({"debit":20})", "2026-05-01T15:00:00Z", "s-a");

  EXPECT_EQ(candidates(), (json{candidate("s-a", session_1, terminal, "debit", 20, "2026-05-01T15:00:00Z"),
                                candidate("s-b", session_1, terminal, "credit", 10, "2026-05-01T15:00:00Z"),
                                candidate("s-edit", session_1, terminal, "credit", 40, "2026-05-01T10:00:00Z"),
                                candidate("s-edit", session_1, terminal, "debit", 60, "2026-05-01T10:00:00Z"),
                                candidate("s-two", session_1, terminal, "debit", 100, "2026-05-01T09:00:00Z"),
                                candidate("s-split", session_1, terminal, "credit", 50, "2026-05-01T08:00:00Z")}));
  // Asked for one session, the other session's movements are not read.
  EXPECT_EQ(candidates(session_2), json::array());
  EXPECT_EQ(candidates(session_1).size(), 6u);
}

TEST_F(CardCandidates, ASaleAndMethodSettledEitherWayIsNoCandidateInAnySession) {
  movement("m01", session_1, "sale", R"({"debit":100,"credit":200})", "2026-05-01T10:00:00Z", "s-1");
  movement("m02", session_2, "sale", R"({"debit":300})", "2026-05-01T11:00:00Z", "s-1");
  movement("m03", session_1, "sale", R"({"debit":400,"credit":500})", "2026-05-01T12:00:00Z", "s-2");
  db.prepare(
        "INSERT INTO card_settlements VALUES(?1,'st-1','s-1',?2,?3,'debit',100,90,10,'2026-05-02','ref',"
        "'2026-05-02T10:00:00Z','op','cap')")
      .bind_all(store_a, session_1, terminal)
      .run();
  db.prepare(
        "INSERT INTO card_closing_settlements VALUES(?1,'cl-1',?2,?3,'credit',500,500,0,'2026-05-02','Fechamento',"
        "'2026-05-02T10:00:00Z','op','Taxas de Maquininha')")
      .bind_all(store_a, session_2, terminal)
      .run();
  db.prepare("INSERT INTO card_closing_sources VALUES(?1,'cl-1','s-2','credit',500)").bind_all(store_a).run();
  EXPECT_EQ(candidates(), (json{candidate("s-2", session_1, terminal, "debit", 400, "2026-05-01T12:00:00Z"),
                                candidate("s-1", session_1, terminal, "credit", 200, "2026-05-01T10:00:00Z")}));
}

// Every selected movement must carry a JSON object of whole numbers, even one without card amounts.
TEST_F(CardCandidates, TheComponentsOfEverySelectedMovement) {
  const struct {
    const char* components;
    std::int64_t debit;  // -1: refused
  } cases[] = {
      {"{}", 0},
      {R"(  {"debit":5,"cash":-3}  )", 5},
      {R"({"debit":1.5})", -1},
      {R"({"debit":"100"})", -1},
      {R"({"debit":null})", -1},
      {R"({"debit":5,"pix":{"x":1}})", -1},
      {R"({"debit":1e2})", -1},
      {R"({"debit":5} x)", -1},
      {R"({"debit":9223372036854775808})", -1},
      {"[5]", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.components);
    db.exec("DELETE FROM cash_movements");
    movement("m01", session_1, "order_advance", c.components, "2026-05-01T10:00:00Z", "s-1");
    if (c.debit < 0) {
      EXPECT_EQ(refusal(), "Pagamento de origem inválido");
    } else {
      const json list = candidates();
      EXPECT_EQ(list.empty() ? 0 : list[0]["gross_cents"].get<std::int64_t>(), c.debit);
    }
  }
  db.exec("DELETE FROM cash_movements");
  const auto most = std::to_string(std::numeric_limits<std::int64_t>::max());
  movement("m01", session_1, "sale", R"({"debit":)" + most + "}", "2026-05-01T10:00:00Z", "s-1");
  movement("m02", session_1, "edit", R"({"debit":1})", "2026-05-01T10:01:00Z", "s-1");
  EXPECT_EQ(refusal(), "Total de cartão acima do limite");
}

TEST_F(CardCandidates, APaymentOfASharedSessionCountsForTheTerminalOfItsSale) {
  // Sold here, edited and cancelled on the other terminal.
  movement("m01", session_1, "sale", R"({"debit":100})", "2026-05-01T10:00:00Z", "s-1");
  movement("m02", session_1, "edit", R"({"debit":-30,"credit":30})", "2026-05-01T10:05:00Z", "s-1", other_terminal);
  // Sold on the other terminal.
  movement("m03", session_1, "sale", R"({"credit":70})", "2026-05-01T11:00:00Z", "s-2", other_terminal);
  EXPECT_EQ(candidates(session_1),
            json::array({candidate("s-2", session_1, other_terminal, "credit", 70, "2026-05-01T11:00:00Z"),
                         candidate("s-1", session_1, terminal, "credit", 30, "2026-05-01T10:00:00Z"),
                         candidate("s-1", session_1, terminal, "debit", 100 - 30, "2026-05-01T10:00:00Z")}));
  // Without a session: this terminal's sales with every movement of theirs, the other terminal's
  // edit included; the other terminal's own sale is not this terminal's to settle.
  EXPECT_EQ(candidates(),
            json::array({candidate("s-1", session_1, terminal, "credit", 30, "2026-05-01T10:00:00Z"),
                         candidate("s-1", session_1, terminal, "debit", 100 - 30, "2026-05-01T10:00:00Z")}));

  // One sale sold on two terminals: refused for the session (before any components are read),
  // left out without one; a sale this terminal took no part in is not read at all.
  movement("m04", session_1, "sale", R"({"debit":5})", "2026-05-01T12:00:00Z", "s-1", other_terminal);
  movement("m05", session_1, "edit", "não é JSON", "2026-05-01T09:00:00Z", "s-3", other_terminal);
  EXPECT_EQ(refusal(session_1), "Origem da venda divergente; confira os movimentos preservados");
  EXPECT_EQ(candidates(), json::array());
}

TEST_F(CardCandidates, ASaleCancelledOnAnotherTerminalIsNoCandidate) {
  movement("m01", session_2, "sale", R"({"credit":400})", "2026-05-01T10:00:00Z", "s-9");
  movement("m02", session_2, "cancel", R"({"credit":-400})", "2026-05-01T10:30:00Z", "s-9", other_terminal);
  // Only this terminal's movement would have left 400 to settle.
  EXPECT_EQ(candidates(), json::array());
  // A sale this terminal only edited belongs to the terminal that made it.
  movement("m03", session_2, "sale", R"({"debit":50})", "2026-05-01T11:00:00Z", "s-8", other_terminal);
  movement("m04", session_2, "edit", R"({"debit":-10,"credit":10})", "2026-05-01T11:10:00Z", "s-8");
  EXPECT_EQ(candidates(), json::array());
  EXPECT_EQ(candidates(session_2),
            (json{candidate("s-8", session_2, other_terminal, "credit", 10, "2026-05-01T11:00:00Z"),
                  candidate("s-8", session_2, other_terminal, "debit", 40, "2026-05-01T11:00:00Z")}));
}

}  // namespace
}  // namespace vexul::card_candidates_test
