/*
 * Turns the current row of a stepped statement into JSON or a record, and builds the product
 * queries that share one stock expression. Each reader names its columns' kinds in an array, reads
 * them all at once, then picks values by position, so a select list, its kinds and the indexes
 * must change together. The readers never step the statement; that is left to the caller, such as
 * `collect_rows`. Query texts are built on first use and kept in function statics, which keeps the
 * returned views valid.
 */
#include "desktop_engine/row_mappers.h"

#include "catalog/stock_figures.h"
#include "desktop_engine/sale_json.h"
#include "support/single_row.h"

#include <array>
#include <string>

namespace vexul::row_mappers {

namespace {

using nlohmann::json;
using sqlite::ColumnKind;
using sqlite::ColumnValue;

// One-letter names let a kinds array be read against its select list. A column that can be NULL
// needs N, since T accepts text alone.
constexpr ColumnKind T = ColumnKind::text;
constexpr ColumnKind N = ColumnKind::text_or_null;
constexpr ColumnKind I = ColumnKind::integer;
constexpr ColumnKind B = ColumnKind::flag;

template <std::size_t Size>
std::vector<ColumnValue> read(const sqlite::Statement& row, const std::array<ColumnKind, Size>& kinds) {
  return sqlite::read_current_row(row, kinds);
}

// The index must hold the kind asked for, as `std::get` throws on any other. The reference lets a
// reader move the text out, so each position should be taken once.
std::string& text(std::vector<ColumnValue>& values, std::size_t i) { return std::get<std::string>(values[i]); }
std::optional<std::string>& text_or_null(std::vector<ColumnValue>& values, std::size_t i) {
  return std::get<std::optional<std::string>>(values[i]);
}
std::int64_t integer(const std::vector<ColumnValue>& values, std::size_t i) {
  return std::get<std::int64_t>(values[i]);
}

}  // namespace

json import_job_row(const sqlite::Statement& row) {
  static constexpr std::array kinds = {T, T, T, T};
  auto values = read(row, kinds);
  // Parsing without exceptions gives a discarded value for bad text, replaced by null below, so
  // one unreadable plan does not fail the whole list of jobs.
  json plan = json::parse(text(values, 1), nullptr, /*allow_exceptions=*/false);
  if (plan.is_discarded()) plan = nullptr;
  return {{"id", std::move(text(values, 0))},
          {"plan", std::move(plan)},
          {"backup", std::move(text(values, 2))},
          {"date", std::move(text(values, 3))}};
}

std::string order_entity_id_row(const sqlite::Statement& row) {
  static constexpr std::array kinds = {T};
  auto values = read(row, kinds);
  return std::move(text(values, 0));
}

std::string sale_entity_id_row(const sqlite::Statement& row) { return order_entity_id_row(row); }

// The stock as operational_stock works it out, each product's unconfirmed movements found through
// the by-product indexes, where the view's own plan walks every movement of the store for each row.
namespace {
// Usable only in a statement that names `products` as `p`. The coalesce matters because adding
// NULL gives NULL: stock 5000 with no pending sum stays 5000, and with a pending sum of -2000
// becomes 3000.
const std::string& page_stock_sql() {
  static const std::string sql = "p.stock_milliunits+coalesce(" + std::string(stock_figures::pending_sql()) + ",0)";
  return sql;
}
}  // namespace

// The first nine columns keep the order of `sale_product_columns`; four more follow. Both joins
// are LEFT, so a product without a cached document or brand is still answered. A brand_id of 7
// looks for the preference 'brand:7'; a missing or invalid document makes the key NULL, which
// matches no preference.
std::string_view sale_product_page_sql() {
  static const std::string sql = [] {
    // The products are read by their key alone (IN): a join from a list of ids lets the planner
    // scan the whole table into a Bloom filter first.
    std::string text =
        "SELECT p.id,p.name,p.internal_code,p.barcode,p.unit,p.price_cents," + page_stock_sql() +
        ",p.storage_location,p.no_stock_control,a.document,CASE WHEN "
        "json_valid(a.document) THEN 'brand:'||json_extract(a.document,'$.brand_id') END,b.pref_key IS NOT "
        "NULL,CASE WHEN json_valid(b.document) THEN json_extract(b.document,'$.name') END FROM products p LEFT "
        "JOIN product_admin_cache a ON a.establishment_id=p.establishment_id AND a.id=p.id LEFT JOIN "
        "ux_preferences b ON b.establishment_id=p.establishment_id AND b.pref_key=CASE WHEN "
        "json_valid(a.document) THEN 'brand:'||json_extract(a.document,'$.brand_id') END WHERE "
        "p.establishment_id=?1 AND p.status='active' AND p.catalog_details_valid=1 AND p.id IN(";
    // Numbering starts at ?2 because ?1 is the store: n = 0 writes "?2", n = 1 writes ",?3", and
    // the last, n = 199, writes ",?201". The fixed count lets one text serve any page of up to 200
    // ids.
    for (std::size_t n = 0; n < sale_product_page_ids; ++n) {
      text += (n == 0 ? "?" : ",?") + std::to_string(n + 2);
    }
    return text + ")";
  }();
  return sql;
}

// Unlike the page and the lookups, this does not filter on status or `catalog_details_valid`, so
// inactive products are included. A product moved in several tables still gives one row, since IN
// only tests membership.
std::string_view moved_products_stock_sql() {
  static const std::string sql =
      "SELECT p.id," + page_stock_sql() +
      " FROM products p WHERE p.establishment_id=?1 AND p.id IN(SELECT product_id FROM local_stock_movements WHERE "
      "establishment_id=?1 UNION SELECT product_id FROM pdv_stock_movements WHERE establishment_id=?1 UNION SELECT "
      "product_id FROM product_admin_movements WHERE establishment_id=?1)";
  return sql;
}
namespace {
// A sale product's row, as the search's pages read it, of the products that `condition` keeps.
std::string sale_product_row_sql(std::string_view condition) {
  // The condition is appended as it stands and may carry its own ORDER BY and LIMIT; its
  // parameters start at ?2. Alternatives joined by OR need parentheses, because AND binds tighter
  // and the store and status filters would otherwise cover only the first.
  return "SELECT p.id,p.name,p.internal_code,p.barcode,p.unit,p.price_cents," + page_stock_sql() +
         ",p.storage_location,p.no_stock_control FROM products p WHERE p.establishment_id=?1 AND p.status='active' "
         "AND p.catalog_details_valid=1 AND " +
         std::string(condition);
}
}  // namespace

std::string_view sale_products_by_code_sql() {
  // LIMIT 2 is enough to tell a unique code from a shared one. Internal and supplier codes ignore
  // ASCII case, while the barcode must match exactly.
  static const std::string sql = sale_product_row_sql(
      "(p.internal_code=?2 COLLATE NOCASE OR p.barcode=?2 OR p.supplier_code=?2 COLLATE NOCASE OR EXISTS(SELECT 1 "
      "FROM product_admin_cache a WHERE a.establishment_id=p.establishment_id AND a.id=p.id AND "
      "json_extract(a.document,'$.supplier_code')=?2 COLLATE NOCASE)) ORDER BY p.id LIMIT 2");
  return sql;
}

std::string_view sale_product_by_id_sql() {
  static const std::string sql = sale_product_row_sql("p.id=?2 LIMIT 1");
  return sql;
}

const std::array<sqlite::ColumnKind, 9> sale_product_columns = {T, T, T, N, T, I, I, T, B};

engine_records::SaleProductRow sale_product_row(const sqlite::Statement& row) {
  return sale_product_from(sqlite::read_current_row(row, sale_product_columns));
}

// Takes the values by copy or move so that it can empty them. Only positions 0 to 8 are read, so a
// longer row that begins with the same nine columns also fits.
engine_records::SaleProductRow sale_product_from(std::vector<ColumnValue> values) {
  engine_records::SaleProductRow product;
  product.id = std::move(text(values, 0));
  product.name = std::move(text(values, 1));
  product.internal_code = std::move(text(values, 2));
  product.barcode = std::move(text_or_null(values, 3));
  product.unit = std::move(text(values, 4));
  product.price_cents = integer(values, 5);
  product.available_milliunits = integer(values, 6);
  product.storage_location = std::move(text(values, 7));
  product.no_stock_control = std::get<bool>(values[8]);
  return product;
}

json local_sale_item_row(const sqlite::Statement& row) {
  // Position 6 is the product's name from a LEFT JOIN, NULL when the product is no longer in
  // `products`, so it alone is N.
  static constexpr std::array kinds = {T, T, I, I, I, T, N, T};
  auto values = read(row, kinds);
  return sale_json::local_sale_item_view(std::move(text(values, 0)), std::move(text(values, 1)), integer(values, 2),
                                         integer(values, 3), integer(values, 4), std::move(text(values, 5)),
                                         std::move(text_or_null(values, 6)), std::move(text(values, 7)));
}

json local_payment_row(const sqlite::Statement& row) {
  static constexpr std::array kinds = {T, I, I};
  auto values = read(row, kinds);
  return sale_json::sale_payment_view(text(values, 0), integer(values, 1), integer(values, 2));
}

engine_records::RetryCandidate retry_candidate_row(const sqlite::Statement& row) {
  // The first column is a literal of the query, 'directory' or 'quote', telling which half of the
  // UNION ALL the row came from.
  static constexpr std::array kinds = {T, T, T, I};
  auto values = read(row, kinds);
  return {std::move(text(values, 0)), std::move(text(values, 1)), std::move(text(values, 2)), integer(values, 3)};
}

json audit_entry_row(const sqlite::Statement& row) {
  static constexpr std::array kinds = {T, T, T, T, T, T, T, N};
  auto values = read(row, kinds);
  // Remote copies select NULL here. The key is kept with a JSON null, so entries have the same
  // eight members whether or not an error exists.
  auto error = std::move(text_or_null(values, 7));
  return {{"operation", std::move(text(values, 0))}, {"operator", std::move(text(values, 1))},
          {"at", std::move(text(values, 2))},        {"action", std::move(text(values, 3))},
          {"before", std::move(text(values, 4))},    {"after", std::move(text(values, 5))},
          {"state", std::move(text(values, 6))},     {"error", error ? json(std::move(*error)) : json(nullptr)}};
}

}  // namespace vexul::row_mappers
