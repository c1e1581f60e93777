// The cash movement of a sale change: which session receives it, what it holds, the refund rules
// of an edit, and that a refusal leaves nothing behind.

#include "cash/sale_compensation.h"

#include "cash/cash_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexul::sale_compensation_test {
namespace {

using nlohmann::json;
using pdv_command::SaleRefund;
using testing::failure_of;
using testing::sale_1;
using testing::session_1;  // the open session
using testing::session_2;  // an earlier, closed one
using testing::store_a;

// Drives record_sale_edit_compensation and record_sale_change_refund with before and after
// documents, then reads back the movement, its context row and the session. The fixture holds one
// local sale; a test adds the sessions, the original sale movement and any link to down payments,
// and compensate() makes the call with a fixed operation id and time. Table cases run inside a
// savepoint, and footprint() taken after the setup shows whether a call wrote something. The
// refund check comes before the compensation, which receives the same refund again.
constexpr std::int64_t now = 1'777'000'000;
// The same instant as `now`, in the form in which movements store it; the two have to change
// together.
constexpr const char* stamp = "2026-04-24T03:06:40Z";
// Serves as operation id and as the id of the movement written, which is how the readers below
// find the result.
constexpr const char* op = "0b0b0001-0000-4000-8000-000000000001";
constexpr const char* close_op = "0b0b00c1-0000-4000-8000-000000000001";
constexpr const char* review_text = "Caixa em revisão; resolva o conflito antes de registrar compensações";
constexpr const char* refund_only = "Devolução disponível apenas ao editar uma venda concluída";

// A negative total stands for the sum of the payments: cash 1000 and pix 500 give 1500. Each
// payment has the same amount in both of its figures.
document::Document doc(std::vector<std::pair<const char*, std::int64_t>> payments, std::int64_t total = -1) {
  document::Document d;
  std::int64_t sum = 0;
  for (const auto& [method, cents] : payments) {
    d.payments.push_back({method, cents, cents});
    sum += cents;
  }
  d.total_cents = total < 0 ? sum : total;
  return d;
}

class SaleCompensation : public testing::CashFixture {
 protected:
  void SetUp() override {
    CashFixture::SetUp();
    // The base SetUp has to run first, as it prepares the database used here. The sale row starts
    // without a cash session, which lets the tests see when the compensation fills it in.
    db.exec("INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents) VALUES('" +
            std::string(store_a) + "','" + sale_1 + "','" + terminal + "','o',1000)");
  }

  // The sale was made in `session` (its earliest "sale" movement).
  void sold_in(const std::string& session, const char* components = R"({"cash":1000})") {
    // The id is fixed, so a case can call this once. The sale is dated before `now`, and so is
    // older than the movement under test.
    add_movement(session, "0b0b5a1e-0000-4000-8000-000000000001", "sale", components, "2026-04-01T12:00:00Z", sale_1);
  }
  void closed_session() {
    add_session(session_2, "closed", 4, "2026-04-01T10:00:00Z", {{"closed_at", "2026-04-01T20:00:00Z"}});
  }
  void linked_to_advances() {
    // The row's presence is what changes the outcome: it sends a cancel to the open session
    // instead of the original one.
    db.exec("INSERT INTO order_advance_settlements VALUES('" + std::string(store_a) + "','pedido','" + sale_1 +
            "','x','{}')");
  }

  // A null `previous` stands for a sale that did not exist before. Because the operation id is
  // fixed, a second successful write needs a rollback first or a direct call with another id.
  void compensate(const char* action, const document::Document* previous, const document::Document& next,
                  std::optional<SaleRefund> refund = std::nullopt) {
    cash::record_sale_edit_compensation(db, session_of(), op, action, sale_1, previous, next, now, refund);
  }

  json written_movement() {
    auto read = db.prepare(
        "SELECT session_id,kind,description,components,mixed,occurred_at,sale_id FROM cash_movements WHERE id=?1");
    read.bind(1, op);
    // JSON null tells the callers that no movement was written.
    if (!read.step()) return nullptr;
    // `mixed` becomes a real boolean because a JSON 1 does not equal a JSON true.
    return {{"session", read.column_text(0)},     {"kind", read.column_text(1)},
            {"description", read.column_text(2)}, {"components", json::parse(read.column_text(3))},
            {"mixed", read.column_int64(4) != 0}, {"occurred_at", read.column_text(5)},
            {"sale", read.column_text(6)}};
  }
  json written_context() {
    const std::string stored =
        text("SELECT context FROM cash_financial_context WHERE operation_id='" + std::string(op) + "'");
    // Parsing an empty text would throw, so a context that is not there is returned as JSON null.
    return stored.empty() ? json(nullptr) : json::parse(stored);
  }
  std::string review_reason(const char* session) {
    return text("SELECT review_reason FROM cash_sessions WHERE id='" + std::string(session) + "'");
  }
};

TEST_F(SaleCompensation, TheReceivingSession) {
  const auto cash_1000 = doc({{"cash", 1000}});
  const auto cash_1200 = doc({{"cash", 1200}});
  const auto mixed = doc({{"cash", 1000}, {"pix", 500}});
  const auto moved = doc({{"cash", 700}, {"pix", 300}});
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* action;
    const document::Document* previous;
    const document::Document* next;
    // Lists just the members a case cares about; time, sale and context session are compared for
    // all written movements.
    json movement;  // null: no movement
    const char* failure;
  };
  // The expected components are the difference between the documents: cash 1000 to 1200 gives 200,
  // and cash 1000 to cash 700 with pix 300 gives -300 and 300. A null movement with an empty
  // failure is a call that succeeds and writes nothing, as for a cancel whose original session is
  // not known.
  const Case cases[] = {
      {"a new mixed sale goes to the open session",
       [&] { open_session(); },
       "sale",
       nullptr,
       &mixed,
       {{"session", session_1},
        {"kind", "sale"},
        {"description", "Venda #5a1e0001"},
        {"components", {{"cash", 1000}, {"pix", 500}}},
        {"mixed", true}},
       ""},
      {"a converted order is a sale",
       [&] { open_session(); },
       "convert",
       nullptr,
       &cash_1000,
       {{"session", session_1}, {"kind", "sale"}, {"components", {{"cash", 1000}}}, {"mixed", false}},
       ""},
      {"a new sale without an open session", [] {}, "quote_sale", nullptr, &cash_1000, nullptr, "cash_closed"},
      {"a raise goes to the open session even when sold earlier",
       [&] {
         // Both sessions exist and the sale belongs to the closed one, so the result shows which
         // of the two a raise picks.
         closed_session();
         sold_in(session_2);
         open_session();
       },
       "edit",
       &cash_1000,
       &cash_1200,
       {{"session", session_1},
        {"kind", "edit"},
        {"description", "Ajuste da venda #5a1e0001"},
        {"components", {{"cash", 200}}}},
       ""},
      {"money moved between methods",
       [&] {
         open_session();
         sold_in(session_1);
       },
       "edit",
       &cash_1000,
       &moved,
       {{"session", session_1}, {"components", {{"cash", -300}, {"pix", 300}}}},
       ""},
      {"no money moved stays with the original session, closed or not",
       [&] {
         // Same setup as for the raise, but with equal documents: the movement is empty and goes
         // to the closed session.
         closed_session();
         sold_in(session_2);
         open_session();
       },
       "edit",
       &cash_1000,
       &cash_1000,
       {{"session", session_2}, {"kind", "edit"}, {"components", json::object()}},
       ""},
      {"no money moved and no sale movement", [&] { open_session(); }, "edit", &cash_1000, &cash_1000, nullptr, ""},
      {"a cancel returns to the closed original session",
       [&] {
         closed_session();
         // The stored sale holds cash 1000 alone, yet the cancel is expected to return pix 500 as
         // well: the amounts come from the document, not from the earlier movement.
         sold_in(session_2);
         add_operation(close_op, "close", "synced", session_2);
       },
       "cancel",
       &mixed,
       &mixed,
       {{"session", session_2},
        {"kind", "cancel"},
        {"description", "Cancelamento #5a1e0001"},
        {"components", {{"cash", -1000}, {"pix", -500}}},
        {"mixed", true}},
       ""},
      {"a cancel without an original session", [&] { open_session(); }, "cancel", &cash_1000, &cash_1000, nullptr, ""},
      {"a cancel into a session in review",
       [&] {
         add_session(session_2, "review", 4, "2026-04-01T10:00:00Z");
         sold_in(session_2);
       },
       "cancel", &cash_1000, &cash_1000, nullptr, review_text},
      {"a cancel linked to down payments uses the open session",
       [&] {
         closed_session();
         sold_in(session_2);
         // The drawer holds exactly the 1000 to be returned, the smallest amount that passes; the
         // next case has 999 and is refused.
         open_session(session_1, 1000);
         linked_to_advances();
       },
       "cancel",
       &cash_1000,
       &cash_1000,
       {{"session", session_1}, {"components", {{"cash", -1000}}}},
       ""},
      {"its cash must fit the current drawer",
       [&] {
         closed_session();
         sold_in(session_2);
         open_session(session_1, 999);
         linked_to_advances();
       },
       "cancel", &cash_1000, &cash_1000, nullptr, "Dinheiro insuficiente no caixa atual para devolver esta venda"},
      {"a frozen open session refuses",
       [&] {
         open_session();
         // The session itself is still open here; the frozen fence alone causes the refusal.
         db.exec("INSERT INTO cash_closing_fences VALUES('" + std::string(store_a) + "','" + session_1 +
                 "','r',3,1,'frozen')");
       },
       "sale", nullptr, &cash_1000, nullptr,
       "O caixa está em conferência de fechamento. Aguarde a confirmação ou o cancelamento da conferência na Central; "
       "sua venda não foi finalizada."},
      {"a closed original session needs no guards",
       [&] {
         closed_session();
         sold_in(session_2);
         // A fence is present for this session too, but a cancel into the closed original session
         // goes through.
         db.exec("INSERT INTO cash_closing_fences VALUES('" + std::string(store_a) + "','" + session_2 +
                 "','r',4,1,'closed')");
       },
       "cancel",
       &cash_1000,
       &cash_1000,
       {{"session", session_2}, {"components", {{"cash", -1000}}}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db.exec("SAVEPOINT c");
    c.setup();
    // Taken after the setup, so that a difference can come only from the call under test.
    const std::string before = footprint();
    EXPECT_EQ(failure_of([&] { compensate(c.action, c.previous, *c.next); }), c.failure);
    const json written = written_movement();
    if (c.movement.is_null()) {
      EXPECT_EQ(written, nullptr);
      // Covers refusals and calls that have nothing to record, neither of which may leave a trace.
      EXPECT_EQ(footprint(), before);
    } else {
      // Stops here when nothing was written, because looking up a member of a JSON null throws.
      ASSERT_TRUE(written.is_object());
      for (auto it = c.movement.begin(); it != c.movement.end(); ++it)
        EXPECT_EQ(written[it.key()], it.value()) << it.key();
      EXPECT_EQ(written["occurred_at"], stamp);
      EXPECT_EQ(written["sale"], sale_1);
      // Movement and context are separate rows and must name the same session.
      EXPECT_EQ(written_context()["session_id"], c.movement["session"]);
    }
    // Frees the fixed ids for the next case, along with the sessions and fences of this one.
    db.exec("ROLLBACK TO c; RELEASE c;");
  }
}

TEST_F(SaleCompensation, OrdersAndQuotesNeverMoveCash) {
  open_session();
  const auto paid = doc({{"cash", 1000}});
  // The documents carry a real payment of 1000, so it is the action that keeps cash from moving.
  for (const char* action : {"order", "quote", "quote_order", "cancel_order", "cancel_quote"}) {
    compensate(action, &paid, paid);
    EXPECT_EQ(written_movement(), nullptr) << action;
  }
}

TEST_F(SaleCompensation, ContextLinkAndPostCloseReview) {
  closed_session();
  sold_in(session_2);
  add_operation("0b0b00c0-0000-4000-8000-000000000001", "close", "synced", session_2);
  // Of the two closes, the context has to name this one, which is still pending, and not the
  // synced one.
  add_operation(close_op, "close", "pending", session_2);
  const auto paid = doc({{"cash", 1000}});
  compensate("cancel", &paid, paid);
  EXPECT_EQ(written_context(), (json{{"after_close_operation", close_op},
                                     {"configuration_revision", 1},
                                     {"sale_id", sale_1},
                                     {"session_id", session_2},
                                     {"session_revision", 1}}));
  // The reason is set while the status stays "closed": a compensation after the close marks the
  // session without reopening it.
  EXPECT_EQ(review_reason(session_2), "post_close_compensation");
  EXPECT_EQ(text("SELECT status FROM cash_sessions"), "closed");
  EXPECT_EQ(text("SELECT cash_session_id FROM local_sales"), session_2);
}

TEST_F(SaleCompensation, TheFirstSessionOfALocalSaleStays) {
  open_session();
  const auto paid = doc({{"pix", 1000}});
  compensate("sale", nullptr, paid);
  EXPECT_EQ(written_context(), (json{{"after_close_operation", nullptr},
                                     {"configuration_revision", 1},
                                     {"sale_id", sale_1},
                                     {"session_id", session_1},
                                     {"session_revision", 3}}));
  // A value that no session has, so a write by the next compensation could not go unnoticed.
  db.exec("UPDATE local_sales SET cash_session_id='primeira'");
  // Called directly because compensate() would repeat the operation id already used by the sale.
  cash::record_sale_edit_compensation(db, session_of(), "0b0b0002-0000-4000-8000-000000000002", "edit", sale_1, &paid,
                                      doc({{"pix", 1100}}), now, std::nullopt);
  EXPECT_EQ(text("SELECT cash_session_id FROM local_sales"), "primeira");
  // A second compensation under the same operation id fails on the keys.
  EXPECT_THROW(compensate("sale", nullptr, paid), sqlite::Error);
}

TEST_F(SaleCompensation, RefundRules) {
  const auto paid = doc({{"cash", 1000}});
  const auto lowered = doc({{"cash", 800}});
  const auto raised = doc({{"cash", 1200}});
  const SaleRefund cash_200{"cash", 200, true};
  const SaleRefund pix_200{"pix", 200, true};
  struct Case {
    const char* name;
    std::function<void()> setup;
    const document::Document* next;
    std::optional<SaleRefund> refund;
    const char* failure;
  };
  // The float is 0, but the cash sale puts 1000 in the drawer, so a refund of 200 fits.
  const auto original_open = [&] {
    open_session(session_1, 0);
    sold_in(session_1);
  };
  // The refund has to equal the drop in the total, 1000 - 800 = 200; 150 is refused even though it
  // is confirmed. The original session must also be the one now open, whatever the method.
  const Case cases[] = {
      {"a lower total needs the refund", original_open, &lowered, std::nullopt,
       "Confirme a devolução da diferença ao cliente"},
      {"a confirmed cash refund in the open original session", original_open, &lowered, cash_200, ""},
      {"not the whole difference", original_open, &lowered, SaleRefund{"cash", 150, true},
       "Confirmação de devolução inválida. Confira valor e forma."},
      {"not confirmed", original_open, &lowered, SaleRefund{"cash", 200, false},
       "Confirmação de devolução inválida. Confira valor e forma."},
      {"an unknown method", original_open, &lowered, SaleRefund{"boleto", 200, true},
       "Confirmação de devolução inválida. Confira valor e forma."},
      {"nothing to give back", original_open, &raised, cash_200, "A venda não tem diferença a devolver"},
      {"an unchanged total takes no refund", original_open, &paid, std::nullopt, ""},
      {"another session is open",
       [&] {
         closed_session();
         sold_in(session_2);
         open_session();
       },
       &lowered, cash_200, "A redução só pode ser realizada no caixa original da venda enquanto estiver aberto"},
      {"no original session", [&] { open_session(); }, &lowered, pix_200,
       "A redução só pode ser realizada no caixa original da venda enquanto estiver aberto"},
      {"no open session", [&] { closed_session(); }, &lowered, cash_200, "cash_closed"},
      {"a cash refund beyond the drawer",
       [&] {
         open_session(session_1, 0);
         // Paid by pix, the sale adds no cash, so the supply of 150 is all the drawer has against
         // a refund of 200.
         sold_in(session_1, R"({"pix":1000})");
         add_movement(session_1, "0b0b0005-0000-4000-8000-000000000005", "supply", R"({"cash":150})");
       },
       &lowered, cash_200, "Dinheiro insuficiente no caixa para registrar a devolução"},
      {"a PIX refund does not look at the drawer",
       [&] {
         // The drawer is empty here, and the pix refund of 200 passes all the same.
         open_session(session_1, 0);
         sold_in(session_1, R"({"pix":1000})");
       },
       &lowered, pix_200, ""},
  };
  // The two calls differ when no refund is given: the check refuses the lower total, while the
  // compensation goes through. With a refund present both must refuse with the same text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db.exec("SAVEPOINT c");
    c.setup();
    const std::string before = footprint();
    EXPECT_EQ(failure_of([&] { cash::record_sale_change_refund(db, session_of(), sale_1, paid, *c.next, c.refund); }),
              c.failure);
    EXPECT_EQ(footprint(), before) << "the check writes nothing";
    // The compensation checks the same refund again and refuses the same way.
    EXPECT_EQ(failure_of([&] { compensate("edit", &paid, *c.next, c.refund); }),
              c.refund || *c.failure == '\0' ? c.failure : "");
    db.exec("ROLLBACK TO c; RELEASE c;");
  }
}

TEST_F(SaleCompensation, TheRefundMovement) {
  open_session(session_1, 0);
  sold_in(session_1);
  // The pix payment of 0 disappears in the lowered document; its difference is 0, and the
  // components are expected to leave it out.
  const auto paid = doc({{"cash", 1000}, {"pix", 0}});
  const SaleRefund refund{"cash", 200, true};
  cash::record_sale_change_refund(db, session_of(), sale_1, paid, doc({{"cash", 800}}), refund);
  compensate("edit", &paid, doc({{"cash", 800}}), refund);
  const json written = written_movement();
  // With a refund the description changes from the plain adjustment text, and the context keeps
  // the confirmed refund beside it.
  EXPECT_EQ(written["description"], "Devolução na edição #5a1e0001");
  EXPECT_EQ(written["components"], (json{{"cash", -200}}));
  EXPECT_EQ(written_context()["sale_refund"], (json{{"amount_cents", 200}, {"confirmed", true}, {"method", "cash"}}));
}

// Session, original sale and amount would all allow this refund, so the refusals come from the
// action or, in the last call, from the missing previous document.
TEST_F(SaleCompensation, ARefundOnlyOnAnEdit) {
  open_session();
  sold_in(session_1);
  const auto paid = doc({{"cash", 1000}});
  const auto lowered = doc({{"cash", 800}});
  const SaleRefund refund{"cash", 200, true};
  const std::string before = footprint();
  EXPECT_EQ(failure_of([&] { compensate("cancel", &paid, lowered, refund); }), refund_only);
  EXPECT_EQ(failure_of([&] { compensate("sale", nullptr, lowered, refund); }), refund_only);
  EXPECT_EQ(failure_of([&] { compensate("order", &paid, lowered, refund); }), refund_only);
  EXPECT_EQ(failure_of([&] { compensate("edit", nullptr, lowered, refund); }), refund_only);
  EXPECT_EQ(footprint(), before);
}

TEST_F(SaleCompensation, PaymentRefusalsPassThrough) {
  open_session();
  EXPECT_EQ(failure_of([&] { compensate("sale", nullptr, doc({{"boleto", 10}})); }), "Pagamento inválido no caixa");
  // Each payment is within the limit for one payment; their sum of 9000000000001 is what passes
  // it.
  EXPECT_EQ(failure_of([&] {
              compensate("sale", nullptr, doc({{"cash", 9'000'000'000'000}, {"cash", 1}}));
            }),
            "Total financeiro acima do limite");
  // One look after both calls is enough, as they share the operation id that a movement would
  // carry.
  EXPECT_EQ(written_movement(), nullptr);
}

}  // namespace
}  // namespace vexul::sale_compensation_test
