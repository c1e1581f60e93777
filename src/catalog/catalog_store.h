#pragma once

// The local catalogue replica: the cursors of the three streams, the application of one pulled
// page with its cursor in one transaction, the completion mark of a full pass and the wipe of a
// revoked terminal. Every operation runs on the caller's connection while the caller holds the
// database gate, and every one but `upsert_catalog_product` and `reset_revoked_terminal_catalog`
// passes the binding gate first. Refusals are the invalid-query error ("Query is not read-only");
// database failures are sqlite::Error; a failed page is rolled back whole with its cursor.

#include "catalog/catalog_rows.h"
#include "support/sqlite.h"

#include <string_view>
#include <vector>

namespace vexul::catalog {

// The cursor where every products pass starts: the reset time differs from the column default.
inline constexpr std::string_view products_pass_time = "1970-01-01T00:00:00.000Z";
inline constexpr std::string_view default_cursor_time = "1970-01-01T00:00:00+00:00";

// The kind's stored cursor ("categories", "products" or "deletions"; any other kind is refused);
// "Query returned no rows" without a `catalog_state` row.
CatalogCursor read_catalog_cursor(sqlite::Connection& db, std::string_view store, std::string_view kind);

// The products cursor back to the start of a pass: the all-zero id at products_pass_time.
void reset_products_cursor(sqlite::Connection& db, std::string_view store);

// A categories or deletions page, its rows strictly beyond the stored cursor and in order, with
// the kind's new cursor (an empty page rewrites the stored one).
void apply_catalog_page(sqlite::Connection& db, std::string_view store, const CatalogPage& page);

// One page of the products pass: ids strictly increasing from the stored products id, each row
// written with its stock receipts, and the products id moved to the last row.
void apply_product_reconciliation_page(sqlite::Connection& db, std::string_view store,
                                       const std::vector<ProductRow>& rows);

// Writes one product row and its receipts, then lays a local administration edit the cloud has not
// settled over it (product administration's overlay); only inside the transaction of a products
// page.
void upsert_catalog_product(sqlite::Connection& db, std::string_view store, const ProductRow& row);

// `last_completed_at` = now (UTC, milliseconds, "Z"); without a `catalog_state` row nothing changes.
void mark_catalog_sync_completed(sqlite::Connection& db, std::string_view store);

// In one transaction: the binding marked revoked now, the establishment's products, categories
// and catalogue state deleted. The binding row stays, revoked.
void reset_revoked_terminal_catalog(sqlite::Connection& db, std::string_view store);

}  // namespace vexul::catalog
