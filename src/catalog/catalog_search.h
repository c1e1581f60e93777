#pragma once

// The local product search of the catalogue window and the sale screens: a typed text matched,
// without regard to case and Portuguese accents, against the name, internal code, storage location,
// barcode and supplier code of the active products a pull confirmed; at most 100 rows, by name
// then id. Works only on a replica that completed a full pull.

#include "catalog/catalog_rows.h"
#include "support/single_row.h"
#include "support/sqlite.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::catalog {

// Terms are searched by their first 80 characters.
inline constexpr std::size_t search_term_characters = 80;

// The LIKE pattern of a term: trimmed of Unicode white space, folded as vexul_search folds,
// backslash, percent and underscore escaped with a backslash in that order, between two percent
// signs. Always bound as a parameter, with backslash as the escape character.
std::string search_pattern(std::string_view term);

// How long the in-order walk may run before the scan takes over.
inline constexpr std::chrono::microseconds in_order_budget{10000};

// At most 100 active products with confirmed details matching `text`, `applied_operations` empty.
// Refused without a binding or a completed pull; a column that cannot be read fails the search.
// Found through the connection's search index (catalog_search_index.h), the rows read from the
// table; by `query_catalog_products` inside a transaction.
std::vector<ProductRow> search_catalog_products(sqlite::Connection& db, std::string_view store, std::string_view text);

// The same search by the plain query alone, the reference the index answers as; `budget` bounds
// the in-order walk of `ordered_search` below.
std::vector<ProductRow> query_catalog_products(sqlite::Connection& db, std::string_view store, std::string_view text,
                                               std::chrono::microseconds budget = in_order_budget);

// Runs a search whose rows are wanted in name order, written twice with the same rows: `in_order`
// walks the name index and stops at its limit, which is quick when the term is common, but visits
// every product through the index when it is rare; `by_scan` reads the table once and sorts what
// matched. The first runs for at most `budget`; when that runs out it is abandoned and the second
// answers. Either way the rows are the query's own; only the time taken differs.
std::vector<std::vector<sqlite::ColumnValue>> ordered_search(sqlite::Connection& db, std::string_view in_order,
                                                             std::string_view by_scan,
                                                             std::span<const sqlite::Parameter> parameters,
                                                             std::span<const sqlite::ColumnKind> columns,
                                                             std::chrono::microseconds budget = in_order_budget);

// `last_completed_at` of the establishment's catalogue state (absent while NULL); "Query returned
// no rows" without a `catalog_state` row.
std::optional<std::string> query_catalog_last_completed(sqlite::Connection& db, std::string_view store);

}  // namespace vexul::catalog
