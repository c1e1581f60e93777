#pragma once

// The statements of store markup pricing and mass repricing: the single-row reads, read through
// the one single-row routine, and the set-based statements of a mass update, which share one text
// of their per-product inputs and bind the store as ?1 and the planned markup as ?2.

#include "support/single_row.h"

namespace vexul::catalog::pricing_queries {

using sqlite::Integer;
using sqlite::RowQuery;
using sqlite::Text;
using sqlite::TextOrNull;

// The store's pricing preference (JSON); no row: none yet.
inline constexpr RowQuery<1, Text> read_pricing_preference{
    "SELECT document FROM ux_preferences WHERE establishment_id=?1 AND pref_key='pricing'"};

// The JSON type of the pricing preference's `reprice_existing` (null when the member is absent);
// no row: no pricing preference.
inline constexpr RowQuery<1, TextOrNull> reprice_mode{
    "SELECT json_type(document,'$.reprice_existing') FROM ux_preferences WHERE establishment_id=?1 AND "
    "pref_key='pricing'"};

// The administration document of a product to reprice from the store markup; no row: nothing.
inline constexpr RowQuery<2, Text> repriced_product_document{
    "SELECT document FROM product_admin_cache WHERE establishment_id=?1 AND id=?2"};

// The revision of the pricing preference; no row: revision 0.
inline constexpr RowQuery<1, Integer> pricing_preference_revision{
    "SELECT revision FROM ux_preferences WHERE establishment_id=?1 AND pref_key='pricing'"};

// The stored copy of the cloud's markup history; no row: none stored.
inline constexpr RowQuery<1, Integer, Text> remote_pricing_history{
    "SELECT revision,document FROM patch30_documents WHERE establishment_id=?1 AND "
    "scope='pricing_history_remote_v1' AND document_key='recent'"};

// One row per product of store ?1 whose administration document does not mark it deleted (a
// `deleted` other than absent, null, false or 0): its price now (`before`), whether it follows the
// store markup (`linked`), its integer cost or null, whether it has no administration record, and
// its price at markup ?2 (`after`; null unless linked with a cost from 0 to 99,999,999,999).
// `once` is " LIMIT -1" where every row is read: the limit keeps SQLite from copying the JSON
// reads into each use of `linked`, `cost` and `after`, so each document is read once per row. It
// is "" where the rows are taken by id and the read may stop early.
#define VEXUL_MARKUP_CANDIDATES(once)                                                                          \
  "WITH inputs AS (SELECT p.id AS id,p.name AS name,p.price_cents AS before,a.id IS NULL AS mode_missing,"     \
  "coalesce(json_type(a.document,'$.use_store_markup')='true',0) AS linked,"                                   \
  "CASE WHEN json_type(a.document,'$.cost_cents')='integer' THEN json_extract(a.document,'$.cost_cents') END " \
  "AS cost FROM products p LEFT JOIN product_admin_cache a ON a.establishment_id=p.establishment_id AND "      \
  "a.id=p.id WHERE p.establishment_id=?1 AND (json_extract(a.document,'$.deleted') IS NULL OR "                \
  "json_extract(a.document,'$.deleted')=0)" once                                                               \
  "),"                                                                                                         \
  "candidates AS (SELECT id,name,before,mode_missing,linked,cost,CASE WHEN linked AND cost BETWEEN 0 AND "     \
  "99999999999 THEN (cost*(10000+?2)+5000)/10000 END AS after FROM inputs" once ") "

// What a markup of ?2 basis points would do, in this order: linked products whose price would
// change; products not linked that have an administration record; linked products without a
// usable cost; products without an administration record; products whose new price would exceed
// 99,999,999,999.
inline constexpr RowQuery<2, Integer, Integer, Integer, Integer, Integer> markup_change_counts{VEXUL_MARKUP_CANDIDATES(
    " LIMIT -1") "SELECT coalesce(sum(linked AND after IS NOT NULL AND after<>before),0),"
                 "coalesce(sum(NOT linked AND NOT mode_missing),0),coalesce(sum(linked AND after IS NULL),0),"
                 "coalesce(sum(mode_missing),0),coalesce(sum(after>99999999999),0) FROM candidates"};

// Up to five products whose price would change, by id: id, name, before, after.
inline constexpr std::string_view markup_change_examples =
    VEXUL_MARKUP_CANDIDATES("") "SELECT id,name,before,after FROM candidates WHERE after<>before ORDER BY id LIMIT 5";

// The new price of every linked product with a usable cost whose price differs from it.
inline constexpr std::string_view reprice_linked_products = VEXUL_MARKUP_CANDIDATES("")
    "UPDATE products SET price_cents=c.after FROM candidates c WHERE products.establishment_id=?1 AND "
    "products.id=c.id AND c.after IS NOT NULL AND c.after<>products.price_cents";

#undef VEXUL_MARKUP_CANDIDATES

// The cached price of every linked, undeleted document with a usable cost brought to the price of
// its catalogue row; the rest of each document keeps its text.
inline constexpr std::string_view follow_catalogue_prices =
    "UPDATE product_admin_cache SET document=json_set(document,'$.price_cents',p.price_cents) FROM products p "
    "WHERE product_admin_cache.establishment_id=?1 AND p.establishment_id=?1 AND p.id=product_admin_cache.id AND "
    "json_type(product_admin_cache.document,'$.use_store_markup')='true' AND "
    "(json_extract(product_admin_cache.document,'$.deleted') IS NULL OR "
    "json_extract(product_admin_cache.document,'$.deleted')=0) AND "
    "json_type(product_admin_cache.document,'$.cost_cents')='integer' AND "
    "json_extract(product_admin_cache.document,'$.cost_cents') BETWEEN 0 AND 99999999999 AND "
    "json_extract(product_admin_cache.document,'$.price_cents') IS NOT p.price_cents";

// The audit row of a pricing operation; a row already there for the operation stays.
inline constexpr std::string_view insert_pricing_audit =
    "INSERT OR IGNORE INTO pricing_audit(establishment_id,operation,before_document,markup_basis_points,affected,"
    "changes) VALUES(?1,?2,?3,?4,?5,?6)";

}  // namespace vexul::catalog::pricing_queries
