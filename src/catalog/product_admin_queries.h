#pragma once

// The single-row statements of product administration, read through the one single-row routine.

#include "support/single_row.h"

namespace vexul::catalog::product_admin_queries {

using sqlite::Flag;
using sqlite::Integer;
using sqlite::RowQuery;
using sqlite::Text;
using sqlite::TextOrNull;

// Product save.

// The operation as queued before, read once by a save sent again: the request as first received
// (null for rows written before it was kept), then what the repeat is compared with; no row: the
// operation is new.
inline constexpr RowQuery<2, TextOrNull, Text, Text, Text, Integer, Text> queued_operation{
    "SELECT requested_fields,operator,terminal,product,expected_revision,document FROM product_admin_outbox WHERE "
    "establishment_id=?1 AND operation=?2"};
inline constexpr RowQuery<2, Flag> active_product_exists{
    "SELECT EXISTS(SELECT 1 FROM products WHERE establishment_id=?1 AND id=?2 AND status='active')"};
inline constexpr RowQuery<2, Flag> product_exists{
    "SELECT EXISTS(SELECT 1 FROM products WHERE establishment_id=?1 AND id=?2)"};
inline constexpr RowQuery<2, Flag> category_exists{
    "SELECT EXISTS(SELECT 1 FROM categories WHERE establishment_id=?1 AND id=?2)"};
// ?2 is "category:" followed by the category id.
inline constexpr RowQuery<2, Flag> category_deleted_locally{
    "SELECT EXISTS(SELECT 1 FROM ux_preferences WHERE establishment_id=?1 AND pref_key=?2 AND "
    "json_extract(document,'$.deleted')=1)"};
// ?2 is "supplier:" or "brand:" followed by the record's id; no row: no such record.
inline constexpr RowQuery<2, Text> directory_record{
    "SELECT document FROM ux_preferences WHERE establishment_id=?1 AND pref_key=?2"};
// The product is in sales still on their way to the cloud (a change of its unit is then refused);
// a sale settled in conflict, error or excluded holds nothing.
inline constexpr RowQuery<2, Flag> product_in_unsynced_sales{
    "SELECT EXISTS(SELECT 1 FROM local_sale_items i JOIN local_sale_sync_control c ON "
    "c.establishment_id=i.establishment_id AND c.operation_id=i.sale_id WHERE i.establishment_id=?1 AND "
    "i.product_id=?2 AND c.display_state IN('pending','syncing'))"};
// No row fails the save.
inline constexpr RowQuery<2, Integer, Integer> product_stock_and_version{
    "SELECT stock_milliunits,version FROM products WHERE establishment_id=?1 AND id=?2"};

// Offline edit preparation.

// No row: "Cadastro completo ainda não preparado. Conecte este terminal para prepará-lo antes de
// editar offline." (the save reads its cached flags from it too).
inline constexpr RowQuery<2, Integer, Text> cached_revision_and_document{
    "SELECT revision,document FROM product_admin_cache WHERE establishment_id=?1 AND id=?2"};
// One product's movements not yet proven included in its confirmed stock, the product filter
// inside every movement query: the same rows `operational_stock` counts for the product, without
// the view's walk over every movement of the store. A positive movement of an operation in error or
// conflict counts as 0.
#define VEXUL_UNCONFIRMED_PRODUCT_MOVEMENTS                                                                      \
  "WITH movements(operation_id,delta) AS (SELECT sale_id,delta_milliunits FROM local_stock_movements WHERE "     \
  "establishment_id=?1 AND product_id=?2 UNION ALL SELECT s.operation_id,CASE WHEN s.delta_milliunits>0 AND "    \
  "o.state IN('error','conflict') THEN 0 ELSE s.delta_milliunits END FROM pdv_stock_movements s JOIN "           \
  "pdv_operations o ON o.establishment_id=s.establishment_id AND o.operation_id=s.operation_id WHERE "           \
  "s.establishment_id=?1 AND s.product_id=?2 UNION ALL SELECT a.operation_id,CASE WHEN a.delta_milliunits>0 "    \
  "AND o.state IN('error','conflict') THEN 0 ELSE a.delta_milliunits END FROM product_admin_movements a JOIN "   \
  "product_admin_outbox o ON o.establishment_id=a.establishment_id AND o.operation=a.operation_id WHERE "        \
  "a.establishment_id=?1 AND a.product_id=?2),unconfirmed AS (SELECT m.operation_id,m.delta FROM movements m "   \
  "JOIN products p ON p.establishment_id=?1 AND p.id=?2 LEFT JOIN local_stock_receipts r ON "                    \
  "r.establishment_id=?1 AND r.operation_id=m.operation_id AND r.product_id=?2 WHERE r.operation_id IS NULL OR " \
  "r.applied_version>p.version OR r.delta_milliunits<>m.delta) "

// The product's available stock, equal to its `operational_stock` row; no row (no `products` row)
// fails the preparation.
inline constexpr RowQuery<2, Integer> available_stock{
    VEXUL_UNCONFIRMED_PRODUCT_MOVEMENTS
    "SELECT p.stock_milliunits+coalesce((SELECT sum(delta) FROM unconfirmed),0) FROM products p WHERE "
    "p.establishment_id=?1 AND p.id=?2"};
// The product's unconfirmed non-zero movements by operation id: operation, delta.
inline constexpr std::string_view unconfirmed_movements = VEXUL_UNCONFIRMED_PRODUCT_MOVEMENTS
    "SELECT operation_id,delta FROM unconfirmed WHERE delta<>0 ORDER BY operation_id";

#undef VEXUL_UNCONFIRMED_PRODUCT_MOVEMENTS
// An edit of the product settled in error or conflict. Two probes of the by-product index: an IN
// list there would have SQLite build a table of its values at every run.
inline constexpr RowQuery<2, Flag> refused_edit_exists{
    "SELECT EXISTS(SELECT 1 FROM product_admin_outbox WHERE establishment_id=?1 AND product=?2 AND "
    "state='error') OR EXISTS(SELECT 1 FROM product_admin_outbox WHERE establishment_id=?1 AND product=?2 AND "
    "state='conflict')"};
// The open orders that hold the product and the quantity they hold.
inline constexpr RowQuery<2, Integer, Integer> open_orders_holding_product{
    "SELECT count(DISTINCT h.entity_id),coalesce(sum(CAST(json_extract(i.value,'$.quantity_milliunits') AS "
    "INTEGER)),0) FROM pdv_heads h,json_each(h.document,'$.items') i WHERE h.establishment_id=?1 AND "
    "h.entity_kind='order' AND json_extract(h.document,'$.status')='open' AND json_extract(i.value,'$.product_id')=?2"};

// Other reads of the module.

// `sale_has_unsynced_price_override`: a manually priced line of a product whose edit is still
// pending. An edit settled in conflict or error holds nothing, and a sale that also sells the product
// at the catalogue price goes first (that edit waits for it), so the two never wait on each other.
inline constexpr RowQuery<2, Flag> sale_has_unsynced_price_override{
    "SELECT EXISTS(SELECT 1 FROM local_sale_items i JOIN product_admin_outbox o ON "
    "o.establishment_id=i.establishment_id AND o.product=i.product_id WHERE i.establishment_id=?1 AND "
    "i.sale_id=?2 AND i.price_override=1 AND o.state='pending' AND NOT EXISTS(SELECT 1 FROM local_sale_items c "
    "WHERE c.establishment_id=i.establishment_id AND c.sale_id=i.sale_id AND c.product_id=i.product_id AND "
    "c.price_override=0))"};
// Whether the product has an edit the cloud has not confirmed (also the catalogue's overlay test).
inline constexpr RowQuery<2, Flag> unsynced_edit_exists{
    "SELECT EXISTS(SELECT 1 FROM product_admin_outbox WHERE establishment_id=?1 AND product=?2 AND "
    "state<>'synced')"};
// The document to lay over `products` while the product has unsynced edits; no row: nothing.
inline constexpr RowQuery<2, Text> document_to_reapply{
    "SELECT c.document FROM product_admin_cache c WHERE c.establishment_id=?1 AND c.id=?2 AND EXISTS(SELECT 1 FROM "
    "product_admin_outbox o WHERE o.establishment_id=c.establishment_id AND o.product=c.id AND o.state<>'synced')"};
// A stock receipt already recorded for an operation; no row: not recorded yet.
inline constexpr RowQuery<3, Integer, Integer> recorded_stock_receipt{
    "SELECT applied_version,delta_milliunits FROM local_stock_receipts WHERE establishment_id=?1 AND "
    "operation_id=?2 AND product_id=?3"};

}  // namespace vexul::catalog::product_admin_queries
