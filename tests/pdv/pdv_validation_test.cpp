// The document checks before a commit: limits, customer, custom fields, each line against the
// catalogue, the total and the payments, in their order; and what a passing document comes back
// with.

#include "pdv/pdv_validation.h"

#include "fakes/log_capture.h"
#include "pdv/pdv_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexul::pdv_validation_test {
namespace {

using document::Document;
using testing::failure_of;
using testing::line;
using testing::product_a;
using testing::product_b;
using testing::product_free;
using testing::product_kg;
using testing::product_off;
using testing::product_raw;
using testing::sale_document;
using testing::store_a;

constexpr const char* customer = "c0000001-0000-4000-8000-000000000001";
// Several line checks share this text: a fractional quantity of a unit product, a quantity out of
// range, a negative price, a discount without permission, a long note, an inactive product. A case
// expecting it must therefore trip a single check. That is why the quantity above the limit uses
// the kg product: 99,999,001 thousandths of a unit product would also be refused as a fraction.
const std::string bad_line = "Preço, quantidade ou desconto inválido";

// Takes a string, not a char, because "é" is two bytes in UTF-8. 500 of them make 1000 bytes and
// still pass, which pins the limit to characters rather than bytes.
std::string repeat(const std::string& unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Source of the custom field cases, which copy these fields and then spoil one thing.
Document three_fields() {
  Document d = sale_document({line(1, product_a, 1000, 1000)});
  d.custom_fields = {{"field1", "Placa", "text", "abc"}, {"field2", "Km", "text", ""}, {"field3", "Fone", "phone", ""}};
  return d;
}

class PdvValidation : public testing::PdvFixture {
 protected:
  // Returns the refusal's text, or "" when the document passes. `d` is changed in place by the
  // validation, so a test can read the normalised values afterwards. A null `previous` means a new
  // sale; otherwise it is the recorded version that an edit is compared with.
  std::string check(Document& d, bool allow_discount = false, bool require_payments = true,
                    const Document* previous = nullptr) {
    return failure_of(
        [&] { pdv_operations::validate_pdv_document(db, store_a, d, allow_discount, require_payments, previous); });
  }
};

struct Case {
  const char* name;
  std::function<void(Document&)> change;
  std::string refusal;  // empty: the document passes
  // Set where a discount has to get past the permission check so that a later check is the one
  // that refuses it.
  bool allow_discount = false;
};

// Rows expecting "Pagamento divergente do total" after a quantity change show that the quantity
// was accepted: 1 thousandth at 4000 gives (1 × 4000 + 500) / 1000 = 4 cents, and the sale's
// payment no longer matches. Likewise, a total discount equal to the subtotal passes the discount
// check and is stopped at the payments.
TEST_F(PdvValidation, RefusalsInStepOrder) {
  // Needed by the "known customer" row; the id in the "unknown customer" row is never added.
  add_customer(customer, "Ana");
  const std::vector<Case> cases = {
      {"notes of 500 accented letters", [](Document& d) { d.notes = repeat("é", 500); }, ""},
      {"notes of 501 letters", [](Document& d) { d.notes = repeat("é", 501); }, "Dados do PDV inválidos"},
      {"plate of 17", [](Document& d) { d.plate = repeat("a", 17); }, "Dados do PDV inválidos"},
      {"101 lines before any line is read", [](Document& d) { d.items.assign(101, line(1, "not-a-product", 0, 0)); },
       "Dados do PDV inválidos"},
      {"empty customer id", [](Document& d) { d.customer_id = ""; }, "Identificador inválido"},
      {"unknown customer", [](Document& d) { d.customer_id = "c0000009-0000-4000-8000-000000000009"; },
       "Cliente não encontrado neste terminal"},
      {"known customer", [](Document& d) { d.customer_id = customer; }, ""},
      {"two custom fields",
       [](Document& d) {
         d.custom_fields = three_fields().custom_fields;
         d.custom_fields.pop_back();
       },
       "Configure três campos"},
      {"keys out of position",
       [](Document& d) {
         d.custom_fields = three_fields().custom_fields;
         // Swapping keys keeps all three present and distinct, so the refusal can come from their
         // positions alone.
         std::swap(d.custom_fields[1].key, d.custom_fields[2].key);
       },
       "Campos personalizados inválidos"},
      {"label of blanks",
       [](Document& d) {
         d.custom_fields = three_fields().custom_fields;
         // Not an empty string, so a bare emptiness test would let it through.
         d.custom_fields[0].label = "  ";
       },
       "Campos personalizados inválidos"},
      {"kind with a capital",
       [](Document& d) {
         d.custom_fields = three_fields().custom_fields;
         d.custom_fields[2].kind = "Phone";
       },
       "Campos personalizados inválidos"},
      {"a sale without lines", [](Document& d) { d.items.clear(); }, "Adicione ao menos um item"},
      {"line id not a UUID", [](Document& d) { d.items[0].id = "x"; }, "Identificador inválido"},
      {"same line id twice", [](Document& d) { d.items.push_back(d.items[0]); }, "Item duplicado"},
      {"product missing", [](Document& d) { d.items[0].product_id = "0a000009-0000-4000-8000-000000000009"; },
       "Produto indisponível"},
      {"catalogue details incomplete", [](Document& d) { d.items[0].product_id = product_raw; },
       "Produto indisponível"},
      {"inactive product on a new sale", [](Document& d) { d.items[0].product_id = product_off; }, bad_line},
      {"1500 thousandths of a unit product", [](Document& d) { d.items[0].quantity_milliunits = 1500; }, bad_line},
      {"1 thousandth of a kg product", [](Document& d) { d.items[0] = line(1, product_kg, 1, 4000); },
       "Pagamento divergente do total"},
      {"99999 units", [](Document& d) { d.items[0].quantity_milliunits = 99'999'000; },
       "Pagamento divergente do total"},
      {"quantity above 99999 units", [](Document& d) { d.items[0] = line(1, product_kg, 99'999'001, 1); }, bad_line},
      {"quantity 0", [](Document& d) { d.items[0].quantity_milliunits = 0; }, bad_line},
      {"negative price", [](Document& d) { d.items[0].unit_price_cents = -1; }, bad_line},
      {"line discount without permission", [](Document& d) { d.items[0].discount_cents = 1; }, bad_line},
      {"line note of 201 characters", [](Document& d) { d.items[0].notes = repeat("a", 201); }, bad_line},
      {"line value overflow", [](Document& d) { d.items[0].unit_price_cents = 9'300'000'000'000'000; },
       "Valor inválido"},
      {"unknown discount mode", [](Document& d) { d.items[0].discount_mode = "Percent"; }, "Tipo de desconto inválido"},
      {"percent 12,555",
       [](Document& d) {
         d.items[0].discount_mode = "percent";
         d.items[0].discount_percent = "12,555";
       },
       "Percentual inválido", true},
      {"discount above the line", [](Document& d) { d.items[0].discount_cents = 1001; }, "Desconto supera o item",
       true},
      {"brand of 181 characters", [](Document& d) { d.items[0].brand = repeat("m", 181); }, "Marca inválida"},
      {"total discount without permission", [](Document& d) { d.total_discount_cents = 1; },
       "Desconto total inválido ou não autorizado"},
      {"total discount equal to the subtotal", [](Document& d) { d.total_discount_cents = 1000; }, "Pagamento inválido",
       true},
      {"five payments",
       [](Document& d) {
         // Five times 200 adds up to the total of 1000, so the refusal does not come from the sum.
         d.payments.assign(5, {"cash", 200, 200});
       },
       "Pagamento inválido"},
      {"two cash payments",
       [](Document& d) {
         // The sum is right, 500 + 500 = 1000; it is the repeated method that is refused.
         d.payments = {{"cash", 500, 500}, {"cash", 500, 500}};
       },
       "Pagamento inválido"},
      {"pix with change",
       [](Document& d) {
         d.payments = {{"pix", 1000, 1001}};
       },
       "Pagamento inválido"},
      {"amount 0",
       [](Document& d) {
         // The pix payment covers the whole total, leaving the zero amount as the reason for the
         // refusal.
         d.payments = {{"cash", 0, 0}, {"pix", 1000, 1000}};
       },
       "Pagamento inválido"},
      {"cash with change",
       [](Document& d) {
         // 1000 is applied to the sale and 2000 handed over. The total is compared with the first
         // figure, and the change of 1000 is accepted for cash, while pix is refused with a single
         // cent of it.
         d.payments = {{"cash", 1000, 2000}};
       },
       ""},
      {"credit and debit",
       [](Document& d) {
         d.payments = {{"credit", 600, 600}, {"debit", 400, 400}};
       },
       ""},
      {"payments one cent short",
       [](Document& d) {
         d.payments = {{"credit", 600, 600}, {"debit", 399, 399}};
       },
       "Pagamento divergente do total"},
  };
  for (const auto& c : cases) {
    // Built anew for each row, because both the change and the check write to the document.
    Document d = sale_document({line(1, product_a, 1000, 1000)});
    c.change(d);
    EXPECT_EQ(check(d, c.allow_discount), c.refusal) << c.name;
  }
}

// The discount is worked out again from the percent text and must equal the amount sent to the
// cent: 12,5 of 1000 is 125, so 124 is refused, and 33,33 of 100 is 33.33, taken as 33.
TEST_F(PdvValidation, PercentDiscounts) {
  struct PercentCase {
    const char* percent;
    std::int64_t line_value;
    // Malformed rows mostly carry the amount a lenient parser would reach, such as 126 for 12,555
    // or 120 for "12,", so that the text itself has to be what is refused.
    std::int64_t discount;
    std::string refusal;
  };
  const std::vector<PercentCase> cases = {
      {"12,5", 1000, 125, ""},
      {"12.5", 1000, 125, ""},
      {"12,50", 1000, 125, ""},
      {"12,5", 1000, 124, "Desconto percentual divergente"},
      {"33,33", 100, 33, ""},
      {"100", 1000, 1000, ""},
      {"0,05", 10000, 5, ""},
      {"12,555", 1000, 126, "Percentual inválido"},
      {"12,", 1000, 120, "Percentual inválido"},
      {",5", 1000, 5, "Percentual inválido"},
      {"1.2.3", 1000, 12, "Percentual inválido"},
      {"-5", 1000, 0, "Percentual inválido"},
      {"1e2", 1000, 1000, "Percentual inválido"},
      {"100,01", 1000, 1000, "Percentual inválido"},
  };
  for (const auto& c : cases) {
    Document d = sale_document({line(1, product_a, 1000, c.line_value, c.discount)});
    d.items[0].discount_mode = "percent";
    d.items[0].discount_percent = c.percent;
    // Total and payment follow the discount, which keeps the later checks from refusing a row for
    // another reason.
    d.total_cents = c.line_value - c.discount;
    d.payments = {{"cash", d.total_cents, d.total_cents}};
    // A full discount leaves nothing to pay, and a payment of 0 is itself refused, so the list is
    // emptied and payments are not required.
    if (d.total_cents == 0) d.payments.clear();
    const std::string refusal = check(d, /*allow_discount=*/true, /*require_payments=*/d.total_cents > 0);
    EXPECT_EQ(refusal, c.refusal) << c.percent << " of " << c.line_value;
  }
}

TEST_F(PdvValidation, PassingDocumentIsNormalisedAndSnapshotted) {
  Document d = sale_document({line(1, product_b, 2000, 333), line(2, product_kg, 1500, 1)});
  // Outer blanks go and letters are raised, accents included, but the link and the e-mail address
  // keep their case.
  d.notes = "  troca de óleo https://loja.example/Pedido ana@loja.com  ";
  d.customer = "joão  da silva";
  d.items[0].name = "nome do PDV";
  // "ß" becomes "SS", so raising the case can make a text longer in characters.
  d.items[0].notes = "ß e ç";
  d.items[0].no_stock_control = true;  // the interface's values are replaced
  d.items[0].stock_policy_version = 9;
  d.total_cents = 1;  // recomputed
  // Matches the recomputed 668, not the 1 sent as total, so passing shows which of the two the
  // payments are held against.
  d.payments = {{"pix", 668, 668}};
  ASSERT_EQ(check(d), "");
  EXPECT_EQ(d.notes, "TROCA DE ÓLEO https://loja.example/Pedido ana@loja.com");
  EXPECT_EQ(d.customer, "JOÃO  DA SILVA");
  EXPECT_EQ(d.items[0].notes, "SS E Ç");
  EXPECT_EQ(d.items[0].name, "porca sextavada");
  EXPECT_EQ(d.items[0].code, "C-2");
  EXPECT_EQ(d.items[0].unit, "un");
  EXPECT_EQ(d.items[0].storage_location, "Corredor 2");
  EXPECT_FALSE(d.items[0].no_stock_control);
  EXPECT_EQ(d.items[0].stock_policy_version, 0);
  EXPECT_EQ(d.items[1].unit, "kg");
  EXPECT_EQ(d.total_cents, 666 + 2);  // (1500 × 1 + 500) / 1000 = 2
}

TEST_F(PdvValidation, OrdersDropTheirPaymentsAndMayHaveNoLines) {
  Document order;
  // Would not match a total of 0 if it were compared; without required payments it is dropped
  // instead.
  order.payments = {{"cash", 5, 5}};
  ASSERT_EQ(check(order, false, /*require_payments=*/false), "");
  EXPECT_TRUE(order.payments.empty());
  EXPECT_EQ(order.total_cents, 0);
}

TEST_F(PdvValidation, AnEditKeepsWhatTheSaleWasRecordedWith) {
  Document previous = sale_document({line(1, product_off, 1000, 500), line(2, product_free, 1000, 3000)});
  // `previous` never goes through the check here, so the values recorded with the sale are set by
  // hand.
  previous.items[0].unit = "un";
  previous.items[1].no_stock_control = true;
  previous.items[1].stock_policy_version = 2;
  // The product's policy changed since: the kept line keeps the old one, a new line takes the new.
  db.exec("UPDATE products SET no_stock_control=0 WHERE id='" + std::string(product_free) + "'");
  Document edit = sale_document(
      {line(1, product_off, 1000, 500), line(2, product_free, 1000, 3000), line(3, product_free, 1000, 3000)});
  ASSERT_EQ(check(edit, false, true, &previous), "");
  EXPECT_TRUE(edit.items[1].no_stock_control);
  EXPECT_EQ(edit.items[1].stock_policy_version, 2);
  EXPECT_FALSE(edit.items[2].no_stock_control);

  // The inactive product stays at its old price and unit; at a new price it is refused.
  Document repriced = sale_document({line(1, product_off, 1000, 400)});
  EXPECT_EQ(check(repriced, false, true, &previous), bad_line);
  // Missing from the catalogue is refused even on an edit.
  Document gone = sale_document({line(1, product_raw, 1000, 700)});
  // Identical to the edit, so the refusal cannot come from a changed price or quantity.
  Document previous_gone = gone;
  EXPECT_EQ(check(gone, false, true, &previous_gone), "Produto indisponível");
}

TEST_F(PdvValidation, AProductReadThatFailsIsLoggedWithItsOwnText) {
  testing::LogCapture log;
  // SQLite undoes schema changes with a savepoint, so the table can be broken and then restored
  // within the test.
  db.exec("SAVEPOINT broken");
  // The replacement table has the two id columns but no others, so the product read fails on a
  // missing column rather than simply finding no row.
  db.exec("ALTER TABLE products RENAME TO products_kept; CREATE TABLE products(establishment_id TEXT,id TEXT)");
  Document d = sale_document({line(1, product_a, 1000, 1000)});
  EXPECT_EQ(check(d), "Produto indisponível");
  // ROLLBACK TO leaves the savepoint open; RELEASE closes it.
  db.exec("ROLLBACK TO broken; RELEASE broken");
  EXPECT_TRUE(log.contains("no such column: name")) << log.lines().size();
  // Emptied so that the last expectation covers the second check alone: a product that is merely
  // absent gets the same refusal but logs nothing.
  log.clear();
  Document missing = sale_document({line(1, "0a000009-0000-4000-8000-000000000009", 1000, 1000)});
  EXPECT_EQ(check(missing), "Produto indisponível");
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace vexul::pdv_validation_test
