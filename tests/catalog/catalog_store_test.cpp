// The replica: pages applied with their cursors in one transaction or not at all, the products
// pass with its stock receipts, the completion mark, the wipe of a revoked terminal and the
// binding gate in front of all of it.
#include "catalog/catalog_store.h"

#include "catalog_fixture.h"

namespace vexul::catalog {
namespace {

using testing::id;
using testing::product;
using testing::store_a;

// The gate, the order checks and the field checks all fail with this same text, so each case below
// has to be wrong in one way only to prove its own rule.
constexpr const char* refused = "Query is not read-only";

CatalogPage categories(std::vector<CategoryRow> rows) { return {std::move(rows)}; }
CatalogPage deletions(std::vector<DeletionRow> rows) { return {std::move(rows)}; }

// The helpers work on one bound store. None of them resets a cursor, so a test that applies the
// same product id twice must call reset_products_cursor in between.
class CatalogStoreTest : public testing::CatalogFixture {
 protected:
  CatalogCursor cursor(std::string_view kind) { return read_catalog_cursor(db, store_a, kind); }
  void apply(std::vector<ProductRow> rows) { apply_product_reconciliation_page(db, store_a, rows); }
  // The number is also the day of the timestamp, so it must be a single digit from 1 to 9, and
  // repeated calls need growing numbers to stay ahead of the cursor.
  void insert_category(int n) {
    apply_catalog_page(db, store_a, categories({{id(n), "Cat", "2026-01-0" + std::to_string(n) + "T00:00:00Z"}}));
  }
};

TEST_F(CatalogStoreTest, CursorsStartAtTheirDefaultsAndTheProductsPassAtItsOwnTime) {
  EXPECT_EQ(cursor("categories"), (CatalogCursor{"1970-01-01T00:00:00+00:00", "00000000-0000-0000-0000-000000000000"}));
  EXPECT_EQ(cursor("deletions"), (CatalogCursor{"1970-01-01T00:00:00+00:00", "00000000-0000-0000-0000-000000000000"}));
  reset_products_cursor(db, store_a);
  // The reset writes the epoch in another text form than the default of the other two kinds,
  // ".000Z" instead of "+00:00", and the cursor is compared as exact text here.
  EXPECT_EQ(cursor("products"), (CatalogCursor{"1970-01-01T00:00:00.000Z", "00000000-0000-0000-0000-000000000000"}));
  EXPECT_EQ(error_of([&] { cursor("category"); }), refused);
  db.exec("DELETE FROM catalog_state");
  // The binding is still there, so the gate lets the call through and the missing state row gives
  // its own error.
  EXPECT_EQ(error_of([&] { cursor("categories"); }), "Query returned no rows");
}

TEST_F(CatalogStoreTest, CategoriesMoveOnlyForwardAndAPageIsWholeOrNothing) {
  const CategoryRow first{id(2), "Bebidas", "2026-01-01T00:00:00Z"};
  // Both rows have the same time, so the growing ids 2 and 3 put them in order. The cursor then
  // takes the time and id of the last row.
  apply_catalog_page(db, store_a, categories({first, {id(3), "Doces", "2026-01-01T00:00:00Z"}}));
  EXPECT_EQ(cursor("categories"), (CatalogCursor{"2026-01-01T00:00:00Z", id(3)}));

  struct Case {
    const char* label;
    std::vector<CategoryRow> rows;
  };
  // Each page is judged against the cursor at 2026-01-01 and id 3. In the second page the first
  // row is valid and only id 1 after id 4 at the same time breaks the order, so its refusal must
  // also undo category 4. The last page has a later time, which leaves the malformed id as the
  // reason.
  const Case refused_pages[] = {
      {"the stored cursor itself", {{id(3), "Doces", "2026-01-01T00:00:00Z"}}},
      {"same time, smaller id", {{id(4), "Nova", "2026-01-02T00:00:00Z"}, {id(1), "Velha", "2026-01-02T00:00:00Z"}}},
      {"older time", {{id(9), "Antiga", "2025-12-31T00:00:00Z"}}},
      {"id not a uuid", {{"categoria-9", "X", "2026-02-01T00:00:00Z"}}},
  };
  for (const auto& c : refused_pages) {
    EXPECT_EQ(error_of([&] { apply_catalog_page(db, store_a, categories(c.rows)); }), refused) << c.label;
  }
  EXPECT_EQ(count("SELECT count(*) FROM categories"), 2) << "refused pages left nothing";
  EXPECT_EQ(cursor("categories"), (CatalogCursor{"2026-01-01T00:00:00Z", id(3)}));

  // Same time with increasing ids is accepted; an existing category is overwritten.
  apply_catalog_page(
      db, store_a,
      categories({{id(4), "A", "2026-01-02T00:00:00Z"}, {id(2), "Bebidas e sucos", "2026-01-03T00:00:00Z"}}));
  // Category 2 follows category 4 in that page and is still accepted, because its time is a day
  // later and ids count only between equal times.
  EXPECT_EQ(text("SELECT name || '|' || updated_at FROM categories WHERE id='" + id(2) + "'"),
            "Bebidas e sucos|2026-01-03T00:00:00Z");
  // An empty page rewrites the stored cursor.
  apply_catalog_page(db, store_a, categories({}));
  EXPECT_EQ(cursor("categories"), (CatalogCursor{"2026-01-03T00:00:00Z", id(2)}));
  // A products page is not a page of this apply.
  EXPECT_EQ(error_of([&] { apply_catalog_page(db, store_a, {std::vector<ProductRow>{}}); }), refused);
}

TEST_F(CatalogStoreTest, TombstonesDeleteProductsAndCategories) {
  insert_category(1);
  // Product 5 points at the category about to be deleted, which shows what a tombstone does to
  // rows that refer to it.
  auto in_category = product(5);
  in_category.category_id = id(1);
  apply({product(4), in_category});
  apply_catalog_page(db, store_a,
                     deletions({{id(10), "categories", id(1), "2026-02-01T00:00:00Z"},
                                {id(11), "products", id(4), "2026-02-01T00:00:00Z"},
                                {id(12), "products", id(99), "2026-02-01T00:00:00Z"}}));
  EXPECT_EQ(count("SELECT count(*) FROM categories"), 0);
  // Deleting category 1 clears the reference and keeps product 5; product 4 is gone through its
  // own tombstone.
  EXPECT_EQ(text("SELECT group_concat(id || ':' || coalesce(category_id,'none')) FROM products"), id(5) + ":none");
  EXPECT_EQ(cursor("deletions"), (CatalogCursor{"2026-02-01T00:00:00Z", id(12)})) << "a missing product still moves it";
  // The table name must be exactly one the apply knows: "category" is refused where "categories"
  // passes. The time is past the cursor, so order is not the reason.
  EXPECT_EQ(error_of([&] {
              apply_catalog_page(db, store_a, deletions({{id(13), "category", id(5), "2026-02-02T00:00:00Z"}}));
            }),
            refused);
  EXPECT_EQ(error_of([&] {
              apply_catalog_page(db, store_a, deletions({{id(13), "products", "produto-5", "2026-02-02T00:00:00Z"}}));
            }),
            refused);
  // Product 5 is still here, so neither refused page deleted anything.
  EXPECT_EQ(count("SELECT count(*) FROM products"), 1);
}

TEST_F(CatalogStoreTest, TheProductsPassChecksEveryRowAndKeepsTheNewerStoredVersion) {
  reset_products_cursor(db, store_a);
  apply({product(2, "", 3)});
  // The products pass moves by id alone: the time stays at the value written by the reset,
  // whatever the rows carry.
  EXPECT_EQ(cursor("products"), (CatalogCursor{"1970-01-01T00:00:00.000Z", id(2)}));
  EXPECT_EQ(count("SELECT catalog_details_valid FROM products"), 1);

  // The faulty rows use id 5, which lies beyond the cursor at id 2, so the order check cannot be
  // what refuses them.
  auto negative_price = product(5);
  negative_price.price_cents = -1;
  auto negative_cost = product(5);
  negative_cost.cost_cents = -1;
  auto bad_category = product(5);
  bad_category.category_id = "bebidas";
  auto long_supplier = product(5);
  // One more than the longest accepted code. The new pass further down stores exactly 80, and 120
  // for the location, to fix both limits from the other side.
  long_supplier.supplier_code = std::string(81, 'x');
  auto long_location = product(5);
  long_location.storage_location = std::string(121, 'x');
  auto not_uuid = product(5);
  not_uuid.id = "produto-5";
  struct Case {
    const char* label;
    std::vector<ProductRow> rows;
    const char* error;
  };
  // The last two cases pass the row checks and fail in SQLite, so their errors are the texts of
  // the database constraints instead of the common refusal.
  const std::vector<Case> cases = {
      {"not beyond the cursor", {product(2, "", 3)}, refused},
      {"id not a uuid", {not_uuid}, refused},
      {"decreasing ids", {product(6), product(5)}, refused},
      {"negative price", {negative_price}, refused},
      {"negative cost", {negative_cost}, refused},
      {"version 0", {product(5, "", 0)}, refused},
      {"category not a uuid", {bad_category}, refused},
      {"supplier code of 81 characters", {long_supplier}, refused},
      {"storage location of 121 characters", {long_location}, refused},
      {"category absent from the replica",
       {[] {
         auto row = product(5);
         row.category_id = id(77);
         return row;
       }()},
       "FOREIGN KEY constraint failed"},
      {"a second product with the same code",
       {[] {
         auto row = product(5);
         // Product 2 already holds this code in the same store.
         row.internal_code = "P2";
         return row;
       }()},
       "UNIQUE constraint failed: products.establishment_id, products.internal_code"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { apply(c.rows); }), c.error) << c.label;
    // In the page with ids 6 and 5 the first row is valid by itself, so a count of 1 shows that it
    // was rolled back with the rest.
    EXPECT_EQ(count("SELECT count(*) FROM products"), 1) << c.label;
    EXPECT_EQ(cursor("products").id, id(2)) << c.label;
  }

  // A new pass: an equal version rewrites every column, a lower one refuses the page.
  reset_products_cursor(db, store_a);
  // Changing the stored row without touching its version makes the rewrite visible: the page
  // brings version 3 again and must still replace the name and set the flag.
  db.exec("UPDATE products SET name='local', catalog_details_valid=0");
  auto same = product(2, "Nome novo", 3);
  same.supplier_code = std::string(80, 'x');
  same.storage_location = std::string(120, 'y');
  same.no_stock_control = true;
  apply({same});
  EXPECT_EQ(text("SELECT name || '|' || catalog_details_valid || '|' || no_stock_control || '|' || "
                 "length(supplier_code) || '|' || length(storage_location) FROM products"),
            "Nome novo|1|1|80|120");
  reset_products_cursor(db, store_a);
  // The replica holds version 3 and the page offers 2. The refusal leaves the cursor at the start,
  // so the next page can begin with product 2 again without a reset.
  EXPECT_EQ(error_of([&] { apply({product(2, "Velho", 2)}); }), refused);
  // Characters are counted, not bytes.
  auto accented = product(3);
  std::string location;
  // In UTF-8 this makes 240 bytes but 120 characters, just within the limit.
  for (int i = 0; i < 120; ++i) location += "é";
  accented.storage_location = location;
  apply({product(2, "Nome novo", 3), accented});
  EXPECT_EQ(count("SELECT count(*) FROM products"), 2);
}

TEST_F(CatalogStoreTest, ARowPulledAgainRestoresAnyColumnThatDiffersHere) {
  auto row = product(2, "Nome", 3);
  row.category_id = std::nullopt;
  row.barcode = "789";
  row.supplier_code = "F-1";
  row.storage_location = "A1";
  reset_products_cursor(db, store_a);
  apply({row});
  // All columns are joined into one text so that a single comparison covers the row. quote()
  // writes NULL as a word; a bare NULL would turn the whole joined text into NULL.
  const std::string columns =
      "SELECT quote(category_id)||'|'||internal_code||'|'||quote(barcode)||'|'||name||'|'||unit||'|'||price_cents||'|'"
      "||cost_cents||'|'||stock_milliunits||'|'||status||'|'||version||'|'||updated_at||'|'||catalog_details_valid||'|'"
      "||no_stock_control||'|'||supplier_code||'|'||storage_location FROM products";
  const std::string pulled = text(columns);
  // The category has to exist before a product can point to it, or the foreign key would stop the
  // first local change.
  insert_category(1);
  // Each entry alters one column. The last two differ from the pulled values only in letter case,
  // and version=2 is lower than the pulled 3, so the page is still accepted.
  const char* local_changes[] = {"category_id='",           "internal_code='X'",  "barcode=NULL",
                                 "barcode='790'",           "name='Outro'",       "unit='kg'",
                                 "price_cents=1",           "cost_cents=1",       "stock_milliunits=1",
                                 "status='inactive'",       "version=2",          "updated_at='2027'",
                                 "catalog_details_valid=0", "no_stock_control=1", "supplier_code='f-1'",
                                 "storage_location='a1'"};
  // Copied by value because the first entry is completed inside the loop: its id is known only at
  // run time.
  for (std::string change : local_changes) {
    if (change == "category_id='") change += id(1) + "'";
    db.exec("UPDATE products SET " + change);
    // Makes sure the change really altered the row; otherwise the comparison after the pull would
    // prove nothing.
    ASSERT_NE(text(columns), pulled) << change;
    // The previous apply left the cursor at id 2, and a page that starts at the cursor itself is
    // refused.
    reset_products_cursor(db, store_a);
    apply({row});
    EXPECT_EQ(text(columns), pulled) << change;
  }
  // The same version pulled once more changes nothing.
  reset_products_cursor(db, store_a);
  apply({row});
  EXPECT_EQ(text(columns), pulled);
}

TEST_F(CatalogStoreTest, AppliedOperationsBecomeReceiptsOnlyWhenTheyAgreeWithWhatIsHere) {
  const std::string sale = id(500);
  // A local sale moved 2 units of product 1 here.
  reset_products_cursor(db, store_a);
  apply({product(1, "", 5)});
  db.exec("PRAGMA foreign_keys=OFF");  // the movement alone, without its sale
  // The movement is written by hand with the sale as its key, the same id that the page later
  // reports as an applied operation.
  db.prepare(
        "INSERT INTO local_stock_movements(establishment_id,sale_id,product_id,delta_milliunits) "
        "VALUES(?1,?2,?3,-2000)")
      .bind_all(store_a, sale, id(1))
      .run();
  db.exec("PRAGMA foreign_keys=ON");

  // Builds a page with product 1 alone. Version 5 equals the stored one, so the row is accepted
  // and only its operations decide the outcome.
  auto with_ops = [&](std::vector<AppliedOperation> ops, std::int64_t version = 5) {
    auto row = product(1, "", version);
    row.applied_operations = std::move(ops);
    return std::vector<ProductRow>{row};
  };
  struct Case {
    const char* label;
    std::vector<AppliedOperation> ops;
    const char* error;
  };
  // The values are the operation id, the version it was applied at and the delta. With the row at
  // version 5 the applied version may be 1 to 5, so 6 and 0 fail. The last case contradicts the
  // -2000 recorded here.
  const Case cases[] = {
      {"operation id not a uuid", {{"venda-1", 5, -2000}}, refused},
      {"version above the row's", {{sale, 6, -2000}}, refused},
      {"version 0", {{sale, 0, -2000}}, refused},
      {"zero delta", {{sale, 5, 0}}, refused},
      {"delta other than the local movement", {{sale, 5, -1000}}, refused},
  };
  for (const auto& c : cases) {
    reset_products_cursor(db, store_a);
    EXPECT_EQ(error_of([&] { apply(with_ops(c.ops)); }), c.error) << c.label;
    // The product row itself was valid each time, so an operation that is refused takes the whole
    // page with it.
    EXPECT_EQ(count("SELECT count(*) FROM local_stock_receipts"), 0) << c.label;
  }
  // The row's own version is accepted; an operation with no movement here still gives a receipt.
  reset_products_cursor(db, store_a);
  apply(with_ops({{sale, 5, -2000}, {id(501), 4, 700}}));
  EXPECT_EQ(count("SELECT count(*) FROM local_stock_receipts"), 2);
  // The available stock stops counting the proven movement.
  EXPECT_EQ(count("SELECT available_milliunits FROM operational_stock"), 3000);
  // A receipt already stored is kept as it is, even when the page carries another delta for it...
  reset_products_cursor(db, store_a);
  // There is no local movement for this operation, so the delta of 900 is not refused by the
  // comparison tested above; the stored 700 simply stays.
  apply(with_ops({{id(501), 4, 900}}));
  EXPECT_EQ(count("SELECT delta_milliunits FROM local_stock_receipts WHERE operation_id='" + id(501) + "'"), 700);
  // ...but not another applied version.
  reset_products_cursor(db, store_a);
  EXPECT_EQ(error_of([&] { apply(with_ops({{id(501), 3, 700}})); }), refused);
}

TEST_F(CatalogStoreTest, AnUnconfirmedLocalEditIsLaidOverThePulledRowUntilItIsSettled) {
  reset_products_cursor(db, store_a);
  apply({product(1)});
  // The cached document holds the edited fields. Its empty barcode ends up as NULL in the product
  // row, which the check below reads as "null".
  db.prepare("INSERT INTO product_admin_cache VALUES(?1,?2,1,?3)")
      .bind_all(store_a, id(1),
                R"({"name":"EDITADO","unit":"kg","storage_location":"A1","status":"active","barcode":"",)"
                R"("price_cents":4321,"cost_cents":1234,"supplier_code":"F-9","no_stock_control":true})")
      .run();
  // This outbox row is what marks the edit as unconfirmed. The cached document stays in place to
  // the end of the test, yet it stops being laid over the row once the state here becomes synced.
  db.prepare(
        "INSERT INTO product_admin_outbox(establishment_id,operation,operator,terminal,product,"
        "expected_revision,document) VALUES(?1,?2,?3,?4,?5,0,'{}')")
      .bind_all(store_a, id(900), testing::operator_1, id(901), id(1))
      .run();
  reset_products_cursor(db, store_a);
  apply({product(1, "Da nuvem", 2)});
  EXPECT_EQ(text("SELECT name||'|'||unit||'|'||storage_location||'|'||coalesce(barcode,'null')||'|'||price_cents||"
                 "'|'||cost_cents||'|'||supplier_code||'|'||no_stock_control||'|'||version FROM products"),
            "EDITADO|kg|A1|null|4321|1234|F-9|1|2")
      << "the local edit wins over the page, the page's version stays";
  // Once the edit is settled the next page's row stands as the cloud sent it.
  db.exec("UPDATE product_admin_outbox SET state='synced'");
  reset_products_cursor(db, store_a);
  // Neither the edited name nor the unit "kg" survives, so the pulled values replace what the
  // overlay had written into the row.
  apply({product(1, "Da nuvem", 3)});
  EXPECT_EQ(text("SELECT name||'|'||unit FROM products"), "Da nuvem|un");
}

TEST_F(CatalogStoreTest, CompletionAndRevocation) {
  mark_catalog_sync_completed(db, store_a);
  // The helper gives "<null>" for a NULL column, so this shows that the mark was written.
  EXPECT_NE(text("SELECT last_completed_at FROM catalog_state"), "<null>");
  EXPECT_TRUE(text("SELECT last_completed_at FROM catalog_state").ends_with("Z"));
  insert_category(1);
  apply({product(1)});

  reset_revoked_terminal_catalog(db, store_a);
  // Counts cannot be negative, so a sum of zero means that each of the three tables is empty.
  EXPECT_EQ(count("SELECT count(*) FROM products") + count("SELECT count(*) FROM categories") +
                count("SELECT count(*) FROM catalog_state"),
            0);
  // The binding row is kept and stamped instead of deleted. Each underscore in LIKE stands for one
  // character, so the pattern demands a time with milliseconds and a final Z, like
  // 2026-03-01T10:00:00.000Z.
  EXPECT_EQ(count("SELECT count(*) FROM terminal_bindings WHERE revoked_at LIKE '____-__-__T__:__:__.___Z'"), 1);
  // Every gated operation of the establishment is refused from now on; nothing is written.
  const std::function<void()> gated[] = {
      [&] { read_catalog_cursor(db, store_a, "categories"); },  [&] { reset_products_cursor(db, store_a); },
      [&] { apply_catalog_page(db, store_a, categories({})); }, [&] { apply({product(2)}); },
      [&] { mark_catalog_sync_completed(db, store_a); },
  };
  // The state row is gone as well, and reading a cursor without it would say "Query returned no
  // rows". Getting the refusal instead shows that the gate is checked first.
  for (const auto& operation : gated) EXPECT_EQ(error_of(operation), refused);
}

TEST_F(CatalogStoreTest, TheGateComparesTheStoreTextExactly) {
  std::string upper = store_a;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values. The
  // copy differs from the original only if the id contains letters.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(error_of([&] { reset_products_cursor(db, upper); }), refused);
  EXPECT_EQ(error_of([&] { reset_products_cursor(db, "loja"); }), refused);
  EXPECT_EQ(error_of([&] { count_this_terminal_binding(db, testing::store_b); }), refused);
  // A binding of another installation is no binding of this terminal.
  db.exec("UPDATE terminal_bindings SET terminal_id='" + id(42) + "'");
  // The store still matches, so the refusal comes from the terminal id, which must equal the
  // installation id held in this database.
  EXPECT_EQ(error_of([&] { count_this_terminal_binding(db, store_a); }), refused);
  // Without completion the mark has nothing to gate on: a missing state row still succeeds.
  db.exec("UPDATE terminal_bindings SET terminal_id=(SELECT installation_id FROM installation_identity)");
  db.exec("DELETE FROM catalog_state");
  // The mark tolerates the missing row, unlike reading a cursor, so success here does not prove
  // that a completion time was stored.
  EXPECT_EQ(error_of([&] { mark_catalog_sync_completed(db, store_a); }), "");
}

}  // namespace
}  // namespace vexul::catalog
