#pragma once

// The report data of one establishment as the reports screen reads it: the products with their
// stock, the cash movements, the stock movements, a log of every queued operation, the customers,
// the cash overview, this terminal's id and the last completed catalogue sync. The row shapes are
// those SQLite's json_object gives the statements here; the rows are read as columns and written
// as text straight away (a large shop's report is tens of megabytes), and a report with a value the
// columns cannot give exactly (a blob, invalid UTF-8) is read as those objects instead. Reads only,
// checks no permission and takes no lock: the caller holds the gate, has run the guard and the
// permission tests, and reads inside one transaction so every value comes from one snapshot.

#include "support/json_writer.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::reports {

// The report members of one establishment, each one compact JSON value as the dump of the same
// value writes it; database failures throw sqlite::Error with their text.
struct ReportData {
  json_writer::Pieces audit;
  std::string cash;
  std::string customers;
  std::string last_sync;
  json_writer::Pieces movements;
  json_writer::Pieces products;
  json_writer::Pieces stock_movements;
  std::string terminal;
};
ReportData collect_report_data(sqlite::Connection& db, std::string_view store);

// Times written as text from `from` (included) to `to` (excluded), compared as bytes.
struct TimeWindow {
  std::string from;
  std::string to;
  bool holds(std::string_view at) const { return at >= from && at < to; }
};

// The same members with only the rows a report of a period within `window` can show or look up:
// the stock and cash movements whose `occurred_at` is a text in it, the cash sessions opened in it,
// and of the audit log every event of an id and kind whose event the log's report keeps (the
// first, or the last one not synced) is undated or dated in it. `named` gets the ids of the sales
// those rows name (a movement's `id` or `sale_id`, a dated event's `entity_id`): the reports look
// them up among the sales, whatever their time.
ReportData collect_period_data(sqlite::Connection& db, std::string_view store, const TimeWindow& window,
                               std::vector<std::string>& named);

// The whole report as compact JSON text: {audit, cash, company, customers, last_sync, movements,
// products, sales, scope: "local_replica", stock_movements, store, terminal}, `write_sales` writing
// the sales' JSON array straight into it, of about `sales_size` bytes (the room is reserved with an
// eighth more, so that the answer is never moved while it grows).
std::string report_object(ReportData&& data, std::string_view company, std::size_t sales_size,
                          const std::function<void(json_writer::Writer& out)>& write_sales, std::string_view store);

// The rows of one report query, its single parameter bound to `store`: each row's first column,
// TEXT holding one JSON value, parsed. A row that is not JSON fails the whole read with a
// conversion error of column 0; a statement of other than one parameter with the parameter-count
// error.
nlohmann::json report_json_rows(sqlite::Connection& db, std::string_view store, std::string_view query);

// `last_completed_at` of the store's catalogue state: none for no row and for NULL.
std::optional<std::string> query_last_catalog_sync(sqlite::Connection& db, std::string_view store);

}  // namespace vexul::reports
