#pragma once

// The stock figures of the reports kept with the connection. Each product's available stock is
// its confirmed stock plus its movements not yet proven included in it (`operational_stock`), and
// that sum runs over the product's whole history; the connection keeps the sum of every product
// and works out again, inside the caller's read transaction, only the products that
// `stock_figure_changes` noted since it last read (any client's writes note them, in plain SQL).
// Another file in the store's place (another origin token) or notes that went back make it read
// every product again.

#include "support/sqlite.h"

#include <optional>
#include <string>
#include <string_view>

namespace vexul::report_stock {

// The sum the view adds to a product `p`'s confirmed stock, written against the outer row `p`: the
// same rows the view sums, found through the by-product indexes; NULL when there are none.
std::string_view pending_sql();

// Every product of `store` with its sum, as a JSON object text {"<id>": <sum>, ...} (a product
// without movements sums to 0), up to date with the caller's snapshot: the caller holds one read
// transaction and has written nothing in it. None when a sum is not an integer, a product's id
// is not UTF-8 text, the notes cannot be read (a file without them) or a sum fails: the caller
// then reads the view, which answers its own figures and refusals.
std::optional<std::string> pending_stock(sqlite::Connection& db, std::string_view store);

}  // namespace vexul::report_stock
