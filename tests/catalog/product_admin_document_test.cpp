// The product administration document's check: each rule with its message, the order in which
// the first failing rule is reported, and the identity forms accepted.
#include "catalog/product_admin_document.h"

#include "access/access_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexul::product_admin {
namespace {

using nlohmann::json;

// The baseline must pass every rule, because the tests below change keys in it and put any refusal
// down to that change. Optional keys such as images, brand_id and category_id are left out, so
// rows that pass with this document also show that their absence is accepted.
json valid_document() {
  return {{"name", "Caneta azul"}, {"barcode", ""},       {"storage_location", ""},
          {"notes", ""},           {"price_cents", 1250}, {"cost_cents", 900},
          {"unit", "un"},          {"status", "active"},  {"minimum_quantity", 0}};
}

// The size given is that of the payload alone; the default prefix adds 23 characters to it.
// Passing another prefix produces an image of the wrong type or one without the comma.
std::string image(std::size_t payload_bytes, std::string_view prefix = "data:image/webp;base64,") {
  return std::string(prefix) + std::string(payload_bytes, 'A');
}

// This message stands for a text field that is missing or not a string. The next one is for a
// string that is blank where a name is needed, or too long.
constexpr const char* text_invalid = "Texto de produto inválido";
constexpr const char* data_invalid = "Dados de produto inválidos";
constexpr const char* images_count = "Até três imagens por produto";
constexpr const char* image_invalid = "Imagem inválida";
constexpr const char* amount_invalid = "Valor de produto inválido";
constexpr const char* unit_or_status = "Unidade ou situação inválida";
constexpr const char* minimum_invalid = "Estoque mínimo inválido";
constexpr const char* identity = "Identidade inválida";

// Each row starts from the valid document and changes one key, so the message it gets can come
// from that key's rule alone.
TEST(ProductAdminDocument, EachRuleRefusesWithItsMessage) {
  struct Case {
    const char* key;
    // An absent key and a null one are different cases: images may be missing but not null, while
    // external_sku may be either. The optional keeps them apart, because json(nullptr) is a value
    // in its own right.
    std::optional<json> value;  // none: the key removed
    const char* refusal;        // "": the document passes
  };
  std::string accented;
  // Each é takes two bytes in UTF-8, so the row built from it passes only if the name's limit of
  // 180 counts characters and not bytes.
  for (int i = 0; i < 180; ++i) accented += "é";
  // Limits are tested on both sides. An image may have 220,000 characters with its prefix: a
  // payload of 219,977 plus 23 fits, one more does not. The payload is checked by alphabet, so + /
  // and = pass while the URL-safe - and _ or a line break are refused. Amounts must be JSON
  // integers, so 1250.0 fails although it equals 1250. A minimum quantity may be fractional down
  // to thousandths: 1.234 is 1234 of them, while 1.2345 would be 1234.5 and is refused.
  const Case cases[] = {
      {"name", json(std::string(180, 'a')), ""},
      {"name", json(accented), ""},  // 360 bytes, 180 characters
      {"name", json(std::string(181, 'a')), data_invalid},
      {"name", json(" \t "), data_invalid},
      {"name", json("\u3000"), data_invalid},  // ideographic space is white space too
      {"name", json(12), text_invalid},
      {"name", std::nullopt, text_invalid},
      {"barcode", std::nullopt, text_invalid},
      {"barcode", json(nullptr), text_invalid},
      {"barcode", json(std::string(80, '7')), ""},
      {"barcode", json(std::string(81, '7')), data_invalid},
      {"storage_location", json(std::string(120, 'x')), ""},
      {"storage_location", json(std::string(121, 'x')), data_invalid},
      {"storage_location", json(false), text_invalid},
      {"notes", json(std::string(1000, 'x')), ""},
      {"notes", json(std::string(1001, 'x')), data_invalid},
      {"notes", std::nullopt, text_invalid},
      {"no_stock_control", json(nullptr), ""},
      {"no_stock_control", json(true), ""},
      {"no_stock_control", json(1), "Mode de estoque inválido"},
      {"use_store_markup", json("true"), "Modo de preço inválido"},
      {"use_store_markup", json(false), ""},
      {"external_sku", json(nullptr), ""},
      {"external_sku", json(std::string(80, 's')), ""},
      {"external_sku", json(std::string(81, 's')), "SKU inválido"},
      {"external_sku", json(5), "SKU inválido"},
      {"supplier_code", json(std::string(81, 'c')), "Código do fornecedor inválido"},
      {"supplier_code", json::array(), "Código do fornecedor inválido"},
      {"brand_id", json(nullptr), ""},
      {"brand_id", json(7), "Marca inválida"},
      {"brand_id", json("not-a-uuid"), identity},
      {"brand_id", json("urn:uuid:0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01"), ""},
      {"images", std::nullopt, ""},
      {"images", json::array(), ""},
      {"images", json(nullptr), images_count},
      {"images", json("data:image/webp;base64,AAAA"), images_count},
      {"images", json::array({image(4), image(4), image(4)}), ""},
      {"images", json::array({image(4), image(4), image(4), image(4)}), images_count},
      {"images", json::array({image(0)}), ""},  // the bare prefix
      {"images", json::array({image(220'000 - 23)}), ""},
      {"images", json::array({image(220'000 - 22)}), image_invalid},
      {"images", json::array({image(4, "data:image/png;base64,")}), image_invalid},
      {"images", json::array({image(4, "data:image/webp;base64")}), image_invalid},
      {"images", json::array({"data:image/webp;base64,AB+/=="}), ""},
      {"images", json::array({"data:image/webp;base64,AB-_"}), image_invalid},
      {"images", json::array({"data:image/webp;base64,AB\nCD"}), image_invalid},
      {"images", json::array({12}), image_invalid},
      {"price_cents", json(99'999'999'999), ""},
      {"price_cents", json(100'000'000'000), amount_invalid},
      {"price_cents", json(-1), amount_invalid},
      {"price_cents", json(12.5), amount_invalid},
      {"price_cents", json::parse("1250.0"), amount_invalid},
      {"price_cents", json::parse("1.25e3"), amount_invalid},
      {"price_cents", json("1250"), amount_invalid},
      {"price_cents", std::nullopt, amount_invalid},
      {"cost_cents", json(0), ""},
      {"cost_cents", json::parse("900.0"), amount_invalid},
      {"cost_cents", json(nullptr), amount_invalid},
      {"unit", json("kg"), ""},
      {"unit", json("pct"), ""},
      {"unit", json("UN"), unit_or_status},
      {"unit", json("litro"), unit_or_status},
      {"unit", std::nullopt, unit_or_status},
      {"status", json("inactive"), ""},
      {"status", json("Active"), unit_or_status},
      {"category_id", json(nullptr), ""},
      {"category_id", json("{0F5C7A52-9A43-4C1E-8F5E-0C6D2B1A9E01}"), ""},
      {"category_id", json("0f5c7a529a434c1e8f5e0c6d2b1a9e01"), ""},
      {"category_id", json("0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e0"), identity},
      {"category_id", json(42), "Categoria inválida"},
      {"minimum_quantity", json(1.234), ""},
      {"minimum_quantity", json(1.2345), minimum_invalid},
      {"minimum_quantity", json(0.1), ""},  // 100.00000000000001 thousandths, within the tolerance
      {"minimum_quantity", json(-0.001), minimum_invalid},
      {"minimum_quantity", json(99'999'999'999), ""},
      {"minimum_quantity", json(100'000'000'000.0), minimum_invalid},
      {"minimum_quantity", json("1"), minimum_invalid},
      {"minimum_quantity", std::nullopt, minimum_invalid},
      // Keys outside the check are not looked at.
      {"supplier_id", json(17), ""},
      {"deleted", json("yes"), ""},
      {"color", json::array(), ""},
  };
  for (const auto& c : cases) {
    // Built anew for each row, since a change left over from the previous one could be reported
    // first and hide the rule under test.
    json document = valid_document();
    // Assignment replaces a key of the baseline or adds one that it lacks. Erasing a key that is
    // not there, as in the images row without a value, does nothing.
    if (c.value) document[c.key] = *c.value;
    else document.erase(c.key);
    // The value is cut to 60 characters in the failure text, because an image row would otherwise
    // print about 220,000.
    EXPECT_EQ(testing::failure_of([&] { validate_product_admin_document(document); }), c.refusal)
        << c.key << " = " << (c.value ? c.value->dump().substr(0, 60) : "(absent)");
  }
}

TEST(ProductAdminDocument, TheFirstFailingRuleInOrderIsReported) {
  // Each row breaks its own key and every key after it in the check's order; the message of the
  // first one wins.
  const std::vector<std::pair<std::string, json>> broken = {
      {"name", 1},         {"barcode", 1},          {"storage_location", 1},
      {"notes", 1},        {"no_stock_control", 1}, {"use_store_markup", 1},
      {"external_sku", 1}, {"supplier_code", 1},    {"brand_id", 1},
      {"images", 1},       {"price_cents", -1},     {"cost_cents", -1},
      {"unit", "UN"},      {"category_id", 1},      {"minimum_quantity", -1},
  };
  // Matched to broken by position, so a rule added or moved in one list needs the same change in
  // the other. The order of the rows is the order of the checks in the validator.
  const char* messages[] = {text_invalid,
                            text_invalid,
                            text_invalid,
                            text_invalid,
                            "Mode de estoque inválido",
                            "Modo de preço inválido",
                            "SKU inválido",
                            "Código do fornecedor inválido",
                            "Marca inválida",
                            images_count,
                            amount_invalid,
                            amount_invalid,
                            unit_or_status,
                            "Categoria inválida",
                            minimum_invalid};
  // Each pass starts one key later, so the keys before it are valid again and the next rule in
  // line has to answer.
  for (std::size_t first = 0; first < broken.size(); ++first) {
    json document = valid_document();
    // With first at 9, for example, images, both amounts, unit, category_id and minimum_quantity
    // are all broken, and the images message must win. At 14 only minimum_quantity is left.
    for (std::size_t i = first; i < broken.size(); ++i) document[broken[i].first] = broken[i].second;
    EXPECT_EQ(testing::failure_of([&] { validate_product_admin_document(document); }), messages[first])
        << broken[first].first;
  }
  // An array has no name to read, so it fails at the first rule with the same message as a missing
  // name; no separate message exists for the wrong kind of document.
  EXPECT_EQ(testing::failure_of([&] { validate_product_admin_document(json::array()); }), text_invalid)
      << "a document that is no object reads as all null";
}

TEST(ProductAdminDocument, IdentityAcceptsTheFourUuidFormsOnly) {
  // The accepted forms are the hyphenated one, 32 bare hexadecimal digits, the one in braces and
  // the one with the urn:uuid: prefix; letter case does not matter. The refused rows are near
  // misses: empty text, a g among the digits, an unclosed brace, a leading space and one hyphen
  // left out. The text is therefore neither trimmed nor repaired before the check.
  const std::pair<const char*, bool> cases[] = {
      {"0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01", true},
      {"0F5C7A529A434C1E8F5E0C6D2B1A9E01", true},
      {"{0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01}", true},
      {"urn:uuid:0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01", true},
      {"", false},
      {"0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e0g", false},
      {"{0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01", false},
      {" 0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01", false},
      {"0f5c7a52-9a43-4c1e-8f5e0c6d2b1a9e01", false},
  };
  for (const auto& [given, accepted] : cases) {
    // The view points into a string literal, which lives as long as the program, so capturing it
    // by reference in the lambda raises no question of lifetime.
    const std::string_view text = given;  // a structured binding cannot be captured under clang 14
    EXPECT_EQ(testing::failure_of([&] { check_identity_text(text); }), accepted ? "" : identity) << text;
  }
}

}  // namespace
}  // namespace vexul::product_admin
