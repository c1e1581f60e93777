// Recording a local sale and reading it back as a document: the checks in their order, what one
// sale writes, the repeat of the same sale, and the rebuilt document.

#include "pdv/offline_sales.h"
#include "pdv_store/local_sale_document.h"

#include "fakes/log_capture.h"
#include "pdv/pdv_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexul::local_sales_test {
namespace {

using pdv_command::SaleLineInput;
using pdv_command::SalePaymentInput;
using testing::commit_time;
using testing::failure_of;
using testing::op_id;
using testing::operator_1;
using testing::product_a;
using testing::product_b;
using testing::product_free;
using testing::product_kg;
using testing::product_off;
using testing::store_a;

// The id shared by the tests that need just one sale, and the value record() is expected to return
// for it.
const std::string sale = op_id(1);

// The defaults form a sale that is accepted: 2 × 1000 + 1 × 250 = 2250 cents, paid in cash with
// 3000 handed over. A test changes only what it is about. If a default changes, the amounts in the
// payment and discount cases must change with it.
struct SaleInput {
  std::string operation = sale;
  std::string operator_id = operator_1;
  bool allow_discount = false;
  std::vector<SaleLineInput> lines = {{product_a, 2000, 1000, 0, ""}, {product_b, 1000, 250, 0, "azul"}};
  std::vector<SalePaymentInput> payments = {{"cash", 2250, 3000}};
  std::string notes;
  bool operation_prices = false;
  std::int64_t total_discount_cents = 0;
};

class LocalSales : public testing::PdvFixture {
 protected:
  // The fixed default time keeps occurred_at predictable; a test passes another one to check how
  // the time is stored.
  std::string record(const SaleInput& in, std::int64_t captured_at = commit_time) {
    return offline_sales::record_offline_sale(db, store_a, in.operator_id, in.allow_discount, captured_at, in.operation,
                                              in.lines, in.payments, in.notes, in.operation_prices,
                                              in.total_discount_cents);
  }
  // The savepoint is never released here, so a sale that succeeds is undone as well. This lets
  // ChecksInOrder accept two different sales under the same id. An empty result means that nothing
  // was refused.
  std::string refusal(const SaleInput& in) {
    return failure_of([&] {
      sqlite::Savepoint attempt(db, "attempt");
      record(in);
    });
  }
};

TEST_F(LocalSales, ChecksInOrder) {
  // An empty `refusal` marks a sale that must be accepted.
  struct Case {
    const char* name;
    std::function<void(SaleInput&)> change;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"operation not a UUID",
       [](SaleInput& s) {
         // Two things are wrong here, the id and the missing lines. The expected text is the one
         // for the id, which shows that it is looked at first.
         s.operation = "x";
         s.lines.clear();
       },
       "Identificador inválido"},
      {"operator not a UUID", [](SaleInput& s) { s.operator_id = "ana"; }, "Operador inválido"},
      {"no line", [](SaleInput& s) { s.lines.clear(); }, "Venda inválida"},
      {"five payments",
       [](SaleInput& s) {
         // The five payments are also far below the total, yet the answer concerns the sale's
         // shape and not the amounts.
         s.payments.assign(5, {"cash", 1, 1});
       },
       "Venda inválida"},
      {"notes of 501 characters", [](SaleInput& s) { s.notes = std::string(501, 'n'); }, "Venda inválida"},
      {"product id not a UUID", [](SaleInput& s) { s.lines[0].product_id = "p"; }, "Produto inválido"},
      {"quantity 0", [](SaleInput& s) { s.lines[0].quantity_milliunits = 0; }, "Item inválido"},
      {"quantity above 99999 units", [](SaleInput& s) { s.lines[0].quantity_milliunits = 99'999'001; },
       "Item inválido"},
      {"a discount without permission", [](SaleInput& s) { s.lines[0].discount_cents = 1; }, "Item inválido"},
      {"inactive product", [](SaleInput& s) { s.lines[0].product_id = product_off; }, "Produto indisponível"},
      {"price off the catalogue", [](SaleInput& s) { s.lines[0].unit_price_cents = 999; },
       "Preço ou versão desatualizada"},
      {"fractional unit product", [](SaleInput& s) { s.lines[0].quantity_milliunits = 1500; },
       "Quantidade fracionada não permitida para este produto"},
      {"line value overflow",
       [](SaleInput& s) {
         // The catalogue's price check would answer first, so the operation's own prices are
         // allowed. The quantity, 99,999 units, is still accepted; multiplied by the largest
         // 64-bit price it no longer fits.
         s.operation_prices = true;
         s.lines[0] = {product_kg, 99'999'000, 9'223'372'036'854'775'807, 0, ""};
       },
       "Valor inválido"},
      {"two lines each near the limit",
       [](SaleInput& s) {
         // Each line is worth 9 × 10^18 cents, just under the 64-bit limit of about 9.22 × 10^18.
         // Only their sum is too large, so this case covers the addition and the one before it the
         // multiplication.
         s.operation_prices = true;
         s.lines = {{product_kg, 1000, 9'000'000'000'000'000'000, 0, ""},
                    {product_kg, 1000, 9'000'000'000'000'000'000, 0, ""}};
       },
       "Valor inválido"},
      {"discount above the line",
       [](SaleInput& s) {
         // The line is worth 1 × 250 cents, so 251 is one cent too much. The last case shows that
         // 250 is accepted.
         s.allow_discount = true;
         s.lines[1].discount_cents = 251;
       },
       "Desconto inválido"},
      {"total discount without permission", [](SaleInput& s) { s.total_discount_cents = 1; },
       "Desconto total inválido ou não autorizado"},
      {"pix with change",
       [](SaleInput& s) {
         // One cent of change on pix is refused, while the default sale gives 750 of change in
         // cash.
         s.payments = {{"pix", 2250, 2251}};
       },
       "Pagamento inválido"},
      {"payments short of the total",
       [](SaleInput& s) {
         // One cent short of 2250, with nothing else wrong.
         s.payments = {{"pix", 2249, 2249}};
       },
       "Pagamento divergente"},
      {"two cash payments",
       [](SaleInput& s) {
         // 1000 + 1250 covers the 2250, and the same method may appear twice.
         s.payments = {{"cash", 1000, 1000}, {"cash", 1250, 1250}};
       },
       ""},
      {"a discount equal to the line",
       [](SaleInput& s) {
         // The second line falls to 0 cents, so the sale is worth 2000 and the payment has to
         // follow.
         s.allow_discount = true;
         s.lines[1].discount_cents = 250;
         s.payments = {{"cash", 2000, 2000}};
       },
       ""},
  };
  for (const auto& c : cases) {
    SaleInput in;
    c.change(in);
    EXPECT_EQ(refusal(in), c.refusal) << c.name;
  }
  // A product edit already holds the sale's UUID. The operator below is invalid too, and would
  // give "Operador inválido" by itself, so the expected text shows that the UUID's other use is
  // checked before the operator.
  db.exec(
      "INSERT INTO product_admin_outbox(establishment_id,operation,operator,terminal,product,expected_revision,"
      "document) VALUES('" +
      std::string(store_a) + "','" + sale + "','o','t','p',0,'{}')");
  SaleInput in;
  in.operator_id = "ana";
  EXPECT_EQ(refusal(in), "UUID já utilizado por uma edição de produto");
}

// Line values of a product sold by weight round half a cent up; only the exact unit "kg" sells
// fractions.
TEST_F(LocalSales, LineValuesRoundHalfUpAndOnlyKgIsFractional) {
  const char* product_upper_kg = "0a000007-0000-4000-8000-000000000007";
  add_product(product_upper_kg, "Areia", "KG", 1, 100);
  // The price is 1 cent per unit, so the exact value in cents is the quantity divided by 1000: 0.5
  // becomes 1, 1.5 becomes 2, 1.499 becomes 1 and 0.499 becomes 0. `paid` has to match the rounded
  // value for the sale to pass.
  struct Case {
    const char* product;
    std::int64_t quantity;
    std::int64_t paid;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {product_kg, 500, 1, ""},
      {product_kg, 1500, 2, ""},
      {product_kg, 1499, 1, ""},
      {product_kg, 499, 1, "Pagamento divergente"},  // worth 0 cents: a sale of nothing is refused
      {product_upper_kg, 1500, 2, "Quantidade fracionada não permitida para este produto"},
  };
  int n = 10;
  for (const auto& c : cases) {
    SaleInput in;
    in.operation = op_id(++n);
    in.operation_prices = true;
    in.lines = {{c.product, c.quantity, 1, 0, ""}};
    in.payments = {{"pix", c.paid, c.paid}};
    EXPECT_EQ(refusal(in), c.refusal) << c.quantity << " of " << c.product;
  }
}

TEST_F(LocalSales, AnUnboundOrUnsyncedTerminalIsRefused) {
  // Clearing the time of the last completed sync is enough to have the default, otherwise valid,
  // sale refused.
  db.exec("UPDATE catalog_state SET last_completed_at=NULL");
  EXPECT_EQ(refusal(SaleInput{}), "Terminal não autorizado");
}

TEST_F(LocalSales, OneSaleWritesItsGroupAndARepeatWritesNothing) {
  // With the two added lines the total is 2000 + 250 + 1000 + 3000 = 6250, which the payments
  // cover as 5000 + 1250.
  SaleInput in;
  in.lines.push_back({product_a, 1000, 1000, 0, ""});  // a second parafuso line: one movement of -3000
  in.lines.push_back({product_free, 1000, 3000, 0, ""});
  in.payments = {{"pix", 5000, 5000}, {"cash", 1250, 2000}};
  // Capture time 0 is accepted as a real time and is stored as the start of 1970.
  EXPECT_EQ(record(in, 0), sale);
  const std::string written_once = written();
  EXPECT_EQ(written_once, "0/0/0/1/4/2/2/1/1/0");
  EXPECT_EQ(text("SELECT created_at||' '||total_cents||' '||status FROM local_sales"),
            "1970-01-01T00:00:00.000Z 6250 pending");
  // The subquery sorts the rows because group_concat promises no order of its own. The product
  // without stock control has a line in the sale but no movement.
  EXPECT_EQ(text("SELECT group_concat(product_id||delta_milliunits,' ') FROM (SELECT * FROM local_stock_movements "
                 "ORDER BY product_id)"),
            std::string(product_a) + "-3000 " + product_b + "-1000");
  // In SQL, joining a NULL gives NULL, so this one text also shows that none of the four columns
  // is NULL.
  EXPECT_EQ(text("SELECT display_state||excluded||requires_review||lease_until FROM local_sale_sync_control"),
            "pending000");
  EXPECT_EQ(text("SELECT group_concat(catalog_version||stock_at_capture_milliunits||unit||no_stock_control) FROM "
                 "local_sale_items WHERE product_id='" +
                 std::string(product_free) + "'"),
            "30un1");

  // The same sale in another order is a repeat, even after the catalogue price changed.
  db.exec("UPDATE products SET price_cents=1 WHERE id='" + std::string(product_a) + "'");
  // Besides the order, the repeat differs in its capture time and in operation_prices. Neither
  // makes it another sale.
  SaleInput shuffled = in;
  std::reverse(shuffled.lines.begin(), shuffled.lines.end());
  std::reverse(shuffled.payments.begin(), shuffled.payments.end());
  shuffled.operation_prices = true;
  EXPECT_EQ(record(shuffled), sale);
  EXPECT_EQ(written(), written_once);

  // Each change alone makes it a different sale under a used id. After the reversal lines[0] is
  // the product without stock control, whose quantity goes from 1000 to 3000.
  for (const auto& change : std::vector<std::function<void(SaleInput&)>>{
           [](SaleInput& s) { s.lines[0].quantity_milliunits = 1000 * 3; },
           [](SaleInput& s) { s.notes = "outra"; },
           [](SaleInput& s) { s.operator_id = testing::operator_2; },
       }) {
    SaleInput other = shuffled;
    change(other);
    EXPECT_EQ(refusal(other), "Identificador já usado em outra venda");
  }
  // The id is taken and the content differs, but the length of the notes is checked before the
  // stored sale is compared.
  SaleInput tampered = shuffled;
  tampered.notes = std::string(501, 'x');
  EXPECT_EQ(refusal(tampered), "Venda inválida");
}

TEST_F(LocalSales, TheDocumentRebuiltFromTheRows) {
  SaleInput in;
  in.lines = {{product_free, 1000, 3000, 0, "b"}, {product_b, 1000, 250, 0, "a"}};
  in.payments = {{"pix", 2000, 2000}, {"cash", 1250, 1250}};
  in.notes = "nota";
  in.operation_prices = true;
  record(in);
  // These three changes separate the sources of the document: one product is renamed, the other is
  // gone, and the sale's own status is an error. The checks below then tell what is read from the
  // sale's rows and what from the catalogue.
  db.exec("UPDATE products SET name='Porca nova' WHERE id='" + std::string(product_b) + "'");
  db.exec("DELETE FROM products WHERE id='" + std::string(product_free) + "'");
  db.exec("UPDATE local_sales SET status='error'");

  const document::Document d = pdv_operations::read_local_sale_document(db, store_a, sale);
  // The document says "completed" although the row says "error": the state of the push is not the
  // state of the sale.
  EXPECT_EQ(d.status, "completed");
  EXPECT_EQ(d.notes, "nota");
  EXPECT_EQ(d.total_cents, 3250);
  EXPECT_EQ(d.occurred_at, "2026-04-24T03:06:40.000Z");
  EXPECT_EQ(d.sale_operator_id, operator_1);
  ASSERT_EQ(d.payments.size(), 2u);
  // Pix was given first, so the payments do not come back in the order of the input. The items
  // come by ascending id, which is why the loop below tells them apart by product.
  EXPECT_EQ(d.payments[0].method, "cash");
  ASSERT_EQ(d.items.size(), 2u);
  EXPECT_LT(d.items[0].id, d.items[1].id);
  for (const auto& item : d.items) {
    EXPECT_EQ(item.discount_mode, "money");
    if (item.product_id == product_b) {
      EXPECT_EQ(item.name, "Porca nova");
      EXPECT_EQ(item.code, "C-2");
      EXPECT_EQ(item.stock_policy_version, 0);
    } else {
      // Without its catalogue row the item shows the product id as its name, and code and storage
      // location are empty. The unit and the stock settings are still there, since they were kept
      // with the sale.
      EXPECT_EQ(item.name, product_free);
      EXPECT_EQ(item.code, "");
      EXPECT_EQ(item.storage_location, "");
      EXPECT_TRUE(item.no_stock_control);
      EXPECT_EQ(item.stock_policy_version, 3);
      EXPECT_EQ(item.unit, "un");
    }
  }
  EXPECT_EQ(failure_of([&] { pdv_operations::read_local_sale_document(db, store_a, op_id(2)); }),
            "Venda não encontrada");
}

// A read that fails for another reason than a missing row answers the same text to the operator,
// and the real cause goes to the log.
TEST_F(LocalSales, FailedReadsAreLoggedWithTheirOwnText) {
  record(SaleInput{});
  testing::LogCapture log;
  // SQLite undoes schema changes with a savepoint too, so the real tables can be moved aside and
  // brought back by the rollback at the end.
  db.exec("SAVEPOINT broken");
  db.exec("ALTER TABLE products RENAME TO products_kept; CREATE TABLE products(establishment_id TEXT,id TEXT)");
  // Needs its own id: under the id recorded above the sale would be a repeat, not a new one that
  // has to read its product.
  SaleInput other;
  other.operation = op_id(2);
  EXPECT_EQ(refusal(other), "Produto indisponível");
  EXPECT_TRUE(log.contains("no such column: version")) << log.lines().size();
  log.clear();
  db.exec("ALTER TABLE local_sales RENAME TO local_sales_kept");
  EXPECT_EQ(failure_of([&] { pdv_operations::read_local_sale_document(db, store_a, sale); }), "Venda não encontrada");
  EXPECT_TRUE(log.contains("no such table: local_sales")) << log.lines().size();
  // ROLLBACK TO keeps the savepoint open, so RELEASE has to follow. The last check needs the real
  // tables back, because it is about a missing row and not a missing table.
  db.exec("ROLLBACK TO broken; RELEASE broken");
  // A missing row is no failure of the database: nothing is logged.
  log.clear();
  EXPECT_EQ(failure_of([&] { pdv_operations::read_local_sale_document(db, store_a, op_id(3)); }),
            "Venda não encontrada");
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace vexul::local_sales_test
