#pragma once

// The single-row statements of product administration, read through the one single-row routine.

#include "support/single_row.h"

namespace vexul::catalog::product_admin_queries {

using sqlite::Flag;
using sqlite::Integer;
using sqlite::RowQuery;
using sqlite::Text;

// Product save.

// The cached administration document of a product; no row: the value stays absent.
inline constexpr RowQuery<2, Text> cached_document{
    "SELECT document FROM product_admin_cache WHERE establishment_id=?1 AND id=?2"};
// The document queued earlier under the same operation; no row: price from the store markup.
inline constexpr RowQuery<2, Text> queued_document{
    "SELECT document FROM product_admin_outbox WHERE establishment_id=?1 AND operation=?2"};
// The operation as queued before, compared with a save sent again; no row: the operation is new.
inline constexpr RowQuery<2, Text, Text, Text, Integer, Text> queued_operation{
    "SELECT operator,terminal,product,expected_revision,document FROM product_admin_outbox WHERE "
    "establishment_id=?1 AND operation=?2"};
inline constexpr RowQuery<2, Flag> operation_used_elsewhere{
    "SELECT EXISTS(SELECT 1 FROM local_sales WHERE establishment_id=?1 AND id=?2 UNION ALL SELECT 1 FROM "
    "pdv_operations WHERE establishment_id=?1 AND operation_id=?2 UNION ALL SELECT 1 FROM ux_outbox WHERE "
    "establishment_id=?1 AND operation=?2)"};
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
// The product is in sales not yet synced (a change of its unit is then refused).
inline constexpr RowQuery<2, Flag> product_in_unsynced_sales{
    "SELECT EXISTS(SELECT 1 FROM local_sale_items i JOIN local_sale_sync_control c ON "
    "c.establishment_id=i.establishment_id AND c.operation_id=i.sale_id WHERE i.establishment_id=?1 AND "
    "i.product_id=?2 AND c.display_state<>'synced')"};
// No row fails the save.
inline constexpr RowQuery<2, Integer, Integer> product_stock_and_version{
    "SELECT stock_milliunits,version FROM products WHERE establishment_id=?1 AND id=?2"};

// Offline edit preparation.

// No row: "Cadastro completo ainda não preparado. Conecte este terminal para prepará-lo antes de
// editar offline."
inline constexpr RowQuery<2, Integer, Text> cached_revision_and_document{
    "SELECT revision,document FROM product_admin_cache WHERE establishment_id=?1 AND id=?2"};
// No row fails the preparation.
inline constexpr RowQuery<2, Integer> available_stock{
    "SELECT available_milliunits FROM operational_stock WHERE establishment_id=?1 AND product_id=?2"};
inline constexpr RowQuery<2, Flag> refused_edit_exists{
    "SELECT EXISTS(SELECT 1 FROM product_admin_outbox WHERE establishment_id=?1 AND product=?2 AND state "
    "IN('error','conflict'))"};
// The open orders that hold the product and the quantity they hold.
inline constexpr RowQuery<2, Integer, Integer> open_orders_holding_product{
    "SELECT count(DISTINCT h.entity_id),coalesce(sum(CAST(json_extract(i.value,'$.quantity_milliunits') AS "
    "INTEGER)),0) FROM pdv_heads h,json_each(h.document,'$.items') i WHERE h.establishment_id=?1 AND "
    "h.entity_kind='order' AND json_extract(h.document,'$.status')='open' AND json_extract(i.value,'$.product_id')=?2"};

// Other reads of the module.

// `sale_has_unsynced_price_override`.
inline constexpr RowQuery<2, Flag> sale_has_unsynced_price_override{
    "SELECT EXISTS(SELECT 1 FROM local_sale_items i JOIN product_admin_outbox o ON "
    "o.establishment_id=i.establishment_id AND o.product=i.product_id WHERE i.establishment_id=?1 AND "
    "i.sale_id=?2 AND i.price_override=1 AND o.state<>'synced')"};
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
