#pragma once

// The reports' stock figures from the sums the connection keeps (catalog/stock_figures.h).

#include "support/sqlite.h"

#include <optional>
#include <string>
#include <string_view>

namespace vexul::report_stock {

// The sum the view adds to a product `p`'s confirmed stock, written against the outer row `p`.
std::string_view pending_sql();

// Every product of `store` with its sum, as a JSON object text {"<id>": <sum>, ...} (a product
// without movements sums to 0), up to date with the caller's snapshot: the caller holds one read
// transaction and has written nothing in it. None where the kept sums cannot answer: the caller
// then reads the view, which answers its own figures and refusals.
std::optional<std::string> pending_stock(sqlite::Connection& db, std::string_view store);

}  // namespace vexul::report_stock
