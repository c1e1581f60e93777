#pragma once

// The small questions the point of sale asks the establishment database: each one named statement
// read with the single-row routine (support/single_row.h), ?1 the establishment id as text unless
// a statement says otherwise. A database failure is the routine's sqlite::Error; its text is the
// answer of the command that asked, except where a caller names its own message.

#include "support/single_row.h"

namespace vexul::pdv_statements {

using sqlite::Flag;
using sqlite::Integer;
using sqlite::RowQuery;
using sqlite::Text;
using sqlite::TextOrNull;

// ?1 is a Unix time here: UTC text with milliseconds and "Z". Always one row.
inline constexpr RowQuery<1, Text> query_iso_time_millis_from_unix{
    "SELECT strftime('%Y-%m-%dT%H:%M:%fZ',?1,'unixepoch')"};

// When the order was first saved; the empty text without an "order" operation.
inline constexpr RowQuery<2, Text> query_first_order_operation_time{
    "SELECT coalesce(min(created_at),'') FROM pdv_operations WHERE establishment_id=?1 AND entity_kind='order' AND "
    "entity_id=?2 AND action='order'"};

// The cash movement of a conversion whose components the settled advances reduce; no row ends
// the commit.
inline constexpr RowQuery<2, Text> query_cash_movement_components{
    "SELECT components FROM cash_movements WHERE establishment_id=?1 AND operation_id=?2"};

// The local sale as the document reader rebuilds it; no row ends the reading.
inline constexpr RowQuery<2, Text, Integer> query_local_sale_notes_and_total{
    "SELECT notes,total_cents FROM local_sales WHERE establishment_id=?1 AND id=?2"};
inline constexpr RowQuery<2, Integer> query_local_sale_total_discount{
    "SELECT total_discount_cents FROM local_sales WHERE establishment_id=?1 AND id=?2"};
inline constexpr RowQuery<2, Text> query_local_sale_created_at{
    "SELECT created_at FROM local_sales WHERE establishment_id=?1 AND id=?2"};
inline constexpr RowQuery<2, Text> query_local_sale_operator{
    "SELECT operator_id FROM local_sales WHERE establishment_id=?1 AND id=?2"};

// The catalogue row of a line: name, internal code, unit, price, storage location, status,
// no-stock-control, version. Any failure, no row included, is "Produto indisponível".
inline constexpr RowQuery<2, Text, Text, Text, Integer, Text, Text, Flag, Integer> query_catalog_product_row{
    "SELECT name,internal_code,unit,price_cents,storage_location,status,no_stock_control,version FROM products WHERE "
    "establishment_id=?1 AND id=?2 AND catalog_details_valid=1"};

// The stored head of (kind, entity): revision and document text.
inline constexpr RowQuery<3, Integer, Text> query_pdv_head_row{
    "SELECT revision,document FROM pdv_heads WHERE establishment_id=?1 AND entity_kind=?2 AND entity_id=?3"};

// The most severe unsynced operation of the entity itself, then the lowest expected revision, then
// the first operation id. The unsynced states are the table's allowed states but 'synced', named so
// that the queue index serves: a store's synced operations (its whole history) are never read.
inline constexpr RowQuery<3, Text, TextOrNull> query_own_unsynced_state{
    "SELECT state,last_error FROM pdv_operations WHERE establishment_id=?1 AND entity_kind=?2 AND entity_id=?3 "
    "AND state IN('pending','syncing','error','conflict') ORDER BY CASE state WHEN 'conflict' THEN 0 WHEN 'error' "
    "THEN 1 ELSE 2 END,expected_revision,operation_id LIMIT 1"};

// `part` for each unsynced state, most severe first, joined by UNION ALL: each state is its own
// range of the queue index (an IN list there costs a temporary table per run).
#define VEXUL_EACH_UNSYNCED_STATE(part) \
  part("conflict") " UNION ALL " part("error") " UNION ALL " part("pending") " UNION ALL " part("syncing")

// The rows the statement above chooses among, one unsynced state after another and unsorted: with
// one row that row is its answer, and only with more does the statement above sort them.
#define VEXUL_OWN_OPERATIONS_IN(state)                                                      \
  "SELECT state,last_error FROM pdv_operations WHERE establishment_id=?1 AND state='" state \
  "' AND entity_kind=?2 AND entity_id=?3"
inline constexpr RowQuery<3, Text, TextOrNull> query_own_unsynced_candidates{
    VEXUL_EACH_UNSYNCED_STATE(VEXUL_OWN_OPERATIONS_IN)};
#undef VEXUL_OWN_OPERATIONS_IN

// The unsynced quote conversions that made this sale or order (?2 entity, ?3 kind) in the order of
// the queue index, one state after another: conflict, error, pending, syncing. The first is the
// most severe, the row that an IN list of the states sorted by severity answers (its ties keep
// the index's order), without that list's temporary table and the sort; every row is still
// stepped, so a document that fails to read fails the read as it did there. The quote conversions'
// own index (pdv_quote_conversion_queue, with the queue index's columns) holds only those rows, so
// the store's other unsynced operations, a day of sales, are never read.
#define VEXUL_QUOTE_CONVERSIONS_IN(state)                                                               \
  "SELECT state,last_error FROM pdv_operations WHERE establishment_id=?1 AND state='" state             \
  "' AND action IN('quote_order','quote_sale') AND ((action='quote_order' AND "                         \
  "json_extract(after_document,'$.converted_order_id')=?2 AND ?3='order') OR (action='quote_sale' AND " \
  "json_extract(after_document,'$.converted_sale_id')=?2 AND ?3='sale'))"
inline constexpr RowQuery<3, Text, TextOrNull> query_pending_quote_conversion_state{
    VEXUL_EACH_UNSYNCED_STATE(VEXUL_QUOTE_CONVERSIONS_IN)};
#undef VEXUL_QUOTE_CONVERSIONS_IN
#undef VEXUL_EACH_UNSYNCED_STATE

// The unsynced push state of the sale's local sale.
inline constexpr RowQuery<2, Text, TextOrNull> query_local_sale_sync_state{
    "SELECT display_state,last_error FROM local_sale_sync_control WHERE establishment_id=?1 AND operation_id=?2 AND "
    "display_state<>'synced'"};

// The order's cash session, and whether it is closed; none without a link or its session row.
inline constexpr RowQuery<2, Text, Flag> query_order_cash_link{
    "SELECT l.session_id,c.status='closed' FROM order_cash_links l JOIN cash_sessions c ON "
    "c.establishment_id=l.establishment_id AND c.id=l.session_id WHERE l.establishment_id=?1 AND l.order_id=?2"};

// A stock receipt already applied for (operation, product): applied version and delta.
inline constexpr RowQuery<3, Integer, Integer> query_stock_receipt{
    "SELECT applied_version,delta_milliunits FROM local_stock_receipts WHERE establishment_id=?1 AND operation_id=?2 "
    "AND product_id=?3"};

// Whether the operation id was already taken by a cash operation or a product edit.
inline constexpr RowQuery<2, Flag> query_operation_used_elsewhere{
    "SELECT EXISTS(SELECT 1 FROM cash_operations WHERE establishment_id=?1 AND operation_id=?2) OR EXISTS(SELECT 1 "
    "FROM product_admin_outbox WHERE establishment_id=?1 AND operation=?2)"};

// ?2 kind, ?3 entity. One test per state: each is a range of the queue index.
inline constexpr RowQuery<3, Flag> query_entity_has_failed_operation{
    "SELECT EXISTS(SELECT 1 FROM pdv_operations WHERE establishment_id=?1 AND entity_kind=?2 AND entity_id=?3 AND "
    "state='error') OR EXISTS(SELECT 1 FROM pdv_operations WHERE establishment_id=?1 AND entity_kind=?2 AND "
    "entity_id=?3 AND state='conflict')"};

// ?2 entity, ?3 kind: the reverse of the statement above.
inline constexpr RowQuery<3, Flag> query_pdv_head_exists{
    "SELECT EXISTS(SELECT 1 FROM pdv_heads WHERE establishment_id=?1 AND entity_kind=?3 AND entity_id=?2)"};

// An inactive customer exists too.
inline constexpr RowQuery<2, Flag> query_customer_exists{
    "SELECT EXISTS(SELECT 1 FROM ux_customers WHERE establishment_id=?1 AND id=?2)"};

// Whether the id names a local sale already (one made by the catalogue window's offline sale).
inline constexpr RowQuery<2, Flag> query_local_sale_exists{
    "SELECT EXISTS(SELECT 1 FROM local_sales WHERE establishment_id=?1 AND id=?2)"};

// `pdv_operation_exists`, both texts bound as received.
inline constexpr RowQuery<2, Flag> query_pdv_operation_exists{
    "SELECT EXISTS(SELECT 1 FROM pdv_operations WHERE establishment_id=?1 AND operation_id=?2)"};

// `pdv_draft`: the operator's stored draft under a key.
inline constexpr RowQuery<3, Text> query_pdv_draft_document{
    "SELECT document FROM pdv_drafts WHERE establishment_id=?1 AND operator_id=?2 AND draft_key=?3"};

}  // namespace vexul::pdv_statements
