// The local search: what a typed text finds, in which order, and when the search is refused.
#include "catalog/catalog_search.h"

#include "catalog/catalog_store.h"

#include "catalog_fixture.h"

#include <array>
#include <limits>

namespace vexul::catalog {
namespace {

using testing::id;
using testing::product;
using testing::store_a;

// Eleven products share the replica, each made to differ in the one field or flag that a search
// case aims at, so a hit names the column that matched.
class CatalogSearchTest : public testing::CatalogFixture {
 protected:
  void SetUp() override {
    bind(store_a, /*completed=*/true);
    std::vector<ProductRow> rows;
    auto add = [&](int n, std::string name, auto&& edit) {
      auto row = product(n, std::move(name));
      edit(row);
      rows.push_back(row);
    };
    auto none = [](ProductRow&) {};
    add(1, "Ação de graças", none);
    add(2, "Desconto 50%", none);
    add(3, "Fio_dental", none);
    add(4, "Barra \\ invertida", none);
    add(5, "Arroz", [](ProductRow& r) { r.barcode = "7891000100103"; });
    add(6, "Feijão", [](ProductRow& r) { r.storage_location = "Corredor Açúcar"; });
    add(7, "Macarrão", [](ProductRow& r) { r.supplier_code = "FORN-ÉLITE"; });
    add(8, "Inativo", [](ProductRow& r) { r.status = "inactive"; });
    add(9, "Arroz", [](ProductRow& r) { r.internal_code = "ABC-9"; });
    add(10, "Desconto 5 reais", none);
    add(11, "Fio dental", none);
    apply_product_reconciliation_page(db, store_a, rows);
    // Applying a page sets this flag, so it can be cleared only after the page is in. Product 11
    // would otherwise match "fio dental".
    db.exec("UPDATE products SET catalog_details_valid=0 WHERE id='" + id(11) + "'");
  }
  // Keeps the order of the answer, so comparing with a list of ids checks the sorting as well as
  // the matches.
  std::vector<std::string> found(std::string_view term) {
    std::vector<std::string> ids;
    for (const auto& row : search_catalog_products(db, store_a, term)) ids.push_back(row.id);
    return ids;
  }
};

TEST_F(CatalogSearchTest, FoldedEscapedAndOrderedByNameThenId) {
  struct Case {
    const char* term;
    std::vector<std::string> ids;
  };
  // A lone "%" or "_" finds just the product whose name holds that character; as an unescaped LIKE
  // wildcard it would match every visible row. "inativo" finds nothing because product 8 is
  // inactive.
  const Case cases[] = {
      {"acao", {id(1)}},  {"  AÇÃO  ", {id(1)}},     {"50%", {id(2)}},     {"%", {id(2)}},     {"_", {id(3)}},
      {"\\", {id(4)}},    {"arroz", {id(5), id(9)}}, {"7891000", {id(5)}}, {"abc-9", {id(9)}}, {"acucar", {id(6)}},
      {"elite", {id(7)}}, {"inativo", {}},           {"fio dental", {}},  // details not confirmed by a pull
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.term), c.ids) << c.term;
  // An empty or blank term lists every active, confirmed product by name.
  const auto all = found(" \t");
  // Eleven products less the inactive 8 and the unconfirmed 11 leave nine.
  ASSERT_EQ(all.size(), 9u);
  // Byte order of the names ("Arroz" before "Ação"), then ids for the same name.
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 3), (std::vector<std::string>{id(5), id(9), id(1)}));
  const auto rows = search_catalog_products(db, store_a, "");
  for (const auto& row : rows) EXPECT_TRUE(row.applied_operations.empty());
  // The pattern is trimmed, lowercased, escaped with a backslash before "_", "%" and the backslash
  // itself, and then wrapped in "%" to match anywhere.
  EXPECT_EQ(search_pattern("  A_b%c\\d "), "%a\\_b\\%c\\\\d%");
}

TEST_F(CatalogSearchTest, AnswersAtMostOneHundredRowsWithEveryColumn) {
  std::vector<ProductRow> many;
  // These 150 matches exceed the limit of 100. Their ids start past those of SetUp because a
  // products page has to go beyond the stored cursor.
  for (int n = 100; n < 250; ++n) many.push_back(product(n, "Item " + std::to_string(n)));
  apply_product_reconciliation_page(db, store_a, many);
  EXPECT_EQ(search_catalog_products(db, store_a, "item").size(), 100u);
  const auto rows = search_catalog_products(db, store_a, "feijao");
  ASSERT_EQ(rows.size(), 1u);
  auto expected = product(6, "Feijão");
  expected.storage_location = "Corredor Açúcar";
  EXPECT_EQ(rows[0], expected);
}

TEST_F(CatalogSearchTest, AWalkThatRunsOutOfWorkIsAnsweredByTheScan) {
  // The walk counts up to 100000 before it can give its single row, so a budget of zero cuts it
  // short. The text in the row tells which statement answered.
  const char* walk =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100000) SELECT 'walk' "
      "FROM n WHERE i=?1";
  // Using ?1 here too lets the same bound parameter serve both statements.
  const char* scan = "SELECT 'scan' WHERE ?1 > 0";
  const std::array<sqlite::Parameter, 1> last = {std::int64_t{100000}};
  const std::array kinds = {sqlite::ColumnKind::text};
  const auto answer = [&](std::chrono::microseconds budget) {
    const auto rows = ordered_search(db, walk, scan, last, kinds, budget);
    return rows.size() == 1 ? std::get<std::string>(rows[0][0]) : std::string("none");
  };
  EXPECT_EQ(answer(std::chrono::microseconds::max()), "walk");
  EXPECT_EQ(answer(std::chrono::microseconds(0)), "scan");
  // Other failures of the walk are its own, and the handler is gone afterwards.
  EXPECT_EQ(error_of([&] { ordered_search(db, "SELECT nope", scan, last, kinds, std::chrono::microseconds(0)); }),
            "no such column: nope");
  // A progress handler left over from the failed call with its zero budget would cut this long
  // walk.
  EXPECT_EQ(answer(std::chrono::microseconds::max()), "walk");
}

// A rare term gives up the in-order walk for a scan of the table: both ways answer the same rows.
TEST_F(CatalogSearchTest, TheWalkAndTheScanAnswerTheSameRows) {
  std::vector<ProductRow> many;
  for (int n = 100; n < 400; ++n) {
    // Names repeat every 50 products, so ties must fall back to the id: 100, 200, 250 and 350 are
    // all "Item 0", while 150 and 300 are "Ítem 0".
    auto row = product(n, (n % 3 ? "Item " : "Ítem ") + std::to_string(n % 50));
    row.storage_location = n % 7 ? "" : "Prateleira";
    many.push_back(row);
  }
  apply_product_reconciliation_page(db, store_a, many);
  // The terms run from matching every row to matching very few, so both ways are compared above
  // and below the limit.
  for (const char* term : {"", "item", "item 1", "ítem 4", "prateleira", "acao", "p2", "%", "nada"}) {
    const auto walked = query_catalog_products(db, store_a, term, std::chrono::microseconds::max());
    const auto scanned = query_catalog_products(db, store_a, term, std::chrono::microseconds(0));
    EXPECT_EQ(walked, scanned) << term;
  }
  EXPECT_EQ(query_catalog_products(db, store_a, "", std::chrono::microseconds(0)).size(), 100u);
}

TEST_F(CatalogSearchTest, RefusedUntilAPullCompletedAndOnUnreadableRows) {
  db.exec("UPDATE products SET price_cents=price_cents");
  db.exec("UPDATE catalog_state SET last_completed_at=NULL");
  // With no completion time the search throws, even for an empty term that would list everything.
  EXPECT_EQ(error_of([&] { found(""); }), "Query is not read-only");
  EXPECT_EQ(error_of([&] { query_catalog_last_completed(db, store_a); }), "");
  // Reading the mark itself is not refused: a NULL time comes back as nullopt, whereas a missing
  // state row, tested at the end, is an error.
  EXPECT_EQ(query_catalog_last_completed(db, store_a), std::nullopt);
  db.exec("UPDATE catalog_state SET last_completed_at='2026-03-01T10:00:00.000Z'");
  EXPECT_EQ(query_catalog_last_completed(db, store_a), "2026-03-01T10:00:00.000Z");
  // Turns off CHECK constraints so that text can be put into the price column.
  db.exec("PRAGMA ignore_check_constraints=ON");
  db.exec("UPDATE products SET price_cents='caro' WHERE id='" + id(1) + "'");
  // One unreadable row fails the whole search instead of being left out of the answer.
  EXPECT_EQ(error_of([&] { found("acao"); }), "Invalid column type Text at index: 6, name: price_cents");
  db.exec("DELETE FROM catalog_state");
  EXPECT_EQ(error_of([&] { query_catalog_last_completed(db, store_a); }), "Query returned no rows");
}

}  // namespace
}  // namespace vexul::catalog
