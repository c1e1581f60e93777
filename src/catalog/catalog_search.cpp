/*
 * Answers a typed product search in one of two ways: from the connection's search index, with each
 * found row then read from the table, or by a LIKE query over the products. The query path also
 * serves when the index declines or has gone stale. That query runs first in name order under a
 * time budget and, if the budget runs out, again as a scan and sort. Both public product searches
 * first check that the store may be searched, and every row passes through the same column kinds
 * and the same conversion.
 */
#include "catalog/catalog_search.h"

#include "catalog/catalog_queries.h"
#include "catalog/catalog_search_index.h"
#include "storage/catalog_tables.h"
#include "support/text.h"

#include <algorithm>
#include <chrono>

namespace vexul::catalog {

namespace {

// The selected columns stand in the order that `columns` and product_from read by position, here
// and in the two statements below; a column added or moved must change in all five places. A NULL
// barcode makes its LIKE yield NULL, which leaves the product to be found by the other four texts.
constexpr std::string_view search_sql =
    "SELECT id,category_id,internal_code,barcode,name,unit,price_cents,cost_cents,stock_milliunits,status,version,"
    "updated_at,storage_location,supplier_code,no_stock_control FROM products WHERE establishment_id=?1 AND "
    "status='active' AND catalog_details_valid=1 AND (vexul_search(name) LIKE ?2 ESCAPE '\\' OR internal_code LIKE "
    "?2 ESCAPE '\\' OR vexul_search(storage_location) LIKE ?2 ESCAPE '\\' OR barcode LIKE ?2 ESCAPE '\\' OR "
    "vexul_search(supplier_code) LIKE ?2 ESCAPE '\\') ORDER BY name,id LIMIT 100";

// The same query for a rare term: the establishment's rows found without the name index.
constexpr std::string_view search_scan_sql =
    "SELECT id,category_id,internal_code,barcode,name,unit,price_cents,cost_cents,stock_milliunits,status,version,"
    "updated_at,storage_location,supplier_code,no_stock_control FROM products WHERE +establishment_id=?1 AND "
    "status='active' AND catalog_details_valid=1 AND (vexul_search(name) LIKE ?2 ESCAPE '\\' OR internal_code LIKE "
    "?2 ESCAPE '\\' OR vexul_search(storage_location) LIKE ?2 ESCAPE '\\' OR barcode LIKE ?2 ESCAPE '\\' OR "
    "vexul_search(supplier_code) LIKE ?2 ESCAPE '\\') ORDER BY name,id LIMIT 100";

// One product the index found, read as the plain query reads it.
constexpr std::string_view found_product_sql =
    "SELECT id,category_id,internal_code,barcode,name,unit,price_cents,cost_cents,stock_milliunits,status,version,"
    "updated_at,storage_location,supplier_code,no_stock_control FROM products WHERE establishment_id=?1 AND id=?2 AND "
    "status='active' AND catalog_details_valid=1";

// The search's row limit.
constexpr std::size_t search_limit = 100;

// How often, in virtual machine steps, the walk looks at the clock.
constexpr int budget_check_every = 1000;

// One kind for each selected column, by position: the two `text_or_null` entries are category_id
// and barcode, and the closing `flag` is no_stock_control.
constexpr std::array columns = {
    sqlite::ColumnKind::text,         sqlite::ColumnKind::text_or_null, sqlite::ColumnKind::text,
    sqlite::ColumnKind::text_or_null, sqlite::ColumnKind::text,         sqlite::ColumnKind::text,
    sqlite::ColumnKind::integer,      sqlite::ColumnKind::integer,      sqlite::ColumnKind::integer,
    sqlite::ColumnKind::text,         sqlite::ColumnKind::integer,      sqlite::ColumnKind::text,
    sqlite::ColumnKind::text,         sqlite::ColumnKind::text,         sqlite::ColumnKind::flag,
};

}  // namespace

// Escapes in a single pass, so a backslash added here is not itself escaped again. A folded term
// `50%_a` becomes `%50\%\_a%`, which looks for those characters literally. An empty term gives
// `%%`, which matches every text that is not NULL.
std::string search_pattern(std::string_view term) {
  const std::string folded = text::fold_search_text(text::trim_white_space(term));
  std::string pattern = "%";
  pattern.reserve(folded.size() + 2);
  for (char c : folded) {
    if (c == '\\' || c == '%' || c == '_') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

namespace {

// Each std::get must name the type that the kind at that position in `columns` produces; a
// mismatch throws std::bad_variant_access.
ProductRow product_from(std::vector<sqlite::ColumnValue>&& values) {
  ProductRow row;
  row.id = std::get<std::string>(std::move(values[0]));
  row.category_id = std::get<std::optional<std::string>>(std::move(values[1]));
  row.internal_code = std::get<std::string>(std::move(values[2]));
  row.barcode = std::get<std::optional<std::string>>(std::move(values[3]));
  row.name = std::get<std::string>(std::move(values[4]));
  row.unit = std::get<std::string>(std::move(values[5]));
  row.price_cents = std::get<std::int64_t>(values[6]);
  row.cost_cents = std::get<std::int64_t>(values[7]);
  row.stock_milliunits = std::get<std::int64_t>(values[8]);
  row.status = std::get<std::string>(std::move(values[9]));
  row.version = std::get<std::int64_t>(values[10]);
  row.updated_at = std::get<std::string>(std::move(values[11]));
  row.storage_location = std::get<std::string>(std::move(values[12]));
  row.supplier_code = std::get<std::string>(std::move(values[13]));
  row.no_stock_control = std::get<bool>(values[14]);
  return row;
}

void check_searchable(sqlite::Connection& db, std::string_view store) {
  count_this_terminal_binding(db, store);
  // COUNT(*) gives a row even when nothing matches, so a store without a completed pull reads as 0
  // here and is refused.
  if (sqlite::read_single_row(db, queries::completed_states, store) != 1) refuse("catalogue never completed");
}

// The rows of the products the index found; none when one of them is no longer there to read.
std::optional<std::vector<ProductRow>> found_rows(sqlite::Connection& db, std::string_view store,
                                                  const std::vector<std::string>& ids) {
  std::vector<ProductRow> rows;
  rows.reserve(ids.size());
  for (const auto& id : ids) {
    auto statement = db.prepare(found_product_sql);
    statement.bind_all(store, id);
    // The statement repeats the active and confirmed conditions, so a product since deactivated
    // counts as gone too. One such id drops the whole list, since skipping it could return 99 rows
    // where a hundredth match exists.
    if (!statement.step()) return std::nullopt;
    rows.push_back(product_from(sqlite::read_current_row(statement, columns)));
  }
  return rows;
}

std::vector<ProductRow> query_products(sqlite::Connection& db, std::string_view store, std::string_view text,
                                       std::chrono::microseconds budget) {
  const std::string pattern = search_pattern(text);
  // The second parameter is only a view of `pattern`, which therefore has to stay alive until
  // ordered_search has finished both of its possible runs.
  const std::array<sqlite::Parameter, 2> parameters = {store, std::string_view(pattern)};
  std::vector<ProductRow> rows;
  for (auto& values : ordered_search(db, search_sql, search_scan_sql, parameters, columns, budget)) {
    rows.push_back(product_from(std::move(values)));
  }
  return rows;
}

}  // namespace

// The index gives ids already in name then id order, and the rows keep it. No hits is an answer
// too: an empty id list returns an empty result without running the query. When the index
// declines, the query answers and the index is kept; it is forgotten only when an id it gave could
// not be read.
std::vector<ProductRow> search_catalog_products(sqlite::Connection& db, std::string_view store, std::string_view text) {
  check_searchable(db, store);
  if (auto ids = indexed_search(db, store, text, SearchFields::product, 0, search_limit)) {
    if (auto rows = found_rows(db, store, *ids)) return std::move(*rows);
    // Should a product be gone unnoticed all the same, the store is read again at the next search.
    forget_search_index(db, store);
  }
  return query_products(db, store, text, in_order_budget);
}

std::vector<ProductRow> query_catalog_products(sqlite::Connection& db, std::string_view store, std::string_view text,
                                               std::chrono::microseconds budget) {
  check_searchable(db, store);
  return query_products(db, store, text, budget);
}

std::vector<std::vector<sqlite::ColumnValue>> ordered_search(sqlite::Connection& db, std::string_view in_order,
                                                             std::string_view by_scan,
                                                             std::span<const sqlite::Parameter> parameters,
                                                             std::span<const sqlite::ColumnKind> columns,
                                                             std::chrono::microseconds budget) {
  const auto run = [&](std::string_view sql) {
    auto statement = db.prepare(sql);
    int index = 1;
    for (const auto& parameter : parameters) {
      std::visit([&](const auto& value) { statement.bind(index, value); }, parameter);
      ++index;
    }
    // Every column is read by its kind, so a value of another class fails the whole search.
    std::vector<std::vector<sqlite::ColumnValue>> rows;
    while (statement.step()) rows.push_back(sqlite::read_current_row(statement, columns));
    return rows;
  };
  using Clock = std::chrono::steady_clock;
  // Adding a very large budget to `now` would overflow the clock's range, so such a budget becomes
  // the latest time point instead. With a zero budget the deadline has passed at the first look,
  // yet a statement that ends before that look still answers in order.
  const auto now = Clock::now();
  struct Deadline {
    Clock::time_point at;
    bool passed = false;
  } deadline{budget >= std::chrono::duration_cast<std::chrono::microseconds>(Clock::time_point::max() - now)
                 ? Clock::time_point::max()
                 : now + std::chrono::duration_cast<Clock::duration>(budget)};
  // A connection has one progress handler, so this replaces any set before, and the clearing calls
  // below leave none.
  sqlite3_progress_handler(
      db.handle(), budget_check_every,
      [](void* data) {
        auto* d = static_cast<Deadline*>(data);
        if (Clock::now() < d->at) return 0;
        // Records that the interrupt came from this deadline; one raised elsewhere leaves it false
        // and is passed on to the caller.
        d->passed = true;
        return 1;  // interrupts the statement
      },
      &deadline);
  // Each way out of this block clears the handler, because it holds a pointer to `deadline`, a
  // local that is gone once the function returns.
  try {
    auto rows = run(in_order);
    sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
    return rows;
  } catch (const sqlite::Error& error) {
    sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
    if (!deadline.passed || error.primary_code() != SQLITE_INTERRUPT) throw;
  } catch (...) {
    sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
    throw;
  }
  // Starts afresh, with none of the abandoned run's rows. The handler must be off by now: the
  // deadline has passed, so it would interrupt this statement as well.
  return run(by_scan);
}

// Does not go through check_searchable, so a store whose first pull has not completed can be asked
// about without being refused for it.
std::optional<std::string> query_catalog_last_completed(sqlite::Connection& db, std::string_view store) {
  return sqlite::read_single_row(db, queries::catalog_last_completed, store);
}

}  // namespace vexul::catalog
