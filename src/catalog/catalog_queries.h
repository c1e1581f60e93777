#pragma once

// The single-row statements of the catalogue module, read through the one single-row routine
// (support/single_row.h). Every one binds the `store` text exactly as given. Those of the
// terminal's binding and identity stand with the binding gate (storage/binding_queries.h).

#include "storage/binding_queries.h"
#include "support/single_row.h"

namespace vexul::catalog::queries {

using sqlite::Integer;
using sqlite::RowQuery;
using sqlite::Text;
using sqlite::TextOrNull;

// The three streams' cursors; the kind is chosen among these three, never spliced.
inline constexpr RowQuery<1, Text, Text> categories_cursor{
    "SELECT categories_time,categories_id FROM catalog_state WHERE establishment_id=?1"};
inline constexpr RowQuery<1, Text, Text> products_cursor{
    "SELECT products_time,products_id FROM catalog_state WHERE establishment_id=?1"};
inline constexpr RowQuery<1, Text, Text> deletions_cursor{
    "SELECT deletions_time,deletions_id FROM catalog_state WHERE establishment_id=?1"};

// Whether a catalogue pull ever completed (the local search requires it).
inline constexpr RowQuery<1, Integer> completed_states{
    "SELECT COUNT(*) FROM catalog_state WHERE establishment_id=?1 AND last_completed_at IS NOT NULL"};

// The local version of a product; no row: not stored yet.
inline constexpr RowQuery<2, Integer> product_version{
    "SELECT version FROM products WHERE establishment_id=?1 AND id=?2"};

// The stock change this computer recorded for an operation and a product, the first one found.
inline constexpr RowQuery<3, Integer> stock_delta_for_operation_product{
    "SELECT delta_milliunits FROM local_stock_movements WHERE establishment_id=?1 AND sale_id=?2 AND product_id=?3 "
    "UNION ALL SELECT delta_milliunits FROM pdv_stock_movements WHERE establishment_id=?1 AND operation_id=?2 AND "
    "product_id=?3 UNION ALL SELECT delta_milliunits FROM product_admin_movements WHERE establishment_id=?1 AND "
    "operation_id=?2 AND product_id=?3"};

// The product version at which an operation's stock change was already received.
inline constexpr RowQuery<3, Integer> stock_receipt_applied_version{
    "SELECT applied_version FROM local_stock_receipts WHERE establishment_id=?1 AND operation_id=?2 AND "
    "product_id=?3"};

}  // namespace vexul::catalog::queries
