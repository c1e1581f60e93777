#include "catalog/stock_figures.h"

#include "support/json_writer.h"
#include "support/read_ahead.h"
#include "support/single_row.h"
#include "support/text_keys.h"

#include <cstdint>

namespace vexul::stock_figures {

namespace {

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
    "JOIN local_stock_receipts r INDEXED BY local_stock_receipts_by_product ON r.establishment_id=p.establishment_id "
    "AND r.operation_id=m.operation_id "
    "AND r.product_id=p.id WHERE r.operation_id IS NULL OR r.applied_version>p.version OR "
    "r.delta_milliunits<>m.delta)";

const std::string& all_products_sql() {
  static const std::string sql =
      "SELECT p.id,coalesce(" + std::string(pending_sum) + ",0) FROM products p WHERE p.establishment_id=?1";
  return sql;
}

// The same sums for every product at once, in one pass over the movements instead of one search
// of them per product: the movements are summed by product, by whether they are counted whatever
// the product's version (no receipt, or one for another quantity) and by their receipt's version;
// each product then adds the sums of its groups that count against its own version, as the row
// filter above counts each movement. Beside each sum, the sum of the magnitudes of all the
// product's movements: while that is an integer, no partial sum in any order can overflow, so the
// groups' sums are the rows' sum whatever order either adds them in.
constexpr std::string_view grouped_sums_sql =
    "WITH g AS MATERIALIZED(SELECT m.product_id AS product_id,r.operation_id IS NULL OR r.delta_milliunits<>m.delta "
    "AS always,r.applied_version AS version,sum(m.delta) AS delta,sum(abs(m.delta)) AS size FROM(SELECT "
    "l.product_id AS product_id,l.sale_id AS operation_id,l.delta_milliunits AS delta FROM local_stock_movements l "
    "NOT INDEXED WHERE l.establishment_id=?1 UNION ALL SELECT s.product_id,s.operation_id,CASE WHEN "
    "s.delta_milliunits>0 AND o.state IN('error','conflict') THEN 0 ELSE s.delta_milliunits END FROM "
    "pdv_stock_movements s NOT INDEXED JOIN pdv_operations o ON o.establishment_id=s.establishment_id AND "
    "o.operation_id=s.operation_id WHERE s.establishment_id=?1 UNION ALL SELECT d.product_id,d.operation_id,CASE "
    "WHEN d.delta_milliunits>0 AND o.state IN('error','conflict') THEN 0 ELSE d.delta_milliunits END FROM "
    "product_admin_movements d NOT INDEXED JOIN product_admin_outbox o ON o.establishment_id=d.establishment_id AND "
    "o.operation=d.operation_id WHERE d.establishment_id=?1) m LEFT JOIN local_stock_receipts r ON "
    "r.establishment_id=?1 AND r.operation_id=m.operation_id AND r.product_id=m.product_id GROUP BY 1,2,3) "
    "SELECT p.id,coalesce((SELECT sum(g.delta) FROM g WHERE g.product_id=p.id AND (g.always OR "
    "g.version>p.version)),0),coalesce((SELECT sum(g.size) FROM g WHERE g.product_id=p.id),0) FROM products p WHERE "
    "p.establishment_id=?1";

const std::string& noted_products_sql() {
  static const std::string sql = all_products_sql() +
                                 " AND p.id IN(SELECT product_id FROM stock_figure_changes WHERE "
                                 "establishment_id=?1 AND sequence>?2)";
  return sql;
}

struct Figures {
  bool valid = false;
  std::string store;
  std::string origin;
  std::int64_t sequence = 0;  // the latest note read
  text_keys::TextMap<std::int64_t> sums;
};

struct Kept : sqlite::ConnectionState, Figures {};

// Reads the sums of the products `sql` names into `kept`; false when one cannot be kept.
bool read_sums(sqlite::Connection& db, std::string_view store, const std::string& sql, std::int64_t after,
               Figures& kept) {
  auto rows = db.prepare(sql);
  rows.bind(1, store);
  if (after >= 0) rows.bind(2, after);
  while (rows.step()) {
    if (rows.column_type(0) != SQLITE_TEXT || rows.column_type(1) != SQLITE_INTEGER) return false;
    const std::string_view id = sqlite::read_text_in_place(rows, 0);
    if (!json_writer::is_utf8(id)) return false;
    kept.sums.insert_or_assign(std::string(id), rows.column_int64(1));
  }
  return true;
}

// Every product's sum through grouped_sums_sql into `kept`; false where a sum or a magnitude is not
// an integer (the rows are then summed product by product, as the view sums them).
bool read_grouped_sums(sqlite::Connection& db, std::string_view store, Figures& kept) {
  auto rows = db.prepare(grouped_sums_sql);
  rows.bind(1, store);
  while (rows.step()) {
    if (rows.column_type(0) != SQLITE_TEXT || rows.column_type(1) != SQLITE_INTEGER ||
        rows.column_type(2) != SQLITE_INTEGER) {
      return false;
    }
    const std::string_view id = sqlite::read_text_in_place(rows, 0);
    if (!json_writer::is_utf8(id)) return false;
    kept.sums.insert_or_assign(std::string(id), rows.column_int64(1));
  }
  return true;
}

// Every product's sum into `kept`, emptied first: in one pass, or, where that cannot show its sums
// equal to the view's (a sum that is not an integer, a magnitude past 64 bits), product by product.
bool read_all_sums(sqlite::Connection& db, std::string_view store, Figures& kept) {
  kept.sums.clear();
  try {
    if (read_grouped_sums(db, store, kept)) return true;
  } catch (const sqlite::Error&) {
  }
  kept.sums.clear();
  return read_sums(db, store, all_products_sql(), -1, kept);
}

bool bring_up_to_date(sqlite::Connection& db, std::string_view store, Figures& kept) {
  auto origin_row = db.prepare("SELECT token FROM stock_figure_origin");
  if (!origin_row.step() || origin_row.column_type(0) != SQLITE_TEXT) return false;
  const std::string origin = origin_row.column_text(0);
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
      if (found != kept.sums.end()) kept.sums.erase(found);
    }
    if (!read_sums(db, store, noted_products_sql(), kept.sequence, kept)) return false;
  } else {
    if (!read_all_sums(db, store, kept)) return false;
  }
  kept.valid = true;
  kept.store = std::string(store);
  kept.origin = origin;
  kept.sequence = latest;
  return true;
}

std::string read_ahead_key(std::string_view store) { return "stock_figures:" + std::string(store); }

}  // namespace

std::string_view pending_sql() { return pending_sum; }

void read_ahead(sqlite::Connection& db, std::string_view store) {
  const Kept& kept = db.state<Kept>();
  const std::string key = read_ahead_key(store);
  if ((kept.valid && kept.store == store) || read_ahead::started(db, key)) return;
  read_ahead::start(db, key, [store = std::string(store)](sqlite::Connection& own) -> read_ahead::Made {
    auto figures = std::make_shared<Figures>();
    return bring_up_to_date(own, store, *figures) ? figures : nullptr;
  });
}

const text_keys::TextMap<std::int64_t>* pending_sums(sqlite::Connection& db, std::string_view store,
                                                     bool wait_for_read_ahead) {
  Kept& kept = db.state<Kept>();
  if (!kept.valid || kept.store != store) {
    const std::string key = read_ahead_key(store);
    if (!wait_for_read_ahead && !read_ahead::ended(db, key)) return nullptr;
    // What a read ahead summed, under the origin and the latest note it read in the same snapshot:
    // brought up to date below through the products noted since.
    if (auto made = std::static_pointer_cast<Figures>(read_ahead::take(db, key))) {
      static_cast<Figures&>(kept) = std::move(*made);
    }
  }
  bool current = false;
  try {
    current = bring_up_to_date(db, store, kept);
  } catch (const sqlite::Error&) {
    current = false;
  }
  if (!current) {
    kept.valid = false;
    kept.sums.clear();
    return nullptr;
  }
  return &kept.sums;
}

std::string sums_text(const text_keys::TextMap<std::int64_t>& sums) {
  std::string text;
  text.reserve(sums.size() * 52 + 2);
  json_writer::Writer out(text);
  out.begin_object();
  for (const auto& [id, sum] : sums) {
    out.key(id);
    out.integer(sum);
  }
  out.end_object();
  return text;
}

}  // namespace vexul::stock_figures
