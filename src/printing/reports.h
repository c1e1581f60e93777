#pragma once

// The report data of one establishment as the reports screen reads it: the products with their
// stock, the cash movements, the stock movements, a log of every queued operation, the customers,
// the cash overview, this terminal's id and the last completed catalogue sync. SQLite shapes every
// report row itself (json_object), so the row shapes are those of the statements here. Reads only,
// checks no permission and takes no lock: the caller holds the gate, has run the guard and the
// permission tests, and reads inside one transaction so every value comes from one snapshot.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vexul::reports {

// {audit, cash, customers, last_sync, movements, products, scope: "local_replica",
// stock_movements, terminal}; database failures throw sqlite::Error with their text.
nlohmann::json collect_report_data(sqlite::Connection& db, std::string_view store);

// The rows of one report query, its single parameter bound to `store`: each row's first column,
// TEXT holding one JSON value, parsed. A row that is not JSON fails the whole read with a
// conversion error of column 0; a statement of other than one parameter with the parameter-count
// error.
nlohmann::json report_json_rows(sqlite::Connection& db, std::string_view store, std::string_view query);

// `last_completed_at` of the store's catalogue state: none for no row and for NULL.
std::optional<std::string> query_last_catalog_sync(sqlite::Connection& db, std::string_view store);

}  // namespace vexul::reports
