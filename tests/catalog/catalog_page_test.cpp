// A page of the cloud's catalogue: its shape, the reading of each kind of row and the decimal
// stock quantity, with the first failure's message.
#include "catalog/catalog_page.h"

#include "support/failure.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vexul::catalog {
namespace {

using nlohmann::json;

// `n` is the last digit of the id after eleven zeros, so only 1 to 9 give a twelve-digit last
// group. The element holds just enough for a product to read: `category_id` is there but null, and
// stock control, supplier code and storage location are left out, so tests add those themselves.
json product_element(int n = 1) {
  return {{"id", "00000000-0000-4000-8000-00000000000" + std::to_string(n)},
          {"category_id", nullptr},
          {"internal_code", "P" + std::to_string(n)},
          {"barcode", "789"},
          {"name", "Café"},
          {"unit", "un"},
          {"price_cents", 1990},
          {"cost_cents", 900},
          {"stock_quantity", "12.5"},
          {"status", "active"},
          {"version", 3},
          {"updated_at", "2026-01-01T00:00:00Z"},
          {"applied_operations", json::array()}};
}

// An empty result means the page read without a Failure. Any other exception passes through and
// fails the test instead of being taken for a refusal.
std::string message_of(std::string_view kind, const std::string& text) {
  try {
    check_catalog_page(kind, text);
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

// The element is taken by value, so the caller's copy keeps its key and one base row can serve
// many cases.
json without(json element, const std::string& key) {
  element.erase(key);
  return element;
}

// Adds the key or replaces its value, again on a copy.
json with(json element, const std::string& key, json value) {
  element[key] = std::move(value);
  return element;
}

// Where an input breaks two rules at once, the expected message shows which check runs first.
TEST(CatalogPage, ShapeAndRowMessagesInTheirOrder) {
  const json product = product_element();
  json two_hundred_one = json::array();
  // The same product fills each place, so the page at the limit also shows that repeated ids are
  // accepted here.
  for (int i = 0; i < 201; ++i) two_hundred_one.push_back(product);
  // Breaks two rules: 201 rows, and the last has no operations list. Expecting the protocol
  // message proves that the list is looked for in rows past the limit too, before the rows are
  // counted.
  json one_without_protocol = two_hundred_one;
  one_without_protocol[200].erase("applied_operations");
  json two_hundred = two_hundred_one;
  // Drops the 201st row, leaving the largest page that is accepted.
  two_hundred.erase(two_hundred.end() - 1);
  // Three good rows come first, so the failure of the fourth has to refuse the whole page.
  json fourth_without_name = json::array({product, product, product, without(product, "name")});
  const json category = {{"id", "c"}, {"name", "Bebidas"}, {"updated_at", "t"}};
  const json deletion = {{"id", "d"}, {"entity_type", "products"}, {"entity_id", "e"}, {"updated_at", "t"}};

  struct Case {
    const char* label;
    std::string_view kind;
    std::string text;
    const char* message;  // "" when the page reads
  };
  // A value of the wrong type gives the same message as a missing key. 1500.0 is refused although
  // it is whole, because it is written as a floating-point number. The 2e3 price is spliced into
  // the text just after the opening brace, since dumping a parsed number would not keep the
  // exponent. 9223372036854775808 is one more than a signed 64-bit integer holds.
  const Case cases[] = {
      {"not json", "categories", "{", "Página inválida"},
      {"not an array", "categories", R"({"rows":[]})", "Página inválida"},
      {"not json, products", "products", "[1,", "Página inválida"},
      {"unknown kind still parses first", "produtos", "x", "Página inválida"},
      {"empty page of any kind", "deletions", "[]", ""},
      {"unknown kind", "produtos", "[]", "Tipo de página inválido"},
      {"protocol before the limit", "products", one_without_protocol.dump(),
       "Servidor sem protocolo de reconciliação v2"},
      {"null applied operations", "products", json::array({with(product, "applied_operations", nullptr)}).dump(),
       "Servidor sem protocolo de reconciliação v2"},
      {"an element that is not an object", "products", "[7]", "Servidor sem protocolo de reconciliação v2"},
      {"over the limit", "products", two_hundred_one.dump(), "Página acima do limite"},
      {"at the limit", "products", two_hundred.dump(), ""},
      {"the first failing row ends it", "products", fourth_without_name.dump(), "Campo ausente: name"},
      {"category without the key", "products", json::array({without(product, "category_id")}).dump(),
       "Campo ausente: category_id"},
      {"barcode without the key", "products", json::array({without(product, "barcode")}).dump(),
       "Campo ausente: barcode"},
      {"price with a fraction", "products", json::array({with(product, "price_cents", 1500.0)}).dump(),
       "Campo ausente: price_cents"},
      {"price with an exponent", "products",
       R"([)" + without(product, "price_cents").dump().insert(1, R"("price_cents":2e3,)") + "]",
       "Campo ausente: price_cents"},
      {"version above the 64-bit range", "products",
       json::array({with(product, "version", 9223372036854775808ull)}).dump(), "Campo ausente: version"},
      {"stock as a number", "products", json::array({with(product, "stock_quantity", 12)}).dump(),
       "Campo ausente: stock_quantity"},
      {"stock unreadable", "products", json::array({with(product, "stock_quantity", "1.2345")}).dump(),
       "Quantidade inválida"},
      {"applied operation without delta", "products",
       json::array({with(product, "applied_operations", json::array({{{"operation", "o"}, {"version", 1}}}))}).dump(),
       "Campo ausente: delta_milliunits"},
      {"category row", "categories", json::array({category}).dump(), ""},
      {"category that is not an object", "categories", "[null]", "Campo ausente: id"},
      {"category without updated_at", "categories", json::array({without(category, "updated_at")}).dump(),
       "Campo ausente: updated_at"},
      {"deletion row", "deletions", json::array({deletion}).dump(), ""},
      {"deletion entity id not text", "deletions", json::array({with(deletion, "entity_id", 5)}).dump(),
       "Campo ausente: entity_id"},
      {"deletion of an unknown type still reads", "deletions",
       json::array({with(deletion, "entity_type", "category")}).dump(), ""},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the label tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(message_of(c.kind, c.text), c.message) << c.label;
}

TEST(CatalogPage, ProductMembersAreReadIntoTheRow) {
  json element = product_element();
  element["no_stock_control"] = true;
  element["supplier_code"] = "F-1";
  element["applied_operations"] = json::array({{{"operation", "op"}, {"version", 2}, {"delta_milliunits", -1000}}});
  // A member the reader does not know must neither fail the page nor change the row.
  element["ignored"] = "anything";
  const auto page = check_catalog_page("products", json::array({element}).dump());
  // `std::get` throws if the page holds rows of another kind, so this also checks that the kind
  // picked the row type.
  const auto& rows = std::get<std::vector<ProductRow>>(page.rows);
  // ASSERT ends the test here, since `rows[0]` below would be out of range on an empty page.
  ASSERT_EQ(rows.size(), 1u);
  ProductRow expected;
  expected.no_stock_control = true;
  expected.id = "00000000-0000-4000-8000-000000000001";
  expected.internal_code = "P1";
  expected.barcode = "789";
  expected.name = "Café";
  expected.unit = "un";
  expected.price_cents = 1990;
  expected.cost_cents = 900;
  // 12.5 in thousandths: 12.5 × 1000 = 12500.
  expected.stock_milliunits = 12500;
  expected.status = "active";
  expected.version = 3;
  expected.updated_at = "2026-01-01T00:00:00Z";
  expected.applied_operations = {{"op", 2, -1000}};
  expected.supplier_code = "F-1";
  // Compares whole rows, so category and storage location, not set above, must have stayed at
  // their defaults.
  EXPECT_EQ(rows[0], expected);

  // Optional members that are absent or of another type fall back; flags other than true are false.
  json loose = product_element();
  // The number 1 is not the JSON value true, so the flag stays false.
  loose["no_stock_control"] = 1;
  loose["supplier_code"] = nullptr;
  loose["storage_location"] = 4;
  // A barcode of another type reads as none, whereas a product without the key is refused.
  loose["barcode"] = 789;
  loose["price_cents"] = -5;  // read here, refused when applied
  const auto read = read_catalog_product(loose);
  EXPECT_FALSE(read.no_stock_control);
  EXPECT_EQ(read.supplier_code, "");
  EXPECT_EQ(read.storage_location, "");
  EXPECT_EQ(read.barcode, std::nullopt);
  EXPECT_EQ(read.category_id, std::nullopt);
  EXPECT_EQ(read.price_cents, -5);
  // The row reader alone takes a missing or non-array list as empty.
  EXPECT_TRUE(read_catalog_product(without(product_element(), "applied_operations")).applied_operations.empty());
}

TEST(CatalogPage, QuantityInThousandths) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> milliunits;
  };
  // Up to three decimals are read, and a point needs digits before it but not after: "7." is 7000,
  // ".5" is refused. 9223372036854775.807 becomes exactly the largest 64-bit integer, and one
  // thousandth more must be refused, not wrapped round.
  const Case cases[] = {
      {"12", 12000},
      {"12.5", 12500},
      {"0.125", 125},
      {"-3.25", -3250},
      {"7.", 7000},
      {"-0", 0},
      {"9223372036854775.807", 9223372036854775807},
      {"-9223372036854775.807", -9223372036854775807},
      {"9223372036854775.808", std::nullopt},
      {"9223372036854776", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,5", std::nullopt},
      {".5", std::nullopt},
      {"1.2345", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"1e3", std::nullopt},
      {"1.5.0", std::nullopt},
  };
  for (const auto& c : cases) {
    // Stays empty when the parser throws, so a refusal compares equal to a case that expects no
    // value.
    std::optional<std::int64_t> got;
    std::string message;
    try {
      got = parse_quantity_milliunits(c.text);
    } catch (const Failure& failure) {
      message = failure.what();
    }
    EXPECT_EQ(got, c.milliunits) << '"' << c.text << '"';
    // An empty result is not enough: the refusal must have come as a Failure with this message.
    if (!c.milliunits) {
      EXPECT_EQ(message, "Quantidade inválida") << c.text;
    }
  }
}

}  // namespace
}  // namespace vexul::catalog
