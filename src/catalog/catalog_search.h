#pragma once

// The local product search of the catalogue window and the sale screens: a typed text matched,
// without regard to case and Portuguese accents, against the name, internal code, storage location,
// barcode and supplier code of the active products a pull confirmed; at most 100 rows, by name
// then id. Works only on a replica that completed a full pull.

#include "catalog/catalog_rows.h"
#include "support/sqlite.h"

#include <optional>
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

// At most 100 active products with confirmed details matching `text`, `applied_operations` empty.
// Refused without a binding or a completed pull; a column that cannot be read fails the search.
std::vector<ProductRow> search_catalog_products(sqlite::Connection& db, std::string_view store, std::string_view text);

// `last_completed_at` of the establishment's catalogue state (absent while NULL); "Query returned
// no rows" without a `catalog_state` row.
std::optional<std::string> query_catalog_last_completed(sqlite::Connection& db, std::string_view store);

}  // namespace vexul::catalog
