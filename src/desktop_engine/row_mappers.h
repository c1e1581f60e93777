#pragma once

// The row readers of the engine's list queries: each belongs to one statement below, reads every
// column by position with one fixed kind (a value of another storage class is the single-row
// routine's invalid-column-type error) and makes one value per row. `collect_rows` runs a bound
// statement and gathers its rows in order; the first failing row fails the whole list.

#include "desktop_engine/engine_records.h"
#include "support/single_row.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::row_mappers {

// `catalog_import_jobs`: the ten newest import jobs of the operator (?2).
inline constexpr std::string_view import_jobs_sql =
    "SELECT id,plan,backup_path,created_at FROM catalog_import_jobs WHERE establishment_id=?1 AND operator=?2 ORDER "
    "BY created_at DESC,id DESC LIMIT 10";
// `customer_history`: the ids of the order heads, in byte order.
inline constexpr std::string_view order_entity_ids_sql =
    "SELECT entity_id FROM pdv_heads WHERE establishment_id=?1 AND entity_kind='order' ORDER BY entity_id";
// The sale read model: the ids of the sale heads, in no defined order.
inline constexpr std::string_view sale_entity_ids_sql =
    "SELECT entity_id FROM pdv_heads WHERE establishment_id=?1 AND entity_kind='sale'";
// `sale_products`: by term (?2 the LIKE pattern, ?3 the offset), by exact code (?2 the code) and
// by product id (?2). The term search chooses its page of products first and joins the stock view
// to those alone, so the stock of a product is worked out only for the rows answered; it is twice
// written, walking the name index (quick for a common term) or scanning the table (for a rare one),
// with the same rows (catalog::ordered_search).
inline constexpr std::string_view sale_products_by_term_sql =
    "SELECT p.id,p.name,p.internal_code,p.barcode,p.unit,p.price_cents,s.available_milliunits,p.storage_location,"
    "p.no_stock_control FROM (SELECT p.establishment_id,p.id,p.name,p.internal_code,p.barcode,p.unit,p.price_cents,"
    "p.storage_location,p.no_stock_control FROM products p WHERE p.establishment_id=?1 AND p.status='active' AND "
    "p.catalog_details_valid=1 AND (vexul_search(p.name) LIKE ?2 ESCAPE '\\' OR p.internal_code LIKE ?2 ESCAPE "
    "'\\' OR vexul_search(p.storage_location) LIKE ?2 ESCAPE '\\' OR p.barcode LIKE ?2 ESCAPE '\\' OR "
    "vexul_search(p.supplier_code) LIKE ?2 ESCAPE '\\' OR EXISTS(SELECT 1 FROM product_admin_cache a WHERE "
    "a.establishment_id=p.establishment_id AND a.id=p.id AND "
    "(vexul_search(coalesce(json_extract(a.document,'$.supplier_code'),'')) LIKE ?2 ESCAPE '\\' OR "
    "vexul_search(coalesce(json_extract(a.document,'$.external_sku'),'')) LIKE ?2 ESCAPE '\\'))) ORDER BY "
    "p.name,p.id LIMIT 200 OFFSET ?3) p JOIN operational_stock s ON s.establishment_id=p.establishment_id AND "
    "s.product_id=p.id ORDER BY p.name,p.id";
inline constexpr std::string_view sale_products_by_term_scan_sql =
    "SELECT p.id,p.name,p.internal_code,p.barcode,p.unit,p.price_cents,s.available_milliunits,p.storage_location,"
    "p.no_stock_control FROM (SELECT p.establishment_id,p.id,p.name,p.internal_code,p.barcode,p.unit,p.price_cents,"
    "p.storage_location,p.no_stock_control FROM products p WHERE +p.establishment_id=?1 AND p.status='active' AND "
    "p.catalog_details_valid=1 AND (vexul_search(p.name) LIKE ?2 ESCAPE '\\' OR p.internal_code LIKE ?2 ESCAPE "
    "'\\' OR vexul_search(p.storage_location) LIKE ?2 ESCAPE '\\' OR p.barcode LIKE ?2 ESCAPE '\\' OR "
    "vexul_search(p.supplier_code) LIKE ?2 ESCAPE '\\' OR EXISTS(SELECT 1 FROM product_admin_cache a WHERE "
    "a.establishment_id=p.establishment_id AND a.id=p.id AND "
    "(vexul_search(coalesce(json_extract(a.document,'$.supplier_code'),'')) LIKE ?2 ESCAPE '\\' OR "
    "vexul_search(coalesce(json_extract(a.document,'$.external_sku'),'')) LIKE ?2 ESCAPE '\\'))) ORDER BY "
    "p.name,p.id LIMIT 200 OFFSET ?3) p JOIN operational_stock s ON s.establishment_id=p.establishment_id AND "
    "s.product_id=p.id ORDER BY p.name,p.id";
// `sale_products` by code (?2: internal code, barcode or supplier code) and by id (?2), each row
// with its stock as `operational_stock` works it out: the one product's movements found through
// the by-product indexes, where the view's plan walks every movement of the store first.
std::string_view sale_products_by_code_sql();
std::string_view sale_product_by_id_sql();
// `sale_products`: one page of the products the search index found, read in one statement: ?2 on
// the page's ids (a place left unbound is NULL and matches none), in no set order, each row as
// sale_product_by_id_sql reads it, then its cached administration document and the brand that
// document names: the key looked for (where the document is JSON), whether that preference exists
// and its name (where its document is JSON).
inline constexpr std::size_t sale_product_page_ids = 200;
std::string_view sale_product_page_sql();
// Every product of the store (?1) with stock movements, and its stock as the page reads it.
std::string_view moved_products_stock_sql();
// The sale read model: the lines (?2 the sale id) and payments of one local sale.
inline constexpr std::string_view local_sale_items_sql =
    "SELECT i.id,i.product_id,i.quantity_milliunits,i.unit_price_cents,i.discount_cents,i.notes,p.name,i.unit FROM "
    "local_sale_items i LEFT JOIN products p ON p.establishment_id=i.establishment_id AND p.id=i.product_id WHERE "
    "i.establishment_id=?1 AND i.sale_id=?2 ORDER BY i.id";
inline constexpr std::string_view local_payments_sql =
    "SELECT method,amount_cents,tendered_cents FROM local_payments WHERE establishment_id=?1 AND sale_id=?2 ORDER BY "
    "id";
// The sync run's retry probe: refused directory edits and quote operations of this terminal.
inline constexpr std::string_view retry_candidates_sql =
    "SELECT 'directory',pref_key,operation,expected_revision FROM ux_outbox WHERE establishment_id=?1 AND state IN "
    "('error','conflict') AND (pref_key LIKE 'category:%' OR pref_key LIKE 'supplier:%') AND last_error IN "
    "('revision_conflict','category_linked','invalid_key','invalid_action') UNION ALL SELECT "
    "'quote',entity_id,operation_id,expected_revision FROM pdv_operations WHERE establishment_id=?1 AND "
    "entity_kind='quote' AND action IN ('quote','quote_order','cancel_quote') AND terminal_id=(SELECT installation_id "
    "FROM installation_identity WHERE singleton=1) AND state IN ('error','conflict') AND last_error IN "
    "('revision_conflict','invalid_payload','invalid_action')";
// `pdv_audit`: the audit trail of one PDV entity (?2), local operations first over remote copies.
inline constexpr std::string_view audit_entries_sql =
    "SELECT operation_id,operator_id,created_at,action,before_document,after_document,state,last_error FROM "
    "pdv_operations WHERE establishment_id=?1 AND entity_id=?2 UNION ALL SELECT "
    "r.operation_id,r.operator_id,r.created_at,r.action,r.before_document,r.after_document,'synced',NULL FROM "
    "pdv_remote_audit r WHERE r.establishment_id=?1 AND r.entity_id=?2 AND NOT EXISTS(SELECT 1 FROM pdv_operations "
    "l WHERE l.establishment_id=r.establishment_id AND l.operation_id=r.operation_id) ORDER BY "
    "created_at,operation_id";

// {id, plan (the text parsed as JSON, null when it is not JSON), backup, date}.
nlohmann::json import_job_row(const sqlite::Statement& row);
std::string order_entity_id_row(const sqlite::Statement& row);
std::string sale_entity_id_row(const sqlite::Statement& row);
// The first nine members; `brand` and `images` empty. The kinds of the nine columns, for a caller
// that reads the rows itself.
engine_records::SaleProductRow sale_product_row(const sqlite::Statement& row);
engine_records::SaleProductRow sale_product_from(std::vector<sqlite::ColumnValue> values);
extern const std::array<sqlite::ColumnKind, 9> sale_product_columns;
// A SaleItemView of a local sale line.
nlohmann::json local_sale_item_row(const sqlite::Statement& row);
// A SalePaymentView.
nlohmann::json local_payment_row(const sqlite::Statement& row);
engine_records::RetryCandidate retry_candidate_row(const sqlite::Statement& row);
// {operation, operator, at, action, before, after, state, error}; the documents stay texts.
nlohmann::json audit_entry_row(const sqlite::Statement& row);

// Steps the bound statement to its end, one reader call per row.
template <class Reader>
auto collect_rows(sqlite::Statement& statement, Reader reader) {
  std::vector<decltype(reader(statement))> rows;
  while (statement.step()) rows.push_back(reader(statement));
  return rows;
}

}  // namespace vexul::row_mappers
