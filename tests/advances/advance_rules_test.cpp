// The rules of each advance action over small ledgers: the amounts they take, who may act, the
// event they name, the drawer's components, whether the cash session is needed, and the payment
// methods a customer credit is drawn from.

#include "advances/advance_rules.h"
#include "advances/order_advance_state.h"

#include "advances/advance_fixture.h"

#include <gtest/gtest.h>

namespace vexul::advance_rules_test {
namespace {

using nlohmann::json;
using testing::advance_op;
using testing::customer_1;
using testing::failure_of;
using testing::order_id;
using testing::store_a;

// Builds a list of [method, cents] arrays in the given order. The same pairs written as a plain
// braced list would become a JSON object, because the library reads a list of two-element arrays
// that start with a string that way, and the order of funding would be lost.
json pairs(std::initializer_list<std::pair<const char*, std::int64_t>> list) {
  json out = json::array();
  for (const auto& [method, cents] : list) out.push_back(json::array({method, cents}));
  return out;
}

// Writes all four amounts, zeros included, since an allocation that lacks one of them is refused.
// It sets no method, which only a refund paid at once needs.
json allocation(std::int64_t refund, std::int64_t credit, std::int64_t retain = 0, std::int64_t pending = 0) {
  return {
      {"refund_cents", refund}, {"credit_cents", credit}, {"retain_cents", retain}, {"pending_refund_cents", pending}};
}

json with_method(json document, const char* method) {
  document["method"] = method;
  return document;
}

// The tests ask for an action's outcome without storing it. Only put_event and direct SQL change
// the ledger, so several calls in a row are judged against the same money.
class AdvanceRules : public testing::AdvanceFixture {
 protected:
  // Order 1 (total 10000, customer 1) holding 6000: pix 4000 then cash 2000.
  void SetUp() override {
    AdvanceFixture::SetUp();
    // The order has a customer because credit can be neither created nor used without one. With
    // 6000 received of 10000, it still owes 4000.
    put_order(order_id(1), 10000, "open", customer_1);
    put_event(order_id(1), 1, "receive", {{"amount_cents", 4000}, {"method", "pix"}});
    put_event(order_id(1), 2, "receive", {{"amount_cents", 2000}, {"method", "cash"}});
  }
  // Reads the order's state again on each call, so an event put between two calls is taken into
  // account.
  order_advances::AdvanceActionOutcome evaluate(const std::string& action, const json& document, bool admin = true,
                                                const std::string& order = order_id(1)) {
    const json state = order_advances::order_advance_state(db, store_a, order);
    return order_advances::evaluate_advance_action(db, store_a, action, document, state,
                                                   session_of(testing::operator_1, admin));
  }
  std::string refusal(const std::string& action, const json& document, bool admin = true,
                      const std::string& order = order_id(1)) {
    return failure_of([&] { evaluate(action, document, admin, order); });
  }
};

TEST_F(AdvanceRules, AmountsMustBeWholeCentsWithinTheLimit) {
  // The first amount is one cent above the limit. 5.0 is refused although it is whole, because it
  // is stored as a floating-point number and the check looks at the JSON type.
  for (const json& amount : {json(9'000'000'000'001), json(-5), json(12.5), json(5.0), json("100"), json(nullptr)}) {
    SCOPED_TRACE(amount.dump());
    EXPECT_EQ(refusal("receive", {{"amount_cents", amount}, {"method", "pix"}}), "Valor inválido: amount_cents");
  }
  EXPECT_EQ(refusal("receive", {{"method", "pix"}}), "Valor inválido: amount_cents");
  // The limit itself is still accepted.
  EXPECT_EQ(order_advances::required_cents_field({{"x", 9'000'000'000'000}}, "x"), 9'000'000'000'000);
}

TEST_F(AdvanceRules, AReceiptComesInByOneOfFourMethodsUpToWhatIsOwed) {
  const char* too_much = "O sinal deve ser positivo e não pode superar o saldo restante";
  EXPECT_EQ(refusal("receive", {{"amount_cents", 0}, {"method", "pix"}}), too_much);
  // 10000 less the 6000 held leaves 4000 owed, so 4001 is one cent too much and the 4000 below is
  // the largest receipt accepted. That one is taken in by an operator who is no administrator.
  EXPECT_EQ(refusal("receive", {{"amount_cents", 4001}, {"method", "pix"}}), too_much);
  const auto taken = evaluate("receive", {{"amount_cents", 4000}, {"method", "debit"}}, /*admin=*/false);
  EXPECT_EQ(taken.components, (std::map<std::string, std::int64_t>{{"debit", 4000}}));
  EXPECT_TRUE(taken.needs_cash_session);
  // Method names are matched exactly, including case. customer_credit is a method that only a
  // credit use may carry, so a receipt cannot claim it.
  for (const char* method : {"PIX", "dinheiro", "customer_credit"}) {
    EXPECT_EQ(refusal("receive", {{"amount_cents", 100}, {"method", method}}), "Forma de pagamento inválida");
  }
  EXPECT_EQ(refusal("receive", {{"amount_cents", 100}}), "Campo obrigatório: method");
}

TEST_F(AdvanceRules, AdministratorActionsAreRefusedToOthersFirst) {
  // The empty document would fail the field checks as well. Getting the text about the role proves
  // that the role is looked at first.
  const json nothing = json::object();
  EXPECT_EQ(refusal("reverse", nothing, false), "Estorno exige administrador");
  EXPECT_EQ(refusal("allocate", nothing, false), "Destinação de valores exige administrador");
  EXPECT_EQ(refusal("refund_execute", nothing, false), "Devolução exige administrador");
}

TEST_F(AdvanceRules, AReceiptIsReversedWholeOnceAndOnlyBeforeAnyDestination) {
  // Builds a reversal without a method: the money goes back by the method of the receipt it names.
  const auto reversal = [](std::int64_t cents, int source = 1) {
    return json{{"amount_cents", cents}, {"source", advance_op(source)}, {"note", "Cliente desistiu"}};
  };
  const auto taken = evaluate("reverse", reversal(4000));
  // A reversal takes the receipt out of the drawer's components under its own method, as a
  // negative amount.
  EXPECT_EQ(taken.components, (std::map<std::string, std::int64_t>{{"pix", -4000}}));
  EXPECT_TRUE(taken.needs_cash_session);
  const char* spent = "Sinal já estornado, utilizado ou com valor divergente";
  EXPECT_EQ(refusal("reverse", reversal(2000)), spent) << "a part of a receipt";
  EXPECT_EQ(refusal("reverse", reversal(0)), spent);
  // No event 9 exists, so the source is not found and its amount is never compared.
  EXPECT_EQ(refusal("reverse", reversal(4000, 9)), "Recebimento original não encontrado");
  EXPECT_EQ(refusal("reverse", {{"amount_cents", 1}}), "Campo obrigatório: source");

  put_event(order_id(1), 3, "reverse", reversal(4000));
  EXPECT_EQ(refusal("reverse", reversal(4000)), spent) << "again";
  // The amount of 1 matches this event exactly, so only its kind can cause the refusal: a credit
  // use is not a receipt to reverse.
  put_event(order_id(1), 4, "credit_use", {{"amount_cents", 1}, {"source", "x"}, {"funding", json::array()}});
  EXPECT_EQ(refusal("reverse", reversal(1, 4)), "Recebimento original não encontrado") << "a credit use";
  // Retaining a single cent is enough. Receipt 2 is untouched and its full amount is given, yet
  // once an allocation exists no receipt can be reversed.
  put_event(order_id(1), 5, "allocate", allocation(0, 0, 1));
  EXPECT_EQ(refusal("reverse", reversal(2000, 2)),
            "Há destinações financeiras; use a regularização do saldo disponível");
}

TEST_F(AdvanceRules, AnAllocationSplitsWhatIsHeldRefundFirst) {
  const auto credited = evaluate("allocate", with_method(allocation(3000, 2500), "cash"));
  // The refund of 3000 is drawn first and leaves pix 1000 and cash 2000. The credit of 2500 then
  // takes pix 1000 and cash 1500.
  EXPECT_EQ(credited.document["credit_funding"], pairs({{"pix", 1000}, {"cash", 1500}}));
  // The drawer follows the method the refund is paid by, not the funding it is drawn from: the
  // 3000 leaves as cash although it came in by pix.
  EXPECT_EQ(credited.components, (std::map<std::string, std::int64_t>{{"cash", -3000}}));
  EXPECT_TRUE(credited.needs_cash_session);

  // With no refund there is no method to give, and money kept as credit or retained moves no
  // component.
  const auto kept = evaluate("allocate", allocation(0, 2000, 1000));
  EXPECT_EQ(kept.document["credit_funding"], pairs({{"pix", 2000}}));
  EXPECT_TRUE(kept.components.empty());
  EXPECT_FALSE(kept.needs_cash_session) << "no money leaves the drawer";
  EXPECT_EQ(evaluate("allocate", allocation(0, 0, 500)).document["credit_funding"], json::array());

  const char* sum = "A soma dos destinos deve corresponder ao valor disponível a regularizar";
  // One text covers both ends: a split that decides nothing, and 6001 against the 6000 held. The
  // splits of 5500, 3000 and 500 above pass, so a part may stay undecided.
  EXPECT_EQ(refusal("allocate", allocation(0, 0)), sum);
  EXPECT_EQ(refusal("allocate", with_method(allocation(6001, 0), "pix")), sum);
  EXPECT_EQ(refusal("allocate", with_method(allocation(100, 0), "boleto")), "Forma de devolução inválida");
  EXPECT_EQ(refusal("allocate", allocation(100, 0)), "Campo obrigatório: method");
  EXPECT_EQ(refusal("allocate", {{"refund_cents", 1}, {"credit_cents", 0}, {"retain_cents", 0}}),
            "Valor inválido: pending_refund_cents");

  // This order has no customer, and even one cent of credit needs somebody to belong to.
  put_order(order_id(2), 10000);
  put_event(order_id(2), 9, "receive", {{"amount_cents", 500}, {"method", "pix"}});
  EXPECT_EQ(refusal("allocate", allocation(0, 1), true, order_id(2)),
            "Cadastre o cliente antes de gerar crédito identificado");
}

TEST_F(AdvanceRules, APendingRefundIsPaidWholeOnce) {
  // The allocation promises 2500 to be paid later. An execution names this event as its source and
  // must pay exactly that amount.
  put_event(order_id(1), 3, "allocate", allocation(0, 0, 0, 2500), "synced", std::string(customer_1));
  const auto execution = [](std::int64_t cents, const char* method = "pix") {
    return json{{"amount_cents", cents}, {"method", method}, {"source", advance_op(3)}};
  };
  EXPECT_EQ(evaluate("refund_execute", execution(2500)).components,
            (std::map<std::string, std::int64_t>{{"pix", -2500}}));
  const char* done = "Devolução já executada ou valor divergente";
  EXPECT_EQ(refusal("refund_execute", execution(2000)), done);
  EXPECT_EQ(refusal("refund_execute", execution(2500, "cheque")), "Forma de devolução inválida");
  // The source is a receipt, not an allocation with a pending refund. The document also lacks a
  // method, so the source is checked before it.
  EXPECT_EQ(refusal("refund_execute", {{"amount_cents", 1}, {"source", advance_op(1)}}),
            "Devolução pendente não encontrada");
  // Once the payment is stored, the same request gets the text used for a wrong amount.
  put_event(order_id(1), 4, "refund_execute", execution(2500));
  EXPECT_EQ(refusal("refund_execute", execution(2500)), done);
}

// Customer 1's credit of 8000 from order 2, paid pix 5000 then cash 3000, of which 2000 were used.
TEST_F(AdvanceRules, ACreditUseIsDrawnFromWhatThePastUsesLeft) {
  put_order(order_id(2), 8000, "cancelled", customer_1);
  put_event(order_id(2), 10, "receive", {{"amount_cents", 8000}, {"method", "pix"}}, "synced", std::string(customer_1));
  put_event(
      order_id(2), 11, "allocate",
      [] {
        json d = allocation(0, 8000);
        // The funding is written by hand and differs from the all-pix receipt above, so the draws
        // below show that this list is what counts.
        d["credit_funding"] = pairs({{"pix", 5000}, {"cash", 3000}});
        return d;
      }(),
      "synced", std::string(customer_1));
  // This past use carries no funding list, so its share has to be worked out from its amount: 2000
  // off pix 5000 leaves pix 3000 and cash 3000.
  put_event(order_id(3), 12, "credit_use", {{"amount_cents", 2000}, {"source", advance_op(11)}}, "synced",
            std::string(customer_1));
  const auto use = [](std::int64_t cents) {
    return json{{"amount_cents", cents}, {"source", advance_op(11)}, {"method", "pix"}};
  };
  const auto drawn = evaluate("credit_use", use(4000));
  // 4000 takes the remaining pix 3000 and then cash 1000. The method given as pix is replaced by
  // customer_credit, and no component moves, yet the cash session is still needed.
  EXPECT_EQ(drawn.document["funding"], pairs({{"pix", 3000}, {"cash", 1000}}));
  EXPECT_EQ(drawn.document["method"], "customer_credit");
  EXPECT_TRUE(drawn.components.empty());
  EXPECT_TRUE(drawn.needs_cash_session);
  EXPECT_EQ(refusal("credit_use", use(4001)), "O sinal deve ser positivo e não pode superar o saldo restante");

  // Order 4 owes more than the credit left.
  put_order(order_id(4), 100000, "open", customer_1);
  EXPECT_EQ(refusal("credit_use", use(7000), true, order_id(4)), "Crédito insuficiente ou já utilizado");
  EXPECT_EQ(evaluate("credit_use", use(6000), true, order_id(4)).document["funding"],
            pairs({{"pix", 3000}, {"cash", 3000}}));
  EXPECT_EQ(refusal("credit_use", {{"amount_cents", 100}, {"source", advance_op(1)}}),
            "Crédito não encontrado para este cliente");

  // A pair without its amount is malformed. The inner json() stores a real array; without it
  // json_set would store a string.
  db.exec(
      "UPDATE order_advance_events SET document=json_set(document,'$.document.credit_funding',json('[[\"pix\"]]'))"
      " WHERE operation_id='" +
      advance_op(11) + "'");
  EXPECT_EQ(refusal("credit_use", use(100)), "Origem do crédito inválida");
  // The list is well formed now but holds one cent, so the past use of 2000 cannot be drawn from
  // it, however small the new use.
  db.exec(
      "UPDATE order_advance_events SET document=json_set(document,'$.document.credit_funding',json('[[\"pix\",1]]'))"
      " WHERE operation_id='" +
      advance_op(11) + "'");
  EXPECT_EQ(refusal("credit_use", use(100)), "Origem financeira insuficiente");

  put_order(order_id(5), 10000);
  EXPECT_EQ(refusal("credit_use", use(100), true, order_id(5)), "Identifique o cliente para usar crédito");
}

TEST_F(AdvanceRules, DrawsTakeThePairsInOrder) {
  // The calls share one list and each successful draw reduces it: 2000 leaves pix 3000, and 4000
  // then leaves cash 2000. Drawing 2001 fails because the negative debit pair offers nothing.
  order_advances::FundingList list = {{"pix", 5000}, {"cash", 3000}, {"debit", -5}};
  EXPECT_EQ(order_advances::draw_funding(list, 2000), (order_advances::FundingList{{"pix", 2000}}));
  EXPECT_EQ(order_advances::draw_funding(list, 4000), (order_advances::FundingList{{"pix", 3000}, {"cash", 1000}}));
  EXPECT_EQ(order_advances::draw_funding(list, 0), order_advances::FundingList{});
  EXPECT_EQ(failure_of([&] { order_advances::draw_funding(list, 2001); }), "Origem financeira insuficiente");
  EXPECT_EQ(failure_of([&] { order_advances::draw_funding(list, -1); }), "Origem financeira insuficiente");
}

}  // namespace
}  // namespace vexul::advance_rules_test
