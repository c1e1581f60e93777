#pragma once

// The single-row statements of store markup pricing and mass repricing, read through the one
// single-row routine.

#include "support/single_row.h"

namespace vexul::catalog::pricing_queries {

using sqlite::Integer;
using sqlite::RowQuery;
using sqlite::Text;

// The store's pricing preference (JSON); no row: none yet.
inline constexpr RowQuery<1, Text> read_pricing_preference{
    "SELECT document FROM ux_preferences WHERE establishment_id=?1 AND pref_key='pricing'"};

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

// What a markup of ?2 basis points would do to the store's products that are not marked deleted
// (a `deleted` other than absent, false or 0), in this order: linked products whose price would
// change; products not linked that have an administration record; linked products without a
// usable cost (0 to 99,999,999,999); products without an administration record; products whose new
// price would exceed 99,999,999,999. The new price is (cost * (10000 + markup) + 5000) / 10000.
inline constexpr RowQuery<2, Integer, Integer, Integer, Integer, Integer> markup_change_counts{
    "WITH candidates AS (SELECT p.price_cents AS before,a.id IS NULL AS mode_missing,"
    "coalesce(json_type(a.document,'$.use_store_markup')='true',0) AS linked,"
    "CASE WHEN json_type(a.document,'$.cost_cents')='integer' THEN json_extract(a.document,'$.cost_cents') END AS cost "
    "FROM products p LEFT JOIN product_admin_cache a ON a.establishment_id=p.establishment_id AND a.id=p.id "
    "WHERE p.establishment_id=?1 AND (a.id IS NULL OR json_type(a.document,'$.deleted') IS NULL OR "
    "json_type(a.document,'$.deleted')='false' OR (json_type(a.document,'$.deleted') IN ('integer','real') AND "
    "json_extract(a.document,'$.deleted')=0))),"
    "priced AS (SELECT before,mode_missing,linked,CASE WHEN linked AND cost BETWEEN 0 AND 99999999999 THEN "
    "(cost*(10000+?2)+5000)/10000 END AS after FROM candidates) "
    "SELECT coalesce(sum(linked AND after IS NOT NULL AND after<>before),0),"
    "coalesce(sum(NOT linked AND NOT mode_missing),0),coalesce(sum(linked AND after IS NULL),0),"
    "coalesce(sum(mode_missing),0),coalesce(sum(after>99999999999),0) FROM priced"};

}  // namespace vexul::catalog::pricing_queries
