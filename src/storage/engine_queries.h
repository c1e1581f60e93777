#pragma once

// The single-row statements of the engine's command bodies and of the sync run, each read with the
// one single-row routine (support/single_row.h). ?1 is the establishment id of the command as
// text unless a statement says otherwise. The statements of sign-in and the session guard stand
// beside the session code (access/terminal_queries.h); the catalogue's beside the catalogue.

#include "support/single_row.h"

namespace vexul::engine_queries {

using sqlite::Count;
using sqlite::Flag;
using sqlite::Integer;
using sqlite::RowQuery;
using sqlite::Text;
using sqlite::TextOrNull;

// Commands of the sale screen, printing and documents.

// `sale_products`: the cached administration document of a listed product; no row: absent.
inline constexpr RowQuery<2, Text> query_product_admin_cache_document{
    "SELECT document FROM product_admin_cache WHERE establishment_id=?1 AND id=?2"};
// `sale_products`: the brand's name, ?2 "brand:" followed by the document's `brand_id`; no row:
// absent; a null name is the invalid-column-type failure.
inline constexpr RowQuery<2, Text> query_preference_name{
    "SELECT json_extract(document,'$.name') FROM ux_preferences WHERE establishment_id=?1 AND pref_key=?2"};
// `print_context`: the storage place of a product; no row: absent.
inline constexpr RowQuery<2, Text> query_product_storage_location{
    "SELECT storage_location FROM products WHERE establishment_id=?1 AND id=?2"};
// `document_print`: the clock line of the printed document; always one row.
inline constexpr RowQuery<0, Text> query_local_time_text{"SELECT strftime('%d/%m/%Y %H:%M','now','localtime')"};
// `document_print`: the settlement of order advances applied to the sale; no row: absent.
inline constexpr RowQuery<2, Text, Text> query_order_advance_settlements_for_sale{
    "SELECT order_id,document FROM order_advance_settlements WHERE establishment_id=?1 AND sale_id=?2"};
// `document_print`: the order converted into the sale; no row: absent.
inline constexpr RowQuery<2, Text> query_order_converted_to_sale{
    "SELECT entity_id FROM pdv_heads WHERE establishment_id=?1 AND entity_kind='order' AND "
    "json_extract(document,'$.converted_sale_id')=?2"};
// `receipt_print`: the state of the sale's receipt print job; no row fails.
inline constexpr RowQuery<2, Text> query_receipt_print_job_state{
    "SELECT state FROM receipt_print_jobs WHERE establishment_id=?1 AND sale_id=?2"};
// `purchase_preview_read`; no row: "Visualização não encontrada neste estabelecimento".
inline constexpr RowQuery<2, Text> query_purchase_preview_document{
    "SELECT document FROM purchase_previews WHERE establishment_id=?1 AND id=?2"};
// `pdv_draft`: the operator's stored draft under a key; no row: absent.
inline constexpr RowQuery<3, Text> query_pdv_draft_document{
    "SELECT document FROM pdv_drafts WHERE establishment_id=?1 AND operator_id=?2 AND draft_key=?3"};
// `customer_history`; no row: "Cliente não encontrado".
inline constexpr RowQuery<2, Text> query_customer_name{
    "SELECT name FROM ux_customers WHERE establishment_id=?1 AND id=?2"};
inline constexpr RowQuery<2, Flag> query_pdv_operation_exists{
    "SELECT EXISTS(SELECT 1 FROM pdv_operations WHERE establishment_id=?1 AND operation_id=?2)"};
// `sale_operation`: the local sale of that id, only when this terminal captured it; no row: absent.
inline constexpr RowQuery<2, Text> query_own_local_sale_id{
    "SELECT id FROM local_sales WHERE establishment_id=?1 AND id=?2 AND terminal_id=(SELECT installation_id FROM "
    "installation_identity WHERE singleton=1)"};
inline constexpr RowQuery<2, Flag> query_local_sale_exists{
    "SELECT EXISTS(SELECT 1 FROM local_sales WHERE establishment_id=?1 AND id=?2)"};

// The sale read model, for the sales it shows.

inline constexpr RowQuery<2, Text, Text> query_local_sale_operator_and_notes{
    "SELECT operator_id,notes FROM local_sales WHERE establishment_id=?1 AND id=?2"};
inline constexpr RowQuery<2, Integer> query_local_sale_total_discount{
    "SELECT total_discount_cents FROM local_sales WHERE establishment_id=?1 AND id=?2"};
// The session and terminal of the sale's first cash movement; no row: absent.
inline constexpr RowQuery<2, Text, Text> query_sale_cash_movement_session{
    "SELECT session_id,terminal_id FROM cash_movements WHERE establishment_id=?1 AND sale_id=?2 AND kind='sale' "
    "ORDER BY occurred_at,id LIMIT 1"};
// The session and terminal recorded on the local sale; no row: absent.
inline constexpr RowQuery<2, TextOrNull, Text> query_local_sale_cash_session{
    "SELECT cash_session_id,terminal_id FROM local_sales WHERE establishment_id=?1 AND id=?2"};
inline constexpr RowQuery<2, Flag> query_local_sale_excluded{
    "SELECT EXISTS(SELECT 1 FROM local_sale_sync_control WHERE establishment_id=?1 AND operation_id=?2 AND "
    "excluded=1)"};

// `operational_read` and the sync summary (read there with the kind integer, here with count).

inline constexpr RowQuery<1, Count> count_pending_operational_records{
    "SELECT count(*) FROM operational_outbox WHERE establishment_id=?1 AND state='pending'"};
inline constexpr RowQuery<1, Count> count_blocked_operational_records{
    "SELECT count(*) FROM operational_outbox WHERE establishment_id=?1 AND state IN ('conflict','error')"};

// The sync run: its queued-push step and its closing summary.

inline constexpr RowQuery<2, Text> query_pdv_operation_state{
    "SELECT state FROM pdv_operations WHERE establishment_id=?1 AND operation_id=?2"};
inline constexpr RowQuery<2, Flag> query_order_has_advance_events{
    "SELECT EXISTS(SELECT 1 FROM order_advance_events WHERE establishment_id=?1 AND order_id=?2)"};
inline constexpr RowQuery<1, Count> count_invalid_operation_notes{
    "SELECT count(*) FROM ux_outbox WHERE establishment_id=?1 AND pref_key LIKE 'operation_note:%' AND state IN "
    "('error','conflict') AND last_error='invalid_key'"};
inline constexpr RowQuery<1, Count> count_open_support_and_profile_items{
    "SELECT count(*) FROM patch30_outbox WHERE establishment_id=?1 AND scope IN ('support','support_message',"
    "'profile') AND state IN ('pending','sending','error')"};
inline constexpr RowQuery<1, Count> count_pending_cash_operations{
    "SELECT count(*) FROM cash_operations WHERE establishment_id=?1 AND state='pending'"};
inline constexpr RowQuery<1, Count> count_pending_product_admin_edits{
    "SELECT count(*) FROM product_admin_outbox WHERE establishment_id=?1 AND state='pending'"};
inline constexpr RowQuery<1, Count> count_pending_ux_edits{
    "SELECT count(*) FROM ux_outbox WHERE establishment_id=?1 AND state='pending'"};
inline constexpr RowQuery<1, Count> count_pending_pdv_operations{
    "SELECT count(*) FROM pdv_operations WHERE establishment_id=?1 AND state IN ('pending','syncing')"};
inline constexpr RowQuery<1, Count> count_blocked_cash_operations{
    "SELECT count(*) FROM cash_operations WHERE establishment_id=?1 AND state IN ('error','conflict')"};
inline constexpr RowQuery<1, Count> count_blocked_product_admin_edits{
    "SELECT count(*) FROM product_admin_outbox WHERE establishment_id=?1 AND state IN ('error','conflict')"};
inline constexpr RowQuery<1, Count> count_blocked_pdv_operations{
    "SELECT count(*) FROM pdv_operations WHERE establishment_id=?1 AND state IN ('error','conflict')"};

}  // namespace vexul::engine_queries
