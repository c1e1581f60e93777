// The read side of the product administration cache: the edit view of one product, the stock that
// open orders hold, the cache list with each product's available stock (the figures of the
// operational stock view, read per product and for the whole store), and the hold on sales whose
// manual prices wait for an unsettled edit.
#include "catalog/product_admin_read.h"

#include "catalog/product_admin_queries.h"

#include "product_admin_fixture.h"

#include <gtest/gtest.h>

namespace vexul::product_admin {
namespace {

using nlohmann::json;
using testing::id;
using testing::operation;
using testing::store_a;
using testing::store_b;

// Puts rows in the test database directly or through the fixture's saves, then compares what the
// read functions give back with figures worked out by hand. Stock goes in as a confirmed catalogue
// figure plus movements and receipts, and expect_available asks for the result in three ways, so
// that the readings cannot drift apart. Refusals are compared by their exact text. The tests on
// edit states change the outbox row's state between readings of the same product, so the readings
// after each change show that state's effect alone. Quantities are stored in thousandths, and only
// the cache list turns them into units.
class ProductAdminReadTest : public testing::ProductAdminFixture {
 protected:
  // Every reading of product n's available stock: the view, the per-product read, the cache list.
  void expect_available(int n, std::int64_t milliunits, const char* situation) {
    EXPECT_EQ(available(n), milliunits) << situation;
    EXPECT_EQ(product_available_milliunits(db, store_a, id(n)), milliunits) << situation;
    // The loop compares nothing when the product is not in the list, so without this flag an
    // omitted product would pass unnoticed.
    bool listed = false;
    for (const auto& entry : list_product_admin_cache(db, store_a)) {
      if (entry["id"] != id(n)) continue;
      listed = true;
      // The list gives units as a floating point number where the other two readings give
      // thousandths: 8500 must appear here as 8.5.
      EXPECT_DOUBLE_EQ(entry["stock_quantity"].get<double>(), static_cast<double>(milliunits) / 1000.0) << situation;
    }
    EXPECT_TRUE(listed) << situation;
  }
};

TEST_F(ProductAdminReadTest, TheEditViewGathersTheProductItsStockItsOrdersAndTheChoices) {
  put_product(1, 1000, json{{"name", "Caneta"}, {"unit", "un"}});
  // With no movement in place, the confirmed 4000 must come out unchanged as the available stock.
  db.exec("UPDATE products SET stock_milliunits=4000");
  put_pricing(R"({"markup_basis_points":2500})");
  put_directory("category:" + id(70), {{"name", "Papelaria"}});
  // A withdrawn category is left out of the choices, whereas the withdrawn supplier on the next
  // line stays in them with its deleted mark.
  put_directory("category:" + id(71), {{"name", "Retirada"}, {"deleted", true}});
  put_directory("supplier:" + id(80), {{"name", "Fornecedor"}, {"deleted", true}});
  put_directory("brand:" + id(90), {{"name", "Marca"}}, 3);
  // Two lines of one order name the same product. Their quantities add up, but the order counts
  // once.
  put_head("order", 30, "open",
           json::array({{{"product_id", id(1)}, {"quantity_milliunits", 1000}},
                        {{"product_id", id(1)}, {"quantity_milliunits", 500}}}));
  // Only the 250 belongs to product 1; the 999 of product 2 must not leak in. Together with order
  // 30 this gives 2 orders and 1000 + 500 + 250 = 1750.
  put_head("order", 31, "open",
           json::array({{{"product_id", id(1)}, {"quantity_milliunits", 250}},
                        {{"product_id", id(2)}, {"quantity_milliunits", 999}}}));
  // The quote, the completed order and the sale each hold 9000 of the product, so wrongly counting
  // one of them would show at once in the total.
  put_head("quote", 32, "open", json::array({{{"product_id", id(1)}, {"quantity_milliunits", 9000}}}));
  put_head("order", 33, "completed", json::array({{{"product_id", id(1)}, {"quantity_milliunits", 9000}}}));
  put_head("sale", 34, "open", json::array({{{"product_id", id(1)}, {"quantity_milliunits", 9000}}}));

  const json view = prepare_offline_product_edit(db, store_a, id(1));
  // The whole view is compared, so a key added to it or dropped from it fails here as well as a
  // changed value.
  const json expected = {
      {"available_milliunits", 4000},
      {"blocked", false},
      {"brands", json::array({{{"key", "brand:" + id(90)}, {"revision", 3}, {"document", {{"name", "Marca"}}}}})},
      {"categories", json::array({{{"id", id(70)}, {"name", "Papelaria"}}})},
      {"document", {{"name", "Caneta"}, {"unit", "un"}}},
      {"markup_basis_points", 2500},
      {"open_orders", {{"count", 2}, {"quantity_milliunits", 1750}}},
      {"revision", 1},
      {"suppliers", json::array({{{"key", "supplier:" + id(80)},
                                  {"revision", 1},
                                  {"document", {{"name", "Fornecedor"}, {"deleted", true}}}}})},
  };
  EXPECT_EQ(view, expected);

  // A product that no order names gives zeros and not a refusal.
  const OpenOrderStock none = read_open_order_stock(db, store_a, id(3));
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.quantity_milliunits, 0);
}

TEST_F(ProductAdminReadTest, TheEditViewRefusesWhatItCannotShow) {
  put_product(1, 1000, json{{"name", "Caneta"}});
  put_document(2, {{"name", "Sem catálogo"}});  // pulled, but no catalogue row
  put_product(3, 1000);                         // a catalogue row that was never cached
  // The document cached for product 3 belongs to the other store, so a lookup that forgot the
  // store would find it and the last case would no longer be refused.
  db.exec("INSERT INTO product_admin_cache VALUES('" + std::string(store_b) + "','" + id(3) + "',1,'{}')");

  struct Case {
    std::string product;
    const char* refusal;
  };
  // An identity in braces is accepted as well formed and fails only at the lookup, while a text
  // that is no identity is refused earlier with a message of its own. Product 2 gets past the
  // cache lookup and fails for want of a catalogue row.
  const Case cases[] = {
      {id(1), ""},
      {"{" + id(1) + "}", not_prepared_text.data()},  // the text bound as given finds no row
      {"produto-1", "Identidade inválida"},
      {id(2), "Query returned no rows"},
      {id(3), not_prepared_text.data()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { prepare_offline_product_edit(db, store_a, c.product); }), c.refusal) << c.product;
  }
  // This comes after the loop because the view reads the store's markup: from here on even product
  // 1, shown without refusal above, is refused.
  put_pricing(R"({"markup_basis_points":"x"})");
  EXPECT_EQ(error_of([&] { prepare_offline_product_edit(db, store_a, id(1)); }),
            "Markup deve estar entre 0 e 1.000%, com duas casas decimais");
}

TEST_F(ProductAdminReadTest, AvailableStockCountsWhatNoReceiptHasProvenIncluded) {
  struct Case {
    const char* situation;
    std::function<void(int product)> put;
    std::int64_t available;  // over a confirmed 10000 at catalogue version 5
  };
  // One counter numbers sales, PDV operations and edits, starting well above the product numbers,
  // so that no case reuses the identity of another.
  int next = 100;
  // Writes an edit's outbox row with its stock movement and returns the operation id, so that a
  // receipt can be put for that same operation.
  const auto admin_edit = [&](int product, std::int64_t delta, const char* state) {
    const int op = ++next;
    db.prepare(
          "INSERT INTO product_admin_outbox(establishment_id,operation,operator,terminal,product,expected_revision,"
          "document,state) VALUES(?1,?2,?3,?4,?5,0,'{}',?6)")
        .bind_all(store_a, operation(op), testing::operator_1, terminal, id(product), state)
        .run();
    db.prepare("INSERT INTO product_admin_movements VALUES(?1,?2,?3,?4)")
        .bind_all(store_a, operation(op), id(product), delta)
        .run();
    return operation(op);
  };
  // Does the same for a PDV operation: the state decides whether a gain counts, and the returned
  // id lets a receipt name it.
  const auto pdv = [&](int product, std::int64_t delta, const char* state) {
    const std::string op = operation(++next);
    put_pdv_operation(op, state);
    put_pdv_movement(op, product, delta);
    return op;
  };
  // A refused operation's gain is dropped but its loss is kept, so the figure errs towards less
  // stock. A receipt takes a movement out of the sum only when operation, product and delta all
  // agree and its version is not above the catalogue's 5. The edit of 2000 received at version 5
  // is already in the 10000, while at version 6 it is still added, giving 12000. The sale's line
  // names product 9 with a quantity of 1000, yet the result is 8500: the movement of -1500 is what
  // counts.
  const std::vector<Case> cases = {
      {"nothing moved", [](int) {}, 10000},
      {"a local sale",
       [&](int p) {
         put_sale(++next, 9, false);
         put_sale_movement(next, p, -1500);
       },
       8500},
      {"a pending PDV movement", [&](int p) { pdv(p, 700, "pending"); }, 10700},
      {"a refused PDV gain counts nothing", [&](int p) { pdv(p, 700, "conflict"); }, 10000},
      {"a refused PDV loss still counts", [&](int p) { pdv(p, -700, "error"); }, 9300},
      {"an edit's gain", [&](int p) { admin_edit(p, 2000, "pending"); }, 12000},
      {"a refused edit's gain", [&](int p) { admin_edit(p, 2000, "error"); }, 10000},
      {"a refused edit's loss", [&](int p) { admin_edit(p, -2000, "conflict"); }, 8000},
      {"a receipt proves the edit included", [&](int p) { put_receipt(admin_edit(p, 2000, "synced"), p, 5, 2000); },
       10000},
      {"a receipt of a later version does not yet",
       [&](int p) { put_receipt(admin_edit(p, 2000, "synced"), p, 6, 2000); }, 12000},
      {"a receipt of another delta does not", [&](int p) { put_receipt(pdv(p, -300, "synced"), p, 4, -200); }, 9700},
      {"a receipt of another product does not", [&](int p) { put_receipt(pdv(p, -300, "synced"), p + 1, 4, -300); },
       9700},
      {"everything at once",
       [&](int p) {
         // 10000 - 1000 for the sale + 500 for the pending PDV movement - 250 for the refused
         // edit's loss = 9250. The conflicting gain of 500 and the proven 4000 add nothing.
         put_sale(++next, 9, false);
         put_sale_movement(next, p, -1000);
         pdv(p, 500, "pending");
         pdv(p, 500, "conflict");
         admin_edit(p, -250, "error");
         put_receipt(admin_edit(p, 4000, "synced"), p, 5, 4000);
       },
       9250},
  };
  // Each case on a product of its own, every product in one store, so that the store-wide list
  // keeps each product's movements apart.
  int product = 0;
  for (const auto& c : cases) {
    // Products go up in twos because the case with a receipt of another product puts it on the
    // product that follows its own.
    product += 2;
    put_product(product, 1000, json{{"name", c.situation}});
    put_product(product + 1, 1000);
    // The update has no condition, so it sets each product present, earlier ones included, back to
    // the same confirmed stock and version.
    db.exec("UPDATE products SET stock_milliunits=10000,version=5");
    c.put(product);
  }
  // The readings start only when all cases are in place; read one by one as they were put,
  // mixed-up products could go unseen.
  product = 0;
  for (const auto& c : cases) {
    product += 2;
    expect_available(product, c.available, c.situation);
  }
  // Product 26 is that of the thirteenth and last case, so a case added to the table moves this
  // number. Of its five movements, the sale's, the pending PDV one and the refused edit's loss
  // remain.
  EXPECT_EQ(unconfirmed_product_movements(db, store_a, id(26)).size(), 3u)
      << "the proven edit and the refused gain (counted as 0) are left out";
}

TEST_F(ProductAdminReadTest, TheCacheListIsEveryCatalogueProductByNameWithItsRevisionAndStock) {
  // The document brings its own id and revision to show that the list overwrites both with those
  // of the row, while other keys such as extra pass through.
  put_product(1, 100, json{{"name", "Zebra"}, {"id", "outro"}, {"admin_revision", 99}, {"extra", true}});
  put_product(2, 100, json{{"name", "Abacate"}});
  put_product(3, 100, json{{"other", 1}});         // no name: first
  put_product(4, 100, json{{"name", 12}});         // a number: before the texts
  put_product(5, 100, json{{"name", "abacate"}});  // lower case after upper case
  put_product(6, 100, json::array({1, 2}));        // a document that is no object
  // This product is cached but has no catalogue row, so it must not appear in the order checked
  // below.
  put_document(7, {{"name", "Sem catálogo"}});
  db.exec("UPDATE product_admin_cache SET revision=4 WHERE id='" + id(2) + "'");
  db.exec("UPDATE products SET stock_milliunits=1500 WHERE id='" + id(1) + "'");
  db.exec("UPDATE products SET stock_milliunits=-250 WHERE id='" + id(2) + "'");

  const auto list = list_product_admin_cache(db, store_a);
  std::vector<std::string> order;
  for (const auto& entry : list) order.push_back(entry["id"]);
  // Products 3 and 6 both lack a name and follow each other by id; then come the number, the
  // upper-case texts and the lower-case one, which is SQLite's binary order and not an
  // alphabetical one.
  EXPECT_EQ(order, (std::vector<std::string>{id(3), id(6), id(4), id(2), id(1), id(5)}));
  EXPECT_EQ(list[4],
            (json{{"name", "Zebra"}, {"id", id(1)}, {"admin_revision", 1}, {"extra", true}, {"stock_quantity", 1.5}}));
  EXPECT_EQ(list[3]["stock_quantity"], -0.25);
  EXPECT_EQ(list[3]["admin_revision"], 4);
  EXPECT_TRUE(list[3]["stock_quantity"].is_number_float());
  // A document that is no object contributes nothing: its entry is a new object with just the
  // three members the list adds.
  EXPECT_EQ(list[1], (json{{"id", id(6)}, {"admin_revision", 1}, {"stock_quantity", 0.0}}));
  EXPECT_TRUE(list_product_admin_cache(db, testing::store_b).empty());
}

TEST_F(ProductAdminReadTest, ARefusedEditBlocksTheProductAndOnlyAPendingOneHoldsManualPrices) {
  create(1);
  create(2);
  put_sale(40, 1, true);   // a manual price of the edited product
  put_sale(41, 1, false);  // the catalogue price
  put_sale(42, 2, true);   // another product's manual price
  put_sale(43, 1, true);   // a manual price, and the catalogue price on a second line:
  db.prepare(
        "INSERT INTO local_sale_items(establishment_id,sale_id,id,product_id,quantity_milliunits,unit_price_cents,"
        "catalog_version,stock_at_capture_milliunits) VALUES(?1,?2,'second',?3,1000,0,1,0)")
      .bind_all(store_a, id(43), id(1))
      .run();  // the edit waits for this sale, so the sale does not wait for the edit
  // Both helpers query the database at each call, so they see the state that was set just before.
  const auto blocked = [&] { return prepare_offline_product_edit(db, store_a, id(1))["blocked"].get<bool>(); };
  const auto held = [&](int sale) { return sale_has_unsynced_price_override(db, store_a, id(sale)); };

  struct Case {
    const char* state;
    bool blocked, held;
  };
  const Case cases[] = {
      {"pending", false, true},
      {"conflict", true, false},  // settled: it holds nothing
      {"error", true, false},
      {"synced", false, false},
  };
  // The creation of product 2 left a pending edit, which would hold sale 42. Settling it first
  // leaves product 1's state as the only thing that varies.
  set_edit_state(2, "synced");
  for (const auto& c : cases) {
    set_edit_state(1, c.state);
    EXPECT_EQ(blocked(), c.blocked) << c.state;
    EXPECT_EQ(held(40), c.held) << c.state;
    EXPECT_FALSE(held(41)) << c.state;
    EXPECT_FALSE(held(42)) << c.state;
    EXPECT_FALSE(held(43)) << c.state;
  }
  // A later edit of a settled product holds its manual prices again.
  ASSERT_EQ(save({.product = 1, .operation = 3, .expected = 1}), "");
  // The outbox now has a synced edit and a pending one for the product: the pending one is enough
  // to hold the sale, and the settled one does not block.
  EXPECT_TRUE(held(40));
  EXPECT_FALSE(blocked());
}

// Only this product's own edits of this store, settled in error or conflict, refuse its edit.
TEST_F(ProductAdminReadTest, ARefusedEditIsOneOfThisProductInErrorOrConflict) {
  struct Edit {
    std::string_view store;
    int product;
    const char* state;
  };
  struct Case {
    const char* situation;
    std::vector<Edit> edits;
    bool refused;  // for product 1 of store A
  };
  const std::vector<Case> cases = {
      {"no edit", {}, false},
      {"in error", {{store_a, 1, "error"}}, true},
      {"in conflict", {{store_a, 1, "conflict"}}, true},
      {"pending and synced", {{store_a, 1, "pending"}, {store_a, 1, "synced"}}, false},
      {"a synced edit and a later one in conflict", {{store_a, 1, "synced"}, {store_a, 1, "conflict"}}, true},
      {"another product's in conflict", {{store_a, 2, "conflict"}, {store_a, 1, "pending"}}, false},
      {"another product's in error", {{store_a, 2, "error"}}, false},
      {"another store's in error", {{store_b, 1, "error"}}, false},
      {"another store's in conflict", {{store_b, 1, "conflict"}}, false},
  };
  int next = 100;
  for (const auto& c : cases) {
    // The check asks whether a refused edit exists at all, so a row left from the previous case
    // would decide this one.
    db.exec("DELETE FROM product_admin_outbox");
    for (const auto& edit : c.edits) {
      db.prepare(
            "INSERT INTO product_admin_outbox(establishment_id,operation,operator,terminal,product,expected_revision,"
            "document,state) VALUES(?1,?2,?3,?4,?5,0,'{}',?6)")
          .bind_all(edit.store, operation(++next), testing::operator_1, terminal, id(edit.product), edit.state)
          .run();
    }
    // Runs the query itself and not the edit view, so no product has to be put in place and the
    // outbox rows alone decide the answer.
    EXPECT_EQ(sqlite::read_single_row(db, catalog::product_admin_queries::refused_edit_exists, store_a, id(1)),
              c.refused)
        << c.situation;
  }
}

}  // namespace
}  // namespace vexul::product_admin
