// The receipt of a down payment or of customer credit applied to an order, built from the stored
// event: the thirteen lines of a full event, the values that print as empty or zero, the money
// form and the events that are no receipt.

#include "printing/advance_receipt.h"

#include "support/single_row.h"

#include "printing/print_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <limits>

namespace vexul::advance_receipt_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::store_a;

constexpr const char* operation = "0a0e0000-0000-4000-8000-000000000001";
// The first eight characters, 0d000000, are what the receipt shows as the order when the event has
// no usable order number.
constexpr const char* order = "0d000000-0000-4000-8000-000000000001";

json full_event() {
  return {{"kind", "receive"},
          {"operation", operation},
          {"order", order},
          {"store_name", "Moto Pecas Silva"},
          {"order_number", 42},
          {"captured_at", "2026-05-01T10:00:00Z"},
          {"customer", "Maria"},
          {"motorcycle", "CG 160"},
          {"order_total_cents", 100000},
          {"accumulated_cents", 2550},
          {"document", {{"amount_cents", 2550}, {"method", "pix"}}}};
}

class AdvanceReceipt : public testing::PrintFixture {
 protected:
  // Stores the document as the one event under the fixed store, operation and order, replacing
  // what an earlier case left there. The action column stays 'receive' whatever the document says,
  // so the cases vary only the JSON.
  void put(const std::string& document) {
    auto db = open();
    db.prepare(
          "INSERT OR REPLACE INTO order_advance_events(establishment_id,operation_id,order_id,action,document) "
          "VALUES(?1,?2,?3,'receive',?4)")
        .bind_all(store_a, operation, order, document)
        .run();
  }
  std::vector<std::string> lines() {
    auto db = open();
    return advance_receipt::order_advance_receipt_lines(db, store_a, operation);
  }
};

TEST_F(AdvanceReceipt, TheThirteenLinesOfAFullEvent) {
  put(full_event().dump());
  // The operation line is 49 columns: the wrapping breaks it at the blank after the colon.
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"Moto Pecas Silva", "COMPROVANTE DE SINAL", "NAO E DOCUMENTO FISCAL",
                                      "Pedido: 42", "Data: 2026-05-01T10:00:00Z", "Cliente: Maria", "Moto: CG 160",
                                      "Total do pedido: R$ 1000,00", "Sinal recebido: R$ 25,50", "Forma: PIX",
                                      "Acumulado: R$ 25,50", "Saldo restante: R$ 974,50", "Comprovante:", operation}));
}

// One change to a full event and the single printed line that shows its effect. The index counts
// from 0 and stays below the operation line, the only one that wrapping splits, so it is valid for
// the printed lines too.
struct Variant {
  const char* name;
  std::function<void(json&)> change;
  std::size_t line;  // of the full event's thirteen
  std::string text;
};

TEST_F(AdvanceReceipt, FieldsOfTheWrongTypePrintAsEmptyOrZero) {
  // The returned lambdas copy key and value, since the Variant keeps them after the helper has
  // returned; captured references would dangle.
  const auto set = [](std::string key, json value) { return [key, value](json& e) { e[key] = value; }; };
  const auto set_document = [](std::string key, json value) {
    return [key, value](json& e) { e["document"][key] = value; };
  };
  const auto drop = [](std::string key) { return [key](json& e) { e.erase(key); }; };
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  const std::vector<Variant> cases = {
      {"no store name", drop("store_name"), 0, "VEXUL"},
      {"a store name that is no text", set("store_name", 7), 0, "VEXUL"},
      {"no order number", drop("order_number"), 3, "Pedido: 0d000000"},
      {"an order number that is no integer", set("order_number", 4.5), 3, "Pedido: 0d000000"},
      {"an order number above 64 bits", set("order_number", json(std::numeric_limits<std::uint64_t>::max())), 3,
       "Pedido: 0d000000"},
      {"a customer that is no text", set("customer", 12), 5, "Cliente:"},
      {"a capture time that is no text", set("captured_at", json::array()), 4, "Data:"},
      {"cash", set_document("method", "cash"), 9, "Forma: DINHEIRO"},
      {"debit", set_document("method", "debit"), 9, "Forma: DEBITO"},
      {"credit", set_document("method", "credit"), 9, "Forma: CREDITO"},
      {"the word in capitals", set_document("method", "PIX"), 9, "Forma: CREDITO DO CLIENTE"},
      {"no method", [](json& e) { e["document"].erase("method"); }, 9, "Forma: CREDITO DO CLIENTE"},
      {"an amount that is text", set_document("amount_cents", "2550"), 8, "Sinal recebido: R$ 0,00"},
      {"an amount above 64 bits", set_document("amount_cents", json(std::uint64_t{1} << 63)), 8,
       "Sinal recebido: R$ 0,00"},
      {"a negative amount keeps its sign", set_document("amount_cents", -5), 8, "Sinal recebido: R$ -0,05"},
      {"a document that is no object", set("document", "x"), 8, "Sinal recebido: R$ 0,00"},
      {"more received than the total", set("accumulated_cents", 120000), 11, "Saldo restante: R$ 0,00"},
      {"the remaining balance exactly 1 cent", set("accumulated_cents", 99999), 11, "Saldo restante: R$ 0,01"},
      {"a balance beyond 64 bits",
       [&](json& e) {
         // The balance is max - min = 9223372036854775807 + 9223372036854775808 =
         // 18446744073709551615 cents, which signed 64-bit arithmetic cannot hold. The last two
         // digits are the cents, hence 184467440737095516,15.
         e["order_total_cents"] = max;
         e["accumulated_cents"] = min;
       },
       11, "Saldo restante: R$ 184467440737095516,15"},
      {"a credit use",
       [](json& e) {
         // The method goes too, so the size check below also shows that a credit use without one
         // prints its full number of lines.
         e["kind"] = "credit_use";
         e["document"].erase("method");
       },
       1, "COMPROVANTE DE USO DE CREDITO"},
      {"a credit use's amount line", set("kind", "credit_use"), 8, "Credito aplicado: R$ 25,50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an unchanged event, so the changes do not add up.
    json event = full_event();
    c.change(event);
    put(event.dump());
    const auto printed = lines();
    // Twelve lines stay whole and the operation line becomes two, which makes 14. The check ends
    // the test on failure, because the next line indexes the vector.
    ASSERT_EQ(printed.size(), 14u);
    EXPECT_EQ(printed[c.line], c.text);
  }

  // An empty store name is a leading empty line, which the wrapping drops.
  json event = full_event();
  // An empty name is still text, so VEXUL does not replace it as it does a missing name. With the
  // first line gone, the 14 printed lines become 13.
  event["store_name"] = "";
  put(event.dump());
  const auto printed = lines();
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.front(), "COMPROVANTE DE SINAL");
  EXPECT_EQ(printed.size(), 13u);
}

TEST_F(AdvanceReceipt, EventsThatAreNoReceipt) {
  struct Case {
    const char* name;
    std::string document;
    std::string refusal;
  };
  // The event row exists in each case, so the refusal comes from the document itself: a kind that
  // is no receipt, or JSON that is no object.
  const std::vector<Case> cases = {
      {"an allocation", R"({"kind":"allocate"})", "Selecione um recebimento para imprimir"},
      {"a reversal", R"({"kind":"reverse"})", "Selecione um recebimento para imprimir"},
      {"a refund paid", R"({"kind":"refund_execute"})", "Selecione um recebimento para imprimir"},
      {"an array", R"(["receive"])", "Selecione um recebimento para imprimir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.document);
    EXPECT_EQ(failure_of([&] { lines(); }), c.refusal);
  }
  auto db = open();
  // No row carries this operation, which ends in sqlite::NoRows rather than in the refusal about
  // the kind.
  EXPECT_THROW(advance_receipt::order_advance_receipt_lines(db, store_a, "0a0e0000-0000-4000-8000-000000000099"),
               sqlite::NoRows);
}

TEST(ReceiptMoney, ReaisWithTwoDecimalsAndTheSignOfANegativeAmount) {
  // The amounts are 128 bits wide, as the balance tested above does not fit in 64. For -5 the
  // whole part is 0 and carries no sign, so the minus cannot come from the division by 100. The
  // smallest 64-bit value has no positive counterpart in 64 bits.
  const std::vector<std::pair<__int128, std::string>> cases = {
      {12345, "R$ 123,45"},
      {5, "R$ 0,05"},
      {0, "R$ 0,00"},
      {100000, "R$ 1000,00"},
      {-5, "R$ -0,05"},
      {-12345, "R$ -123,45"},
      {std::numeric_limits<std::int64_t>::min(), "R$ -92233720368547758,08"},
  };
  for (const auto& [cents, text] : cases) EXPECT_EQ(advance_receipt::receipt_money(cents), text);
}

}  // namespace
}  // namespace vexul::advance_receipt_test
