/*
 * Answers each product's pending stock sum as JSON, without summing every movement again on each
 * call. The sums live in a state object tied to the connection, together with the store, origin
 * token and last note sequence they were read at. A call first compares these with the database,
 * then rereads nothing, the noted products or the whole store, and finally writes the map out.
 * When that update fails the kept state is dropped, so the next call starts from a full read.
 */
#include "printing/report_stock.h"

#include "support/json_writer.h"
#include "support/single_row.h"
#include "support/text_keys.h"

#include <cstdint>

namespace vexul::report_stock {

namespace {

// Three sources of movements are joined, then matched to receipts. A movement counts while it has
// no receipt, its receipt was applied at a version above the product's, or the two deltas differ.
// In the last two sources, an increase whose operation is in error or conflict counts as 0 while a
// decrease stays: +5000 adds nothing, -2000 still subtracts.
constexpr std::string_view pending_sum =
    "(SELECT sum(m.delta) FROM (SELECT l.sale_id AS operation_id,l.delta_milliunits AS delta FROM "
    "local_stock_movements l WHERE l.establishment_id=p.establishment_id AND l.product_id=p.id UNION ALL "
    "SELECT s.operation_id,CASE WHEN s.delta_milliunits>0 AND o.state IN('error','conflict') THEN 0 ELSE "
    "s.delta_milliunits END FROM pdv_stock_movements s JOIN pdv_operations o ON "
    "o.establishment_id=s.establishment_id AND o.operation_id=s.operation_id WHERE "
    "s.establishment_id=p.establishment_id AND s.product_id=p.id UNION ALL SELECT d.operation_id,CASE WHEN "
    "d.delta_milliunits>0 AND o.state IN('error','conflict') THEN 0 ELSE d.delta_milliunits END FROM "
    "product_admin_movements d JOIN product_admin_outbox o ON o.establishment_id=d.establishment_id AND "
    "o.operation=d.operation_id WHERE d.establishment_id=p.establishment_id AND d.product_id=p.id) m LEFT "
    "JOIN local_stock_receipts r ON r.establishment_id=p.establishment_id AND r.operation_id=m.operation_id "
    "AND r.product_id=p.id WHERE r.operation_id IS NULL OR r.applied_version>p.version OR "
    "r.delta_milliunits<>m.delta)";

// Must end inside its WHERE clause, because noted_products_sql appends a further condition to this
// text.
const std::string& all_products_sql() {
  static const std::string sql =
      "SELECT p.id,coalesce(" + std::string(pending_sum) + ",0) FROM products p WHERE p.establishment_id=?1";
  return sql;
}

const std::string& noted_products_sql() {
  static const std::string sql = all_products_sql() +
                                 " AND p.id IN(SELECT product_id FROM stock_figure_changes WHERE "
                                 "establishment_id=?1 AND sequence>?2)";
  return sql;
}

// The sums belong to one store at a time; asking for another store replaces them all.
struct Kept : sqlite::ConnectionState {
  bool valid = false;
  std::string store;
  std::string origin;
  std::int64_t sequence = 0;  // the latest note read
  text_keys::TextMap<std::int64_t> sums;
};

// Reads the sums of the products `sql` names into `kept`; false when one cannot be kept.
bool read_sums(sqlite::Connection& db, std::string_view store, const std::string& sql, std::int64_t after, Kept& kept) {
  auto rows = db.prepare(sql);
  rows.bind(1, store);
  // A negative value means the statement has no second parameter to bind, as in the full read.
  if (after >= 0) rows.bind(2, after);
  while (rows.step()) {
    // May return after some sums were already replaced, so on false the caller has to discard the
    // whole map.
    if (rows.column_type(0) != SQLITE_TEXT || rows.column_type(1) != SQLITE_INTEGER) return false;
    const std::string_view id = sqlite::read_text_in_place(rows, 0);
    if (!json_writer::is_utf8(id)) return false;
    kept.sums.insert_or_assign(std::string(id), rows.column_int64(1));
  }
  return true;
}

bool bring_up_to_date(sqlite::Connection& db, std::string_view store, Kept& kept) {
  auto origin_row = db.prepare("SELECT token FROM stock_figure_origin");
  if (!origin_row.step() || origin_row.column_type(0) != SQLITE_TEXT) return false;
  const std::string origin = origin_row.column_text(0);
  // The maximum runs over the notes of all stores, so another store's note also moves it; the
  // reread then simply finds no products for this one.
  const std::int64_t latest =
      sqlite::query_int64(db, "SELECT coalesce(max(sequence),0) FROM stock_figure_changes").value_or(0);
  if (kept.valid && kept.store == store && kept.origin == origin && latest >= kept.sequence) {
    if (latest == kept.sequence) return true;
    // The noted products gone from the store leave the kept sums; the others are read again.
    auto noted = db.prepare("SELECT product_id FROM stock_figure_changes WHERE establishment_id=?1 AND sequence>?2");
    noted.bind(1, store).bind(2, kept.sequence);
    while (noted.step()) {
      if (noted.column_type(0) != SQLITE_TEXT) return false;
      const auto found = kept.sums.find(sqlite::read_text_in_place(noted, 0));
      // Erased before the reread, which returns only products still in the table; without this a
      // deleted product would keep its old sum.
      if (found != kept.sums.end()) kept.sums.erase(found);
    }
    if (!read_sums(db, store, noted_products_sql(), kept.sequence, kept)) return false;
  } else {
    kept.sums.clear();
    if (!read_sums(db, store, all_products_sql(), -1, kept)) return false;
  }
  // The markers move forward only after the sums were read in full, so a failed read cannot pass
  // as current.
  kept.valid = true;
  kept.store = std::string(store);
  kept.origin = origin;
  kept.sequence = latest;
  return true;
}

}  // namespace

std::string_view pending_sql() { return pending_sum; }

std::optional<std::string> pending_stock(sqlite::Connection& db, std::string_view store) {
  Kept& kept = db.state<Kept>();
  bool current = false;
  try {
    current = bring_up_to_date(db, store, kept);
  } catch (const sqlite::Error&) {
    current = false;
  }
  // The map may be half updated at this point; clearing it and the flag forces a full read next
  // time.
  if (!current) {
    kept.valid = false;
    kept.sums.clear();
    return std::nullopt;
  }
  std::string text;
  // A size estimate to limit reallocation; the text can still grow past it.
  text.reserve(kept.sums.size() * 52 + 2);
  json_writer::Writer out(text);
  out.begin_object();
  for (const auto& [id, sum] : kept.sums) {
    out.key(id);
    out.integer(sum);
  }
  out.end_object();
  return text;
}

}  // namespace vexul::report_stock
