// The receipt text of sales, orders and quotes, and the text rules under it.

#include "printing/receipt_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace vexul::receipt_text_test {
namespace {

using namespace receipt_printing;
using document::Document;
using document::Item;
using Lines = std::vector<std::string>;

Item item(const char* name, std::int64_t quantity, std::int64_t price, const char* unit = "UN",
          std::int64_t discount = 0) {
  Item i;
  i.name = name;
  i.quantity_milliunits = quantity;
  i.unit_price_cents = price;
  i.unit = unit;
  i.discount_cents = discount;
  return i;
}

std::string pad(std::string left, const std::string& right, std::size_t columns) {
  const auto count = [](const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  return left + std::string(columns - count(left) - count(right), ' ') + right;
}

TEST(ReceiptText, AmountsAndQuantities) {
  const struct {
    std::int64_t cents;
    const char* text;
  } amounts[] = {{123456, "1234,56"},
                 {5, "0,05"},
                 {0, "0,00"},
                 {-50, "-0,50"},
                 {123456789, "1234567,89"},
                 {std::numeric_limits<std::int64_t>::min(), "-92233720368547758,08"},
                 {std::numeric_limits<std::int64_t>::max(), "92233720368547758,07"}};
  for (const auto& a : amounts) EXPECT_EQ(amount_text(a.cents), a.text) << a.cents;
  EXPECT_EQ(money_text(123456789), "R$ 1234567,89");

  const struct {
    std::int64_t milliunits;
    const char* text;
  } quantities[] = {{2000, "2"}, {1500, "1,5"}, {1250, "1,25"}, {1005, "1,005"}, {500, "0,5"}, {1, "0,001"}};
  for (const auto& q : quantities) EXPECT_EQ(quantity_text(q.milliunits), q.text) << q.milliunits;
}

TEST(ReceiptText, ChangeOfExtremeAmountsDoesNotOverflow) {
  Document d;
  d.payments = {{"cash", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}};
  const auto lines = document_receipt_lines("L", "1", "quote", d, 42);
  EXPECT_EQ(lines[lines.size() - 2], "Recebido: R$ 92233720368547758,07 / Troco: R$ 184467440737095516,15");
}

TEST(ReceiptText, LineTotal) {
  EXPECT_EQ(line_total(item("a", 1500, 333)), 500);
  EXPECT_EQ(line_total(item("a", 2000, 1000, "UN", 300)), 1700);
  EXPECT_EQ(line_total(item("a", 1000, 100, "UN", 500)), 0);
  const auto max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(line_total(item("a", max, max)), max);
  EXPECT_EQ(line_total(item("a", 1000, 100, "UN", std::numeric_limits<std::int64_t>::min())), max);
}

TEST(ReceiptText, ColumnsAndCentring) {
  EXPECT_EQ(two_column_line("TOTAL DA VENDA", "R$ 10,00", 22), "TOTAL DA VENDA\nR$ 10,00");
  EXPECT_EQ(two_column_line("TOTAL DA VENDA", "R$ 10,00", 23), "TOTAL DA VENDA R$ 10,00");
  EXPECT_EQ(two_column_line("Crédito:", "R$ 5,00", 20), "Crédito:     R$ 5,00");
  EXPECT_EQ(centre_text("VEXUL", 42), std::string(18, ' ') + "VEXUL");
  EXPECT_EQ(centre_text("Sistema de Zaduza Duzivuzed", 28), "Sistema de Zaduza Duzivuzed");
  EXPECT_EQ(centre_text("ç", 4), " ç");
  EXPECT_EQ(centre_text("longer than four", 4), "longer than four");
}

TEST(ReceiptText, SaleOfOneItemIn42Columns) {
  Document d;
  d.items = {item("Óleo  2T\t moto", 2000, 1000)};
  d.total_cents = 2000;
  const auto lines = document_receipt_lines("Loja", "7", "sale", d, 42);
  const std::string sep(42, '-');
  const Lines expected = {"Loja",
                          "COMPROVANTE VENDA 7",
                          sep,
                          pad("QTD x UNIT.", "TOTAL", 42),
                          sep,
                          "1. Óleo 2T moto",
                          "2 x 10,00" + std::string(28, ' ') + "20,00",
                          sep,
                          pad("TOTAL DA VENDA", "R$ 20,00", 42),
                          sep,
                          "Obrigado pela preferência!",
                          "Documento não fiscal"};
  EXPECT_EQ(lines, expected);
}

TEST(ReceiptText, SaleWithEverything) {
  Document d;
  d.customer = "  Maria  ";
  d.customer_id = "c1";
  d.motorcycle = "CG 160";
  d.plate = "ABC1D23";
  d.custom_fields = {{"k1", "Cor", "text", "Azul"}, {"k2", "Km", "text", "   "}};
  d.items = {item("Corrente", 1500, 1000, "kg", 200), item("Vela", 1000, 500, "un")};
  d.items[1].notes = "trocar";
  d.total_cents = 1800;
  d.total_discount_cents = 100;
  d.payments = {{"cash", 1000, 5000}, {"boleto", 800, 800}};
  d.status = "cancelled";
  d.notes = "Entregar";
  const auto lines = document_receipt_lines("Loja", "12", "sale", d, 10);  // clamped to 16
  const std::string sep(16, '-');
  const Lines expected = {"Loja",
                          "COMPROVANTE VENDA 12",
                          sep,
                          "CLIENTE: Maria",
                          "MOTO: CG 160",
                          "PLACA: ABC1D23",
                          "Cor: Azul",
                          sep,
                          "QTD x UNIT.\nTOTAL",
                          sep,
                          "1. Corrente",
                          "1,5 kg x 10,00\n13,00",
                          sep,
                          "2. Vela",
                          "1 x 5,00    5,00",
                          sep,
                          "TOTAL DA VENDA\nR$ 18,00",
                          sep,
                          "Desconto item 1: R$ 2,00",
                          "Desconto total: R$ 1,00",
                          "Dinheiro:\nR$ 10,00",
                          "Recebido:\nR$ 50,00",
                          "Troco:  R$ 40,00",
                          "Pagamento:\nR$ 8,00",
                          "DOCUMENTO CANCELADO",
                          "Obs. item 2: trocar",
                          "Entregar",
                          sep,
                          "Obrigado pela preferência!",
                          "Documento não fiscal"};
  EXPECT_EQ(lines, expected);
}

TEST(ReceiptText, SaleCustomerNeedsItsIdAndColumnsClampAt64) {
  Document d;
  d.customer = "Maria";
  const auto lines = document_receipt_lines("Loja", "1", "sale", d, 100);
  EXPECT_EQ(lines[2], std::string(64, '-'));
  EXPECT_EQ(lines[3], pad("QTD x UNIT.", "TOTAL", 64));
  EXPECT_EQ(lines.size(), 9u);  // no item, no payment: the total's separator serves the closing
  EXPECT_EQ(lines[6], std::string(64, '-'));
  EXPECT_EQ(lines[7], "Obrigado pela preferência!");
}

TEST(ReceiptText, OrderAndQuoteInTheListLayout) {
  Document d;
  d.occurred_at = "2026-05-01T10:00:00Z";
  d.status = "cancelled";
  d.motorcycle = "Biz";
  d.custom_fields = {{"k", "Obs", "text", "  "}};
  d.items = {item("Pneu", 2000, 15000, "un", 1000)};
  d.items[0].storage_location = "A-3";
  d.items[0].notes = "aro 17";
  d.total_cents = 29000;
  d.total_discount_cents = 500;
  d.payments = {{"pix", 20000, 30000}};
  const auto order = document_receipt_lines("Loja", "9", "order", d, 42);
  const Lines expected_order = {"Loja",
                                "PEDIDO",
                                "Número: 9",
                                "Data: 2026-05-01T10:00:00Z",
                                "Cliente: ",
                                "",
                                "DOCUMENTO CANCELADO",
                                "Veículo: Biz",
                                "Obs:   ",
                                "1. Pneu",
                                "QTD: 2 un",
                                "LOCAL: A-3",
                                "UNIT.: R$ 150,00",
                                "Desconto: R$ 10,00",
                                "TOTAL ITEM: R$ 290,00",
                                "aro 17",
                                "",
                                "Desconto total: R$ 5,00",
                                "TOTAL DO PEDIDO: R$ 290,00",
                                "Documento não fiscal"};
  EXPECT_EQ(order, expected_order);
  const auto quote = document_receipt_lines("Loja", "9", "quote", d, 42);
  EXPECT_EQ(quote[1], "ORÇAMENTO");
  EXPECT_EQ(std::count(quote.begin(), quote.end(), "LOCAL: A-3"), 0);
  EXPECT_EQ(quote[quote.size() - 3], "PIX: R$ 200,00");
  EXPECT_EQ(quote[quote.size() - 2], "Recebido: R$ 300,00 / Troco: R$ 100,00");
  EXPECT_EQ(document_receipt_lines("Loja", "9", "other", d, 42)[1], "COMPROVANTE DE VENDA");
}

}  // namespace
}  // namespace vexul::receipt_text_test
