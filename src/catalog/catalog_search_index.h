#pragma once

// The product search's index, kept with a connection (sqlite::Connection::state) and built on the
// first search of a store: for each active product with confirmed details, the texts the search's
// plain query compares (the folded name, storage location and supplier codes, the internal code
// and the barcode as stored), laid end to end in name then id order, so a keystroke is one pass of
// memmem over them instead of folding every product again.
//
// It follows the connection's own writes of `products` and `product_admin_cache` through SQLite's
// pre-update hook, reading again at the next search just the products written; after another
// connection or process committed to the file it reads the store again whole. The index answers
// only which products match, in order; their rows are read from the table.

#include "support/sqlite.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::catalog {

enum class SearchFields {
  product,               // name, internal code, storage location, barcode, supplier code
  with_admin_documents,  // and the supplier code and external SKU of the product's admin document
};

// The ids of the products `term` finds (trimmed and folded as the plain query's pattern), in name
// then id order, the first `offset` skipped, at most `limit`. None inside a transaction, whose
// writes may still be undone: the plain query answers then.
std::optional<std::vector<std::string>> indexed_search(sqlite::Connection& db, std::string_view store,
                                                       std::string_view term, SearchFields fields, std::size_t offset,
                                                       std::size_t limit);

// Forgets what the connection's index holds for `store`; the next search reads it again.
void forget_search_index(sqlite::Connection& db, std::string_view store);

}  // namespace vexul::catalog
