#include "catalog/stock_figures.h"

#include "support/json_writer.h"
#include "support/read_ahead.h"
#include "support/single_row.h"
#include "support/text_keys.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vexul::stock_figures {

namespace {

// The movements the view sums, each with its product, its operation and the delta the view adds
// (a PDV operation's or an edit's stock given back counts nothing while it is refused): those
// `where` keeps of each table, given the table's row name and its operation's column. `every`
// reads each table in one pass rather than through its indexes.
std::string movements_union(const std::function<std::string(const std::string& row, const char* operation)>& where,
                            bool every = false) {
  const std::string pass = every ? " NOT INDEXED" : "";
  return "SELECT l.product_id AS product_id,l.sale_id AS operation_id,l.delta_milliunits AS delta FROM "
         "local_stock_movements l" +
         pass + " WHERE " + where("l", "sale_id") +
         " UNION ALL SELECT s.product_id,s.operation_id,CASE WHEN s.delta_milliunits>0 AND o.state "
         "IN('error','conflict') THEN 0 ELSE s.delta_milliunits END FROM pdv_stock_movements s" +
         pass +
         " JOIN pdv_operations o ON o.establishment_id=s.establishment_id AND o.operation_id=s.operation_id WHERE " +
         where("s", "operation_id") +
         " UNION ALL SELECT d.product_id,d.operation_id,CASE WHEN d.delta_milliunits>0 AND o.state "
         "IN('error','conflict') THEN 0 ELSE d.delta_milliunits END FROM product_admin_movements d" +
         pass +
         " JOIN product_admin_outbox o ON o.establishment_id=d.establishment_id AND o.operation=d.operation_id "
         "WHERE " +
         where("d", "operation_id");
}

// The sum the view adds to the outer row `p`'s confirmed stock: its movements but those a receipt
// proves included in it.
const std::string& pending_sum() {
  static const std::string sql =
      "(SELECT sum(m.delta) FROM (" + movements_union([](const std::string& row, const char*) {
        return row + ".establishment_id=p.establishment_id AND " + row + ".product_id=p.id";
      }) +
      ") m LEFT JOIN local_stock_receipts r INDEXED BY local_stock_receipts_by_product ON "
      "r.establishment_id=p.establishment_id AND r.operation_id=m.operation_id AND r.product_id=p.id WHERE "
      "r.operation_id IS NULL OR r.applied_version>p.version OR r.delta_milliunits<>m.delta)";
  return sql;
}

// One product's sum (?2) as the view works it out.
const std::string& one_product_sum_sql() {
  static const std::string sql =
      "SELECT p.id,coalesce(" + pending_sum() + ",0) FROM products p WHERE p.establishment_id=?1 AND p.id=?2";
  return sql;
}

// The movements of movements_union with whether each counts whatever its product's version (no
// receipt, or one for another quantity) and its receipt's version: of the store ?1, of its product
// ?2, or of that product's operation ?3.
enum class Scope { store, product, operation };

std::string movements_sql(Scope scope) {
  const auto where = [&](const std::string& row, const char* operation) {
    std::string text = row + ".establishment_id=?1";
    if (scope != Scope::store) text += " AND " + row + ".product_id=?2";
    if (scope == Scope::operation) text += " AND " + row + "." + operation + "=?3";
    return text;
  };
  return "SELECT m.product_id,m.operation_id,r.operation_id IS NULL OR r.delta_milliunits<>m.delta,"
         "r.applied_version,m.delta FROM (" +
         movements_union(where, scope == Scope::store) +
         ") m LEFT JOIN local_stock_receipts r ON r.establishment_id=?1 AND r.operation_id=m.operation_id AND "
         "r.product_id=m.product_id";
}

const std::string& movements_sql_of(Scope scope) {
  static const std::string store = movements_sql(Scope::store);
  static const std::string product = movements_sql(Scope::product);
  static const std::string operation = movements_sql(Scope::operation);
  return scope == Scope::store ? store : scope == Scope::product ? product : operation;
}

// What one operation's movements of a product add to its sum, and the sum of their magnitudes.
struct Part {
  std::int64_t delta = 0;
  std::int64_t size = 0;
};

// The operations kept by their part, over every product: past this many, a product whose next
// operation would pass it is summed whole again on each change, as every product once was.
constexpr std::size_t kept_parts_limit = 100'000;

struct Product {
  std::int64_t version = 0;
  std::int64_t sum = 0;
  // The magnitudes of what counts, summed: while that fits in 64 bits no partial sum in any order
  // can overflow, so `sum` is the rows' sum whatever order the view adds them in. Where it does
  // not (`exact` false), the view's own statement sums the product.
  std::int64_t size = 0;
  bool exact = true;
  // Every operation that adds to the sum, with its part (`by_parts`), so that a change of one
  // operation is worked out from its own movements; otherwise the product is summed whole.
  bool by_parts = true;
  text_keys::TextMap<Part> parts;
};

struct Figures {
  bool valid = false;
  std::string store;
  std::string origin;
  std::int64_t sequence = 0;  // the latest note read
  text_keys::TextMap<std::int64_t> sums;
  text_keys::TextMap<Product> products;
  std::size_t parts = 0;  // kept over every product
};

struct Kept : sqlite::ConnectionState, Figures {};

bool add_checked(std::int64_t& to, std::int64_t value) { return !__builtin_add_overflow(to, value, &to); }

void forget_parts(Figures& kept, Product& product) {
  kept.parts -= product.parts.size();
  product.parts.clear();
}

// Adds one movement that counts to its product.
void add_movement(Figures& kept, Product& product, std::string_view operation, std::int64_t delta) {
  if (delta == INT64_MIN) {
    product.exact = false;
    return;
  }
  const std::int64_t size = delta < 0 ? -delta : delta;
  if (!add_checked(product.size, size) || !add_checked(product.sum, delta)) product.exact = false;
  if (!product.exact || !product.by_parts) return;
  auto found = product.parts.find(operation);
  if (found == product.parts.end()) {
    if (kept.parts >= kept_parts_limit) {
      forget_parts(kept, product);
      product.by_parts = false;
      return;
    }
    found = product.parts.emplace(std::string(operation), Part{}).first;
    ++kept.parts;
  }
  // Within the product's size, which fits, so neither overflows.
  found->second.delta += delta;
  found->second.size += size;
}

// Adds the movements `rows` (movements_sql) that count to their products in `kept`; a movement of no
// product kept is left out, as the view joins the products. False where a row is not one the sums
// can count as the view does (an operation's id that is not text, a delta or a receipt's version
// that is not an integer).
bool add_movements(sqlite::Statement& rows, Figures& kept) {
  while (rows.step()) {
    if (rows.column_type(0) != SQLITE_TEXT) continue;  // no product's id is anything but text
    const auto found = kept.products.find(sqlite::read_text_in_place(rows, 0));
    if (found == kept.products.end()) continue;
    Product& product = found->second;
    if (rows.column_type(1) != SQLITE_TEXT || rows.column_type(4) != SQLITE_INTEGER) return false;
    bool counts = rows.column_int64(2) != 0;
    if (!counts) {
      if (rows.column_type(3) != SQLITE_INTEGER) return false;
      counts = rows.column_int64(3) > product.version;
    }
    const std::int64_t delta = rows.column_int64(4);
    if (counts && delta != 0) add_movement(kept, product, sqlite::read_text_in_place(rows, 1), delta);
  }
  return true;
}

// The view's own sum of the product `id`, in its own statement; false where it is not an integer.
bool sum_by_view(sqlite::Connection& db, std::string_view store, std::string_view id, Figures& kept, Product& product) {
  forget_parts(kept, product);
  product.by_parts = false;
  auto row = db.prepare(one_product_sum_sql());
  row.bind(1, store).bind(2, id);
  if (!row.step() || row.column_type(1) != SQLITE_INTEGER) return false;
  product.sum = row.column_int64(1);
  return true;
}

// The product `id` summed whole again, or left out where the store no longer has it.
bool sum_product(sqlite::Connection& db, std::string_view store, const std::string& id, Figures& kept) {
  auto row = db.prepare("SELECT version FROM products WHERE establishment_id=?1 AND id=?2");
  row.bind(1, store).bind(2, id);
  const bool present = row.step();
  if (present && row.column_type(0) != SQLITE_INTEGER) return false;
  const std::int64_t version = present ? row.column_int64(0) : 0;
  row.reset();
  if (const auto found = kept.products.find(id); found != kept.products.end()) {
    forget_parts(kept, found->second);
    kept.products.erase(found);
  }
  kept.sums.erase(id);
  if (!present) return true;
  if (!json_writer::is_utf8(id)) return false;
  Product& product = kept.products[id];
  product.version = version;
  auto rows = db.prepare(movements_sql_of(Scope::product));
  rows.bind(1, store).bind(2, id);
  if ((!add_movements(rows, kept) || !product.exact) && !sum_by_view(db, store, id, kept, product)) return false;
  kept.sums.emplace(id, product.sum);
  return true;
}

// One operation's part of the product `id` worked out again from its own movements.
bool sum_operation(sqlite::Connection& db, std::string_view store, const std::string& id, const std::string& operation,
                   Figures& kept) {
  const auto found = kept.products.find(id);
  if (found == kept.products.end()) return true;  // not a product of the store: nothing of it counts
  Product& product = found->second;
  if (!product.by_parts || !product.exact) return sum_product(db, store, id, kept);
  if (const auto part = product.parts.find(operation); part != product.parts.end()) {
    product.sum -= part->second.delta;
    product.size -= part->second.size;
    product.parts.erase(part);
    --kept.parts;
  }
  auto rows = db.prepare(movements_sql_of(Scope::operation));
  rows.bind(1, store).bind(2, id).bind(3, operation);
  if (!add_movements(rows, kept) || !product.exact || !product.by_parts) return sum_product(db, store, id, kept);
  kept.sums.insert_or_assign(id, product.sum);
  return true;
}

// Every product's sum into `kept`, emptied first: in one pass over the movements, or, where that
// cannot show its sums equal to the view's, product by product through the view's own statement.
bool read_all_sums(sqlite::Connection& db, std::string_view store, Figures& kept) {
  kept.sums.clear();
  kept.products.clear();
  kept.parts = 0;
  auto products = db.prepare("SELECT id,version FROM products WHERE establishment_id=?1");
  products.bind(1, store);
  while (products.step()) {
    if (products.column_type(0) != SQLITE_TEXT || products.column_type(1) != SQLITE_INTEGER) return false;
    const std::string_view id = sqlite::read_text_in_place(products, 0);
    if (!json_writer::is_utf8(id)) return false;
    kept.products[std::string(id)].version = products.column_int64(1);
  }
  products.reset();
  bool counted = false;
  try {
    auto rows = db.prepare(movements_sql_of(Scope::store));
    rows.bind(1, store);
    counted = add_movements(rows, kept);
  } catch (const sqlite::Error&) {
    counted = false;
  }
  for (auto& [id, product] : kept.products) {
    if ((!counted || !product.exact) && !sum_by_view(db, store, id, kept, product)) return false;
    kept.sums.emplace(id, product.sum);
  }
  return true;
}

// What the notes after `after` name: the products to sum whole, and the operations by product.
struct Noted {
  text_keys::TextSet whole;
  text_keys::TextMap<text_keys::TextSet> operations;
};

Noted read_notes(sqlite::Connection& db, std::string_view store, std::int64_t after) {
  Noted noted;
  auto notes =
      db.prepare("SELECT product_id,operation_id FROM stock_figure_notes WHERE establishment_id=?1 AND sequence>?2");
  notes.bind(1, store).bind(2, after);
  while (notes.step()) {
    if (notes.column_type(0) != SQLITE_TEXT) continue;  // no product's id is anything but text
    std::string product(sqlite::read_text_in_place(notes, 0));
    if (notes.column_type(1) == SQLITE_TEXT) {
      noted.operations[product].emplace(sqlite::read_text_in_place(notes, 1));
    } else {
      noted.whole.insert(std::move(product));
    }
  }
  return noted;
}

bool bring_up_to_date(sqlite::Connection& db, std::string_view store, Figures& kept) {
  auto origin_row = db.prepare("SELECT token FROM stock_figure_origin");
  if (!origin_row.step() || origin_row.column_type(0) != SQLITE_TEXT) return false;
  const std::string origin = origin_row.column_text(0);
  origin_row.reset();
  auto bounds = db.prepare(
      "SELECT coalesce((SELECT min(sequence) FROM stock_figure_notes),0),coalesce((SELECT max(sequence) FROM "
      "stock_figure_notes),0)");
  if (!bounds.step()) return false;
  const std::int64_t oldest = bounds.column_int64(0);
  const std::int64_t latest = bounds.column_int64(1);
  bounds.reset();
  const bool same = kept.valid && kept.store == store && kept.origin == origin;
  if (same && latest == kept.sequence) return true;
  // Notes that went back, or whose oldest kept is past the latest read, may have missed a change:
  // every product is summed again.
  if (same && latest > kept.sequence && oldest <= kept.sequence + 1) {
    const Noted noted = read_notes(db, store, kept.sequence);
    for (const auto& id : noted.whole) {
      if (!sum_product(db, store, id, kept)) return false;
    }
    for (const auto& [id, operations] : noted.operations) {
      if (noted.whole.contains(id)) continue;
      for (const auto& operation : operations) {
        if (!sum_operation(db, store, id, operation, kept)) return false;
      }
    }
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

std::string_view pending_sql() { return pending_sum(); }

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
