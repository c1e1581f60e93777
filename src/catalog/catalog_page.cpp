/*
 * Turns one page of the catalogue into typed rows, or throws a Failure at the first thing that
 * does not fit, so a caller gets a whole page or nothing. Control goes from the raw text to the
 * parsed page and then to the reader of its kind, run on each element in turn. The readers fetch
 * members through small helpers that differ in what they tolerate: some fail on an absent or
 * mistyped member, others fall back to an empty value.
 */
#include "catalog/catalog_page.h"

#include "support/failure.h"

#include <limits>

namespace vexul::catalog {

namespace {

using nlohmann::json;

[[noreturn]] void missing(std::string_view member) { throw Failure("Campo ausente: " + std::string(member)); }

// The member, or null when absent or when the element is not an object.
const json* member_of(const json& element, std::string_view key) {
  if (!element.is_object()) return nullptr;
  const auto it = element.find(key);
  // The pointer leads into `element`, so it holds only while that element lives unchanged. A
  // member whose value is JSON null gives a pointer too, which is how present_text_or_none tells
  // null from absent.
  return it == element.end() ? nullptr : &*it;
}

std::string text(const json& element, std::string_view key) {
  const json* value = member_of(element, key);
  if (!value || !value->is_string()) missing(key);
  return value->get<std::string>();
}

// A JSON number without fraction or exponent that fits a signed 64-bit integer.
std::int64_t integer(const json& element, std::string_view key) {
  const json* value = member_of(element, key);
  if (!value || !value->is_number_integer()) missing(key);
  // The parser keeps a non-negative literal as unsigned. Read directly as signed,
  // 9223372036854775808 would turn negative, so the magnitude is compared with the limit first.
  if (value->is_number_unsigned()) {
    const auto magnitude = value->get<std::uint64_t>();
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) missing(key);
    return static_cast<std::int64_t>(magnitude);
  }
  return value->get<std::int64_t>();
}

// Present (of any type); a text gives the value, anything else none.
std::optional<std::string> present_text_or_none(const json& element, std::string_view key) {
  const json* value = member_of(element, key);
  if (!value) missing(key);
  if (!value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::string text_or_empty(const json& element, std::string_view key) {
  const json* value = member_of(element, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

template <class Row, Row (*read)(const json&)>
std::vector<Row> read_rows(const json& page) {
  std::vector<Row> rows;
  rows.reserve(page.size());
  for (const auto& element : page) rows.push_back(read(element));
  return rows;
}

}  // namespace

CategoryRow read_catalog_category_row(const json& element) {
  CategoryRow row;
  row.id = text(element, "id");
  row.name = text(element, "name");
  row.updated_at = text(element, "updated_at");
  return row;
}

DeletionRow read_catalog_deletion_row(const json& element) {
  DeletionRow row;
  row.id = text(element, "id");
  row.entity_type = text(element, "entity_type");
  row.entity_id = text(element, "entity_id");
  row.updated_at = text(element, "updated_at");
  return row;
}

AppliedOperation read_applied_operation(const json& element) {
  AppliedOperation applied;
  applied.operation = text(element, "operation");
  applied.version = integer(element, "version");
  applied.delta_milliunits = integer(element, "delta_milliunits");
  return applied;
}

ProductRow read_catalog_product(const json& element) {
  ProductRow row;
  // Read leniently: absent, null or a text all give false, and only a JSON true sets it.
  const json* flag = member_of(element, "no_stock_control");
  row.no_stock_control = flag && flag->is_boolean() && flag->get<bool>();
  row.id = text(element, "id");
  row.category_id = present_text_or_none(element, "category_id");
  row.internal_code = text(element, "internal_code");
  row.barcode = present_text_or_none(element, "barcode");
  row.name = text(element, "name");
  row.unit = text(element, "unit");
  row.price_cents = integer(element, "price_cents");
  row.cost_cents = integer(element, "cost_cents");
  // "1.5" gives 1500. A malformed quantity fails here with its own message, before `status` and
  // the members after it are looked at.
  row.stock_milliunits = parse_quantity_milliunits(text(element, "stock_quantity"));
  row.status = text(element, "status");
  row.version = integer(element, "version");
  row.updated_at = text(element, "updated_at");
  row.supplier_code = text_or_empty(element, "supplier_code");
  row.storage_location = text_or_empty(element, "storage_location");
  const json* applied = member_of(element, "applied_operations");
  // An element read directly, without the page check, may lack the array; its list then stays
  // empty.
  if (applied && applied->is_array()) {
    row.applied_operations.reserve(applied->size());
    for (const auto& item : *applied) row.applied_operations.push_back(read_applied_operation(item));
  }
  return row;
}

CatalogPage check_catalog_page(std::string_view kind, std::string_view answer) {
  const json page = json::parse(answer, nullptr, /*allow_exceptions=*/false);
  if (page.is_discarded()) throw Failure("Página inválida");
  return check_parsed_catalog_page(kind, page);
}

// The order of the checks decides which message wins. With 201 products of which one lacks
// `applied_operations`, the protocol message is thrown, not the limit one; 201 elements of an
// unknown kind fail on the limit. An empty array of a known kind passes and gives an empty list.
CatalogPage check_parsed_catalog_page(std::string_view kind, const json& page) {
  if (!page.is_array()) throw Failure("Página inválida");
  if (kind == kind_products) {
    // The reconciliation protocol is asked of every element before anything else.
    for (const auto& element : page) {
      const json* applied = member_of(element, "applied_operations");
      if (!applied || !applied->is_array()) throw Failure("Servidor sem protocolo de reconciliação v2");
    }
  }
  if (page.size() > page_limit) throw Failure("Página acima do limite");
  if (kind == kind_products) return {read_rows<ProductRow, read_catalog_product>(page)};
  if (kind == kind_categories) return {read_rows<CategoryRow, read_catalog_category_row>(page)};
  if (kind == kind_deletions) return {read_rows<DeletionRow, read_catalog_deletion_row>(page)};
  throw Failure("Tipo de página inválido");
}

// Builds the magnitude in whole units and thousandths, then applies the sign. For "-2.05", `whole`
// is 2 and the digits "05" make 5 with two decimals; one padding step makes that 50, so `value` is
// 2050 and the result -2050. "2." passes as 2000, while "-" and ".5" fail for want of a leading
// digit.
std::int64_t parse_quantity_milliunits(std::string_view text) {
  const auto refuse = [] { return Failure("Quantidade inválida"); };
  std::size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++at;
  const auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  if (!digit(at)) throw refuse();
  std::int64_t whole = 0;
  for (; digit(at); ++at) {
    if (__builtin_mul_overflow(whole, 10, &whole) || __builtin_add_overflow(whole, text[at] - '0', &whole)) {
      throw refuse();
    }
  }
  std::int64_t fraction = 0;
  if (at < text.size()) {
    if (text[at] != '.') throw refuse();
    ++at;
    int decimals = 0;
    for (; digit(at); ++at, ++decimals) {
      // A fourth decimal is refused, not rounded, even when it is a zero.
      if (decimals == 3) throw refuse();
      fraction = fraction * 10 + (text[at] - '0');
    }
    if (at != text.size()) throw refuse();
    for (; decimals < 3; ++decimals) fraction *= 10;
  }
  std::int64_t value = 0;
  if (__builtin_mul_overflow(whole, 1000, &value) || __builtin_add_overflow(value, fraction, &value)) throw refuse();
  // `value` lies between 0 and the largest signed 64-bit integer here, so negating it cannot
  // overflow.
  return negative ? -value : value;
}

}  // namespace vexul::catalog
