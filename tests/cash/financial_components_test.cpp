// Payment totals of a document, and the bank-side receipts of a session split by what the sync
// confirmed, what is pending and what was refunded.

#include "cash/financial_components.h"

#include "cash/cash_fixture.h"

#include <gtest/gtest.h>

namespace vexul::financial_components_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::session_1;

document::Document paid(std::vector<std::pair<const char*, std::int64_t>> payments) {
  document::Document d;
  for (const auto& [method, cents] : payments) d.payments.push_back({method, cents, cents});
  return d;
}

TEST(PaymentTotals, OnePerMethodWithinTheLimit) {
  EXPECT_EQ(cash::payment_totals_by_method(nullptr), cash::MethodCents{});
  const auto doc = paid({{"pix", 300}, {"cash", 1000}, {"pix", 200}, {"debit", 0}});
  EXPECT_EQ(cash::payment_totals_by_method(&doc), (cash::MethodCents{{"cash", 1000}, {"debit", 0}, {"pix", 500}}));
  struct Bad {
    document::Document doc;
    const char* failure;
  };
  const Bad bad[] = {
      {paid({{"boleto", 10}}), "Pagamento inválido no caixa"},
      {paid({{"Cash", 10}}), "Pagamento inválido no caixa"},
      {paid({{"cash", -1}}), "Pagamento inválido no caixa"},
      {paid({{"cash", 9'000'000'000'001}}), "Pagamento inválido no caixa"},
      {paid({{"cash", 9'000'000'000'000}, {"cash", 1}}), "Total financeiro acima do limite"},
      // The first failing payment decides.
      {paid({{"cash", 9'000'000'000'000}, {"cash", 1}, {"boleto", 1}}), "Total financeiro acima do limite"},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(failure_of([&] { cash::payment_totals_by_method(&b.doc); }), b.failure);
  }
}

class BankComponents : public testing::CashFixture {
 protected:
  void SetUp() override {
    CashFixture::SetUp();
    add_session(session_1, "open");
  }
  json components() { return cash::cash_financial_components(db, testing::store_a, session_1); }
  void movement(const char* id, const char* kind, const char* components, const char* description = "") {
    add_movement(session_1, id, kind, components, "2026-05-01T10:00:00Z", testing::sale_1, false, description);
  }
};

TEST_F(BankComponents, EmptySessionHasTheThreeLocalMethodsAtZero) {
  movement("0e000000-0000-4000-8000-000000000001", "supply", R"({"cash":700})");  // not a bank movement
  EXPECT_EQ(components(), (json{{"receipts", json::object()},
                                {"pending_receipts", json::object()},
                                {"local_receipts", {{"credit", 0}, {"debit", 0}, {"pix", 0}}},
                                {"refund_receipts", json::object()},
                                {"confirmed_cents", 0},
                                {"pending_cents", 0},
                                {"local_cents", 0},
                                {"confirmation", "vexul_receipt_not_bank_confirmation"}}));
}

TEST_F(BankComponents, ConfirmedPendingAndRefunds) {
  // Confirmed: a movement that no queue knows. Pending: one whose context has no synced queue row.
  movement("0e000000-0000-4000-8000-000000000001", "sale", R"({"cash":1000,"pix":500})");
  movement("0e000000-0000-4000-8000-000000000002", "edit", R"({"pix":-200})", "Devolução na edição #5a1e0001");
  db.exec("INSERT INTO cash_financial_context VALUES('" + std::string(testing::store_a) +
          "','0e000000-0000-4000-8000-000000000002','" + session_1 + "','" + testing::sale_1 + "','{}')");
  const json got = components();
  EXPECT_EQ(got["receipts"], (json{{"credit", 0}, {"debit", 0}, {"pix", 500}}));
  EXPECT_EQ(got["pending_receipts"], (json{{"credit", 0}, {"debit", 0}, {"pix", -200}}));
  EXPECT_EQ(got["refund_receipts"], (json{{"pix", 200}}));
  EXPECT_EQ(got["local_receipts"], (json{{"credit", 0}, {"debit", 0}, {"pix", 300}}));
  EXPECT_EQ(got["confirmed_cents"], 500);
  EXPECT_EQ(got["pending_cents"], -200);
  EXPECT_EQ(got["local_cents"], 300);
}

TEST_F(BankComponents, WhatCountsAsARefund) {
  movement("0e000000-0000-4000-8000-000000000001", "edit", R"({"pix":-100})", "Ajuste da venda #5a1e0001");
  movement("0e000000-0000-4000-8000-000000000002", "order_refund", R"({"debit":-40,"credit":25})", "qualquer");
  movement("0e000000-0000-4000-8000-000000000003", "edit", R"({"debit":60})", "Devolução na edição #5a1e0001");
  const json got = components();
  EXPECT_EQ(got["refund_receipts"], (json{{"debit", 40}}));
  EXPECT_EQ(got["receipts"], (json{{"credit", 25}, {"debit", 20}, {"pix", -100}}));
}

// The check refuses exactly as the summary does, the figures it reads alone deciding: each
// component readable and their magnitudes within 64 bits, or else the summary made.
TEST_F(BankComponents, RefusalsOfTheWholeSummaryAndOfItsCheck) {
  struct Case {
    const char* components;
    const char* failure;
  };
  const Case cases[] = {
      {"[]", "Componente financeiro inválido"},
      {R"({"pix":10.5})", "Componente financeiro inválido"},
      {R"({"pix":9223372036854775807})", "Total bancário acima do limite"},
      // The refund taken from the most negative amount has no positive figure.
      {R"({"pix":-9223372036854775808})", "Total bancário acima do limite"},
      // Magnitudes together at the bound, and past it with sums that stay in range.
      {R"({"pix":9223372036854775806})", ""},
      {R"({"pix":-9223372036854775807,"debit":9223372036854775807})", ""},
      // What is no bank method is not summed.
      {R"({"cash":9223372036854775807})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.components);
    db.exec("DELETE FROM cash_movements");
    movement("0e000000-0000-4000-8000-000000000001", "sale", R"({"pix":1})");
    movement("0e000000-0000-4000-8000-000000000002", "order_refund", c.components);
    EXPECT_EQ(failure_of([&] { components(); }), c.failure);
    EXPECT_EQ(failure_of([&] { cash::check_financial_components(db, testing::store_a, session_1); }), c.failure);
  }
}

}  // namespace
}  // namespace vexul::financial_components_test
