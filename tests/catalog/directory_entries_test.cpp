// The directory list: stored records by key merged with the local categories, and the filters the
// product editor takes its choices with.
#include "catalog/directory_entries.h"

#include "catalog_fixture.h"

namespace vexul::directory_entries {
namespace {

using nlohmann::json;
using testing::id;
using testing::store_a;
using testing::store_b;

class DirectoryEntriesTest : public testing::CatalogFixture {
 protected:
  // The INSERT names no columns, so the binds must follow the table's own column order. The
  // document goes in as raw text, which lets a test store one that does not parse.
  void put_preference(const std::string& key, const std::string& document, std::int64_t revision = 1,
                      const char* store = store_a) {
    db.prepare("INSERT INTO ux_preferences VALUES(?1,?2,?3,?4)").bind_all(store, key, revision, document).run();
  }
  void put_category(int n, const std::string& name) {
    db.prepare("INSERT INTO categories(establishment_id,id,name,updated_at) VALUES(?1,?2,?3,'t')")
        .bind_all(store_a, id(n), name)
        .run();
  }
};

TEST_F(DirectoryEntriesTest, StoredRecordsWinOverTheCategoriesTable) {
  put_category(2, "Bebidas");
  put_category(1, "Doces");
  put_category(3, "Frios");
  put_preference("supplier:" + id(9), R"({"name":"Fornecedor","deleted":false})", 4);
  put_preference("category:" + id(3), R"({"name":"Frios","deleted":true})", 2);  // stays deleted
  // Unreadable text does not drop the record: it is listed with its revision and a null document.
  put_preference("brand:" + id(8), "not json", 1);
  // This key has no directory prefix, so it must be absent from the list, as must the row of the
  // other store below.
  put_preference("settings", R"({"fields":[]})");
  put_preference("category:" + id(7), R"({"name":"Outra loja"})", 1, store_b);

  // Stored records come first in key order, then the table's categories at revision 0. Ids 1 and 2
  // were inserted in reverse and their names sort in reverse too, so neither insertion nor name
  // can explain the expected order. Category 3 appears once, from its record.
  const auto entries = list_directory_preferences(db, store_a);
  const std::vector<json> expected = {
      {{"key", "brand:" + id(8)}, {"revision", 1}, {"document", nullptr}},
      {{"key", "category:" + id(3)}, {"revision", 2}, {"document", {{"name", "Frios"}, {"deleted", true}}}},
      {{"key", "supplier:" + id(9)}, {"revision", 4}, {"document", {{"name", "Fornecedor"}, {"deleted", false}}}},
      {{"key", "category:" + id(1)}, {"revision", 0}, {"document", {{"name", "Doces"}, {"deleted", false}}}},
      {{"key", "category:" + id(2)}, {"revision", 0}, {"document", {{"name", "Bebidas"}, {"deleted", false}}}},
  };
  EXPECT_EQ(entries, expected);
}

TEST(DirectoryFilters, EachKeepsItsKindInOrder) {
  const std::vector<json> entries = {
      {{"key", "category:category:x"}, {"document", {{"name", "Dupla"}}}},
      {{"key", "category:"}, {"document", nullptr}},
      {{"key", "category:y"}, {"document", {{"name", "Fora"}, {"deleted", true}}}},
      {{"key", "category:z"}, {"document", {{"deleted", 1}}}},
      {{"key", "Supplier:a"}},
      {{"key", "supplier:"}},
      {{"key", "supplier"}},
      {{"key", "supplier:b"}, {"document", {{"deleted", true}}}},
      {{"key", 7}},
      {{"key", "brand:"}},
      {{"key", "brand"}},
      {{"key", "brand:c"}},
  };
  // Both prefixes of "category:category:x" are stripped, leaving "x", and a bare "category:" gives
  // an empty id. The boolean true in `deleted` hides y, while the number 1 leaves z listed.
  EXPECT_EQ(directory_category_choices(entries),
            (std::vector<json>{
                {{"id", "x"}, {"name", "Dupla"}}, {{"id", ""}, {"name", nullptr}}, {{"id", "z"}, {"name", nullptr}}}));
  // The prefix must match in lower case and with its colon, and a key that is not a string is
  // skipped. Unlike the category choices, whole entries come back, deleted ones included.
  EXPECT_EQ(keep_supplier_directory_entries(entries), (std::vector<json>{entries[5], entries[7]}));
  EXPECT_EQ(keep_brand_directory_entries(entries), (std::vector<json>{entries[9], entries[11]}));
}

}  // namespace
}  // namespace vexul::directory_entries
