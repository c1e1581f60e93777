/*
 * Checks a product document member by member and throws a Failure with a Portuguese message at the
 * first one that breaks its rule. Members are fetched through one lookup that turns a missing key
 * into null, so each helper decides by how it treats null whether its member is required or
 * optional. Nothing is collected or changed: a normal return is the only sign of acceptance, and
 * the order of the calls decides which message a document with several faults gets.
 */
#include "catalog/product_admin_document.h"

#include "support/failure.h"
#include "support/json_numbers.h"
#include "support/text.h"
#include "support/uuid.h"

#include <cmath>
#include <string>

namespace vexul::product_admin {

namespace {

using nlohmann::json;

constexpr std::string_view image_prefix = "data:image/webp;base64,";
// Compared with the whole data URL, prefix included, not with the decoded picture: 220,000
// characters less the 23 of the prefix leave 219,977 of base64, about 165 kB of image.
constexpr std::size_t image_limit_bytes = 220'000;
constexpr std::size_t image_count_limit = 3;

// Lives as long as the program, so `at` can return a reference to it when a key is missing.
const json null_value;

// A missing key reads as null.
const json& at(const json& document, std::string_view key) {
  // A document that is an array, a text or null reads as if every key were missing, so it is
  // refused at the first required text.
  if (!document.is_object()) return null_value;
  const auto found = document.find(key);
  return found == document.end() ? null_value : *found;
}

[[noreturn]] void refuse(std::string_view message) { throw Failure(std::string(message)); }

// A required text of at most `limit` characters.
const std::string& text_member(const json& document, std::string_view key, std::size_t limit) {
  const json& value = at(document, key);
  if (!value.is_string()) refuse("Texto de produto inválido");
  const auto& text = value.get_ref<const std::string&>();
  // Counted in characters rather than bytes, so accented letters do not shorten the room a text
  // has.
  if (text::count_characters(text) > limit) refuse("Dados de produto inválidos");
  return text;
}

// An optional text of at most `limit` characters.
void optional_text(const json& document, std::string_view key, std::size_t limit, std::string_view message) {
  const json& value = at(document, key);
  if (value.is_null()) return;
  if (!value.is_string() || text::count_characters(value.get_ref<const std::string&>()) > limit) refuse(message);
}

void optional_flag(const json& document, std::string_view key, std::string_view message) {
  const json& value = at(document, key);
  if (!value.is_null() && !value.is_boolean()) refuse(message);
}

void optional_identity(const json& document, std::string_view key, std::string_view message) {
  const json& value = at(document, key);
  // Only null counts as absent; an empty string still goes to the identity check.
  if (value.is_null()) return;
  if (!value.is_string()) refuse(message);
  check_identity_text(value.get_ref<const std::string&>());
}

bool base64_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

void check_images(const json& document) {
  // Only a missing key skips the check: unlike the other optional members, an explicit null is not
  // an array and is refused.
  if (!document.is_object() || !document.contains("images")) return;
  const json& images = document.at("images");
  if (!images.is_array() || images.size() > image_count_limit) refuse("Até três imagens por produto");
  for (const auto& image : images) {
    if (!image.is_string()) refuse("Imagem inválida");
    const std::string_view bytes = image.get_ref<const std::string&>();
    if (bytes.size() < image_prefix.size() || bytes.size() > image_limit_bytes || !bytes.starts_with(image_prefix)) {
      refuse("Imagem inválida");
    }
    for (const unsigned char c : bytes.substr(image_prefix.size())) {
      if (!base64_byte(c)) refuse("Imagem inválida");
    }
  }
}

// Null yields no integer, so a missing price or cost is refused, while 0 is accepted.
bool amount(const json& value) {
  const auto cents = json_numbers::json_int64(value);
  return cents && *cents >= 0 && *cents <= amount_limit;
}

// Finite, 0 to the limit, at most three decimal places.
bool minimum_quantity(const json& value) {
  if (!value.is_number()) return false;
  const double x = value.get<double>();
  if (!std::isfinite(x) || x < 0 || x > static_cast<double>(amount_limit)) return false;
  // Scaled to thousandths, the value must lie within 0.00001 of a whole number, which absorbs
  // binary rounding: 1.234 gives about 1234 and passes, 1.2345 gives about 1234.5 and is refused.
  const double thousandths = x * 1000;
  return std::fabs(std::round(thousandths) - thousandths) <= 0.00001;
}

}  // namespace

void check_identity_text(std::string_view text) {
  if (!uuid::is_uuid(text)) refuse("Identidade inválida");
}

void validate_product_admin_document(const json& document) {
  const std::string& name = text_member(document, "name", 180);
  // Trimmed for this test only: a name of nothing but spaces is refused, and surrounding spaces
  // stay in the document.
  if (text::trim_white_space(name).empty()) refuse("Dados de produto inválidos");
  // These three must be present as strings but may be empty; only the name needs visible text.
  text_member(document, "barcode", 80);
  text_member(document, "storage_location", 120);
  text_member(document, "notes", 1000);
  optional_flag(document, "no_stock_control", "Mode de estoque inválido");
  optional_flag(document, "use_store_markup", "Modo de preço inválido");
  optional_text(document, "external_sku", 80, "SKU inválido");
  optional_text(document, "supplier_code", 80, "Código do fornecedor inválido");
  optional_identity(document, "brand_id", "Marca inválida");
  check_images(document);
  if (!amount(at(document, "price_cents")) || !amount(at(document, "cost_cents"))) refuse("Valor de produto inválido");
  const json& unit = at(document, "unit");
  const json& status = at(document, "status");
  // The match is exact, so "KG" is refused; a missing unit or status is null and fails the string
  // test.
  const bool unit_known =
      unit.is_string() && (unit == "un" || unit == "kg" || unit == "cx" || unit == "l" || unit == "m" || unit == "pct");
  const bool status_known = status.is_string() && (status == "active" || status == "inactive");
  if (!unit_known || !status_known) refuse("Unidade ou situação inválida");
  optional_identity(document, "category_id", "Categoria inválida");
  if (!minimum_quantity(at(document, "minimum_quantity"))) refuse("Estoque mínimo inválido");
}

}  // namespace vexul::product_admin
