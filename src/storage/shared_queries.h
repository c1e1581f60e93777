#pragma once

// The single-row statements that the domain modules of customers, catalogue import, interface
// preferences and card fees share with the engine, each read with the one single-row routine
// (support/single_row.h). A module that gets a database failure from one of them answers its text.

#include "support/single_row.h"

namespace vexul::shared_queries {

using sqlite::Flag;
using sqlite::Integer;
using sqlite::RowQuery;
using sqlite::Text;
using sqlite::TextOrNull;

// `card_fees`: NULL when ?1 is not a date; a received-on date is accepted only when it is 10
// characters long and comes back unchanged.
inline constexpr RowQuery<1, TextOrNull> query_normalized_date{"SELECT date(?1,'+0 days')"};
// `customer_data`: a Unix time as UTC text with milliseconds and "Z".
inline constexpr RowQuery<1, Text> query_iso_time_millis_from_unix{
    "SELECT strftime('%Y-%m-%dT%H:%M:%fZ',?1,'unixepoch')"};
// `card_fees` and the cash module: a Unix time as UTC text in whole seconds and "Z".
inline constexpr RowQuery<1, Text> query_iso_time_from_unix{"SELECT strftime('%Y-%m-%dT%H:%M:%SZ',?1,'unixepoch')"};

// `catalog_import` reads its cached document, stored chunk result and chunk count with the import
// module's own statements (catalog/catalog_import_queries.h).

// `ux_preferences`.
inline constexpr RowQuery<2, Text> query_preference_document{
    "SELECT document FROM ux_preferences WHERE establishment_id=?1 AND pref_key=?2"};
inline constexpr RowQuery<1, Flag> query_unconfirmed_profile_edit_exists{
    "SELECT EXISTS(SELECT 1 FROM patch30_outbox WHERE establishment_id=?1 AND scope='profile' AND "
    "state<>'confirmed')"};
inline constexpr RowQuery<2, Integer> query_preference_revision{
    "SELECT revision FROM ux_preferences WHERE establishment_id=?1 AND pref_key=?2"};
inline constexpr RowQuery<1, Flag> query_pending_pricing_edit_exists{
    "SELECT EXISTS(SELECT 1 FROM ux_outbox WHERE establishment_id=?1 AND pref_key='pricing' AND state='pending')"};
inline constexpr RowQuery<2, Flag> query_active_customer_exists{
    "SELECT EXISTS(SELECT 1 FROM ux_customers WHERE establishment_id=?1 AND id=?2 AND active=1)"};
inline constexpr RowQuery<2, Text, Text> query_ux_outbox_entry{
    "SELECT pref_key,document FROM ux_outbox WHERE establishment_id=?1 AND operation=?2"};
inline constexpr RowQuery<2, Integer, Text> query_pending_pricing_reprice_edit{
    "SELECT expected_revision,document FROM ux_outbox WHERE establishment_id=?1 AND operation=?2 AND "
    "state='pending' AND pref_key='pricing' AND json_type(document,'$.reprice_existing')='true'"};
inline constexpr RowQuery<1, Integer> query_pricing_preference_revision{
    "SELECT revision FROM ux_preferences WHERE establishment_id=?1 AND pref_key='pricing'"};

// `card_fees`. The first two look the operation up across every establishment of the file.
inline constexpr RowQuery<1, Text, Text> query_card_settlement_outbox_intent{
    "SELECT establishment_id,intent FROM card_settlement_outbox WHERE operation=?1"};
inline constexpr RowQuery<1, Flag> query_operation_id_in_use{
    "SELECT EXISTS(SELECT 1 FROM finance_outbox WHERE operation=?1) OR EXISTS(SELECT 1 FROM cash_operations WHERE "
    "operation_id=?1) OR EXISTS(SELECT 1 FROM pdv_operations WHERE operation_id=?1) OR EXISTS(SELECT 1 FROM "
    "local_sales WHERE id=?1) OR EXISTS(SELECT 1 FROM operational_outbox WHERE operation=?1) OR EXISTS(SELECT 1 "
    "FROM patch30_outbox WHERE operation=?1)"};
inline constexpr RowQuery<2, Flag> query_cash_session_open_or_fenced{
    "SELECT EXISTS(SELECT 1 FROM cash_sessions s WHERE s.establishment_id=?1 AND s.id=?2 AND (s.status='open' OR "
    "(s.status='closed' AND EXISTS(SELECT 1 FROM cash_closing_fences f WHERE f.establishment_id=s.establishment_id "
    "AND f.session_id=s.id AND f.state='closed'))))"};

}  // namespace vexul::shared_queries
