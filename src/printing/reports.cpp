#include "printing/reports.h"

#include "cash/cash_overview.h"
#include "customers/customer_data.h"
#include "printing/report_stock.h"
#include "storage/catalog_tables.h"
#include "support/json_writer.h"
#include "support/single_row.h"
#include "support/text_keys.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace vexul::reports {

using nlohmann::json;

namespace {

// Each report is a list of statements joined by UNION ALL; each statement names the members of
// its rows with the SQL that gives each. A value marked `as_json` is one SQLite renders as JSON
// text (a real number, a JSON document or a member of one); the others are NULL, an integer or a
// text.
struct Member {
  std::string_view key;
  std::string_view sql;
  bool as_json = false;
};

struct Part {
  std::vector<Member> members;
  std::string_view from;       // FROM, WHERE and ORDER BY
  std::string_view with = {};  // a WITH clause before the SELECT, if any
};

constexpr std::string_view stock_quantity = "s.available_milliunits/1000.0";
constexpr std::string_view delta = "m.delta_milliunits/1000.0";

const std::vector<Part> products_report = {
    {{{"id", "p.id"},
      {"name", "p.name"},
      {"internal_code", "p.internal_code"},
      {"price_cents", "p.price_cents"},
      {"cost_cents", "CASE WHEN p.catalog_details_valid=1 AND p.cost_cents>=0 THEN p.cost_cents END"},
      {"stock_quantity", stock_quantity, true},
      {"minimum_quantity", "json_extract(c.document,'$.minimum_quantity')", true},
      {"no_stock_control", "p.no_stock_control"},
      {"unit", "p.unit"},
      {"storage_location", "p.storage_location"}},
     "FROM products p JOIN operational_stock s ON s.establishment_id=p.establishment_id AND s.product_id=p.id "
     "LEFT JOIN product_admin_cache c ON c.establishment_id=p.establishment_id AND c.id=p.id "
     "WHERE p.establishment_id=?1 ORDER BY p.name,p.id"},
};

// The same rows with each product's stock from the sums the connection keeps (report_stock), bound
// as ?2; a product the sums lack (none should) is summed there as the view sums it.
const std::vector<Part>& products_kept_report() {
  static const std::string stock =
      "(p.stock_milliunits+coalesce(k.delta," + std::string(report_stock::pending_sql()) + ",0))/1000.0";
  static const std::vector<Part> parts = [] {
    std::vector<Part> made = products_report;
    for (auto& member : made[0].members) {
      if (member.key == "stock_quantity") member.sql = stock;
    }
    made[0].with = "WITH kept(product_id,delta) AS MATERIALIZED (SELECT key,value FROM json_each(?2)) ";
    made[0].from =
        "FROM products p LEFT JOIN kept k ON k.product_id=p.id LEFT JOIN product_admin_cache c ON "
        "c.establishment_id=p.establishment_id AND c.id=p.id WHERE p.establishment_id=?1 ORDER BY p.name,p.id";
    return made;
  }();
  return parts;
}

const std::vector<Part> cash_movements_report = {
    {{{"id", "id"},
      {"session_id", "session_id"},
      {"terminal_id", "terminal_id"},
      {"operator_id", "operator_id"},
      {"kind", "kind"},
      {"occurred_at", "occurred_at"},
      {"description", "description"},
      {"components", "json(components)", true},
      {"sale_id", "sale_id"},
      {"mixed", "mixed"}},
     "FROM cash_movements WHERE establishment_id=?1 ORDER BY occurred_at,id"},
};

// The same rows of a window's times, ?2 to ?3 (excluded): the sort takes those alone.
const std::vector<Part>& cash_movements_window_report() {
  static const std::vector<Part> parts = [] {
    std::vector<Part> made = cash_movements_report;
    made[0].from =
        "FROM cash_movements WHERE establishment_id=?1 AND occurred_at>=?2 AND occurred_at<?3 ORDER BY "
        "occurred_at,id";
    return made;
  }();
  return parts;
}

const std::vector<Part> stock_movements_report = {
    {{{"id", "m.sale_id"},
      {"product_id", "m.product_id"},
      {"delta", delta, true},
      {"occurred_at", "s.created_at"},
      {"terminal_id", "s.terminal_id"},
      {"operator_id", "s.operator_id"},
      {"kind", "'Venda'"},
      {"state", "s.status"}},
     "FROM local_stock_movements m JOIN local_sales s ON s.establishment_id=m.establishment_id AND s.id=m.sale_id "
     "WHERE m.establishment_id=?1"},
    {{{"id", "m.operation_id"},
      {"product_id", "m.product_id"},
      {"delta", delta, true},
      {"occurred_at", "o.created_at"},
      {"terminal_id", "o.terminal_id"},
      {"operator_id", "o.operator_id"},
      {"kind", "o.action"},
      {"state", "o.state"}},
     "FROM pdv_stock_movements m JOIN pdv_operations o USING (establishment_id,operation_id) "
     "WHERE m.establishment_id=?1"},
    {{{"id", "m.operation_id"},
      {"product_id", "m.product_id"},
      {"delta", delta, true},
      {"occurred_at", "NULL"},
      {"terminal_id", "o.terminal"},
      {"operator_id", "o.operator"},
      {"kind", "'Ajuste cadastral'"},
      {"state", "o.state"}},
     "FROM product_admin_movements m JOIN product_admin_outbox o ON o.establishment_id=m.establishment_id AND "
     "o.operation=m.operation_id WHERE m.establishment_id=?1"},
};

// The audit log: one line per queued or pulled operation.
Part audit_part(std::string_view id, std::string_view entity, std::string_view at, std::string_view terminal,
                std::string_view operator_id, std::string_view kind, std::string_view state, std::string_view error,
                std::string_view from, bool json_origin = false) {
  return {{{"id", id},
           {"entity_id", entity},
           {"occurred_at", at, json_origin},
           {"terminal_id", terminal, json_origin},
           {"operator_id", operator_id, json_origin},
           {"kind", kind},
           {"state", state},
           {"error", error}},
          from};
}

const std::vector<Part> audit_report = {
    audit_part("operation_id", "entity_id", "created_at", "terminal_id", "operator_id", "action", "state", "last_error",
               "FROM pdv_operations WHERE establishment_id=?1"),
    audit_part("operation_id", "entity_id", "created_at", "NULL", "operator_id", "action", "'synced'", "NULL",
               "FROM pdv_remote_audit WHERE establishment_id=?1"),
    audit_part("operation", "product", "NULL", "terminal", "operator", "'Produto/estoque'", "state", "last_error",
               "FROM product_admin_outbox WHERE establishment_id=?1"),
    // The time, terminal and operator of a cash operation are members of its event document.
    audit_part("operation_id", "session_id", "json_extract(event,'$.captured_at')", "json_extract(event,'$.terminal')",
               "json_extract(event,'$.operator')", "action", "state", "last_error",
               "FROM cash_operations WHERE establishment_id=?1", true),
    audit_part("operation_id", "operation_id", "NULL", "terminal_id", "NULL", "'Sincronização de venda'", "state",
               "last_error", "FROM local_sale_outbox WHERE establishment_id=?1"),
    audit_part("operation_id", "entity_id", "created_at", "terminal_id", "NULL", "'Evento de sincronização'", "status",
               "NULL", "FROM sync_events WHERE establishment_id=?1"),
    audit_part("operation", "pref_key", "NULL", "NULL", "operator", "'Preferência/cliente'", "state", "last_error",
               "FROM ux_outbox WHERE establishment_id=?1"),
};

// A report's two statements: its rows as SQLite's own JSON objects (the reference form), and its
// values as columns in the order of their keys as bytes, the order a JSON object's dump writes,
// after a first column naming the statement of the row.
struct Statements {
  std::string objects;
  std::string columns;
  std::vector<std::string_view> keys;      // in column order
  std::vector<std::vector<bool>> as_json;  // per statement, in column order
};

Statements statements_of(const std::vector<Part>& parts) {
  Statements out;
  for (std::size_t n = 0; n < parts.size(); ++n) {
    const Part& part = parts[n];
    if (n) {
      out.objects += " UNION ALL ";
      out.columns += " UNION ALL ";
    }
    out.objects += part.with;
    out.objects += "SELECT json_object(";
    for (std::size_t i = 0; i < part.members.size(); ++i) {
      out.objects += (i ? ",'" : "'");
      out.objects += part.members[i].key;
      out.objects += "',";
      out.objects += part.members[i].sql;
    }
    out.objects += ") ";
    out.objects += part.from;

    std::vector<const Member*> sorted;
    for (const auto& member : part.members) sorted.push_back(&member);
    std::sort(sorted.begin(), sorted.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
    out.columns += part.with;
    out.columns += "SELECT " + std::to_string(n);
    auto& as_json = out.as_json.emplace_back();
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      out.columns += ',';
      if (sorted[i]->as_json) {
        out.columns += "json_quote(";
        out.columns += sorted[i]->sql;
        out.columns += ')';
      } else {
        out.columns += sorted[i]->sql;
      }
      as_json.push_back(sorted[i]->as_json);
      if (n == 0) out.keys.push_back(sorted[i]->key);
      if (out.keys.size() <= i || out.keys[i] != sorted[i]->key) {
        throw std::logic_error("report statements differ in their members");
      }
    }
    if (sorted.size() != out.keys.size()) throw std::logic_error("report statements differ in their members");
    out.columns += ' ';
    out.columns += part.from;
  }
  return out;
}

// A value the column reading does not give exactly as the reference form would: that report is
// read in the reference form instead.
struct Irregular {};

// One column of the current row as the dump of the reference form's value writes it.
void write_column(json_writer::Writer& out, const sqlite::Statement& rows, int column, bool as_json) {
  sqlite3_stmt* row = rows.handle();
  if (as_json) {
    // json_quote always answers text: the JSON SQLite would have put in the object.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, column));
    json value = json::parse(std::string_view(text ? text : "", size), nullptr, false);
    if (value.is_discarded()) throw Irregular{};
    out.value(value);
    return;
  }
  switch (sqlite3_column_type(row, column)) {
    case SQLITE_NULL: out.null(); return;
    case SQLITE_INTEGER: out.integer(sqlite3_column_int64(row, column)); return;
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
      const std::string_view value(text, static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
      // The reference form refuses a row with invalid UTF-8 whole.
      if (!json_writer::is_utf8(value)) throw Irregular{};
      out.string(value);
      return;
    }
    default: throw Irregular{};  // a real where a text or integer was meant, or a blob
  }
}

// The text a column of the current row holds as its report's value, when that value is a string.
std::optional<std::string_view> text_value(const sqlite::Statement& rows, int column, bool as_json,
                                           std::string& parsed) {
  sqlite3_stmt* row = rows.handle();
  if (sqlite3_column_type(row, column) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  const std::string_view value(text, static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
  if (!as_json) return value;
  const json read = json::parse(value, nullptr, false);
  if (!read.is_string()) return std::nullopt;
  parsed = read.get<std::string>();
  return parsed;
}

std::optional<std::string_view> text_member(const json& row, std::string_view key) {
  const auto found = row.find(key);
  if (found == row.end() || !found->is_string()) return std::nullopt;
  return found->get_ref<const std::string&>();
}

// The rows of a report that a period within `window` can show: those whose member `at` is a text in
// it, the text of the member `named` of each (when a text) added to `names`.
struct RowWindow {
  const TimeWindow& window;
  std::string_view at;
  std::string_view named;
  std::vector<std::string>& names;

  // Whether the row of a report in the reference form is kept, its name then noted.
  bool keeps(const json& row) const {
    const auto time = text_member(row, at);
    if (!time || !window.holds(*time)) return false;
    if (const auto name = text_member(row, named)) names.emplace_back(*name);
    return true;
  }
};

// The rows of a report in the reference form, only those `window` keeps.
json kept_rows(json rows, const RowWindow* window) {
  if (!window) return rows;
  json kept = json::array();
  for (auto& row : rows) {
    if (window->keeps(row)) kept.push_back(std::move(row));
  }
  return kept;
}

std::size_t column_of(const Statements& statements, std::string_view key) {
  const auto found = std::find(statements.keys.begin(), statements.keys.end(), key);
  if (found == statements.keys.end()) throw std::logic_error("report statements lack a member");
  return static_cast<std::size_t>(found - statements.keys.begin());
}

// The rows of one report as a compact JSON array. A report of two parameters (`second`) reads the
// rows in the reference form through `plain` instead where its values are irregular.
// Each row of `statements` as one object of the array `out` writes into `text`; with a `window`,
// only the rows it keeps.
void write_rows(sqlite::Connection& db, std::string_view store, const Statements& statements, const std::string* second,
                json_writer::Writer& out, json_writer::Pieces& text, const RowWindow* window = nullptr) {
  auto rows = db.prepare(statements.columns);
  rows.bind(1, store);
  if (second) rows.bind(2, *second);
  if (window && !second && sqlite3_bind_parameter_count(rows.handle()) == 3) {
    rows.bind(2, window->window.from);
    rows.bind(3, window->window.to);
  }
  const int count = static_cast<int>(statements.keys.size());
  const std::size_t at = window ? column_of(statements, window->at) : 0;
  const std::size_t named = window ? column_of(statements, window->named) : 0;
  std::string parsed;
  while (rows.step()) {
    const auto& as_json = statements.as_json.at(static_cast<std::size_t>(rows.column_int64(0)));
    if (window) {
      const auto time = text_value(rows, static_cast<int>(at) + 1, as_json[at], parsed);
      if (!time || !window->window.holds(*time)) continue;
      if (const auto name = text_value(rows, static_cast<int>(named) + 1, as_json[named], parsed)) {
        window->names.emplace_back(*name);
      }
    }
    out.begin_object();
    for (int i = 0; i < count; ++i) {
      out.key(statements.keys[static_cast<std::size_t>(i)]);
      write_column(out, rows, i + 1, as_json[static_cast<std::size_t>(i)]);
    }
    out.end_object();
    text.cut();
  }
}

json_writer::Pieces report_text(sqlite::Connection& db, std::string_view store, const std::vector<Part>& parts,
                                const std::string* second = nullptr, const std::vector<Part>* plain = nullptr,
                                const RowWindow* window = nullptr) {
  const Statements statements = statements_of(parts);
  json_writer::Pieces text;
  const std::size_t named = window ? window->names.size() : 0;
  try {
    json_writer::Writer out(text.current());
    out.begin_array();
    write_rows(db, store, statements, second, out, text, window);
    out.end_array();
  } catch (const Irregular&) {
    if (window) window->names.resize(named);
    if (plain) return report_text(db, store, *plain, nullptr, nullptr, window);
    // The reference form gives the same answer, or the refusal it always gave.
    text = json_writer::Pieces();
    json_writer::Writer(text.current()).value(kept_rows(report_json_rows(db, store, statements.objects), window));
  }
  return text;
}

// The local sales' stock movements are the first statement of the stock report, a join that looks
// each movement's sale up and reads each movement from its table in the order of the by-product
// index: on a shop's history, a lookup or two per movement of every sale ever made. The same rows
// are made here from two plain passes, the store's sales into memory and its movements in table
// order, then put in the order that plan gives them (product, then row id), wherever the planner
// chose that plan; anything the columns cannot give exactly is irregular, as in write_column.
constexpr std::array<std::string_view, 2> local_movements_plan = {
    "SEARCH m USING INDEX local_stock_movements_by_product (establishment_id=?)",
    "SEARCH s USING INDEX sqlite_autoindex_local_sales_1 (establishment_id=? AND id=?)"};

bool local_movements_planned_so(sqlite::Connection& db, const Statements& statements) {
  auto plan = db.prepare("EXPLAIN QUERY PLAN " + statements.columns);
  std::vector<std::string> steps;
  while (plan.step()) steps.push_back(plan.column_text(3));
  for (std::size_t i = 0; i + 2 < steps.size(); ++i) {
    if (steps[i] == "LEFT-MOST SUBQUERY") {
      return steps[i + 1] == local_movements_plan[0] && steps[i + 2] == local_movements_plan[1];
    }
  }
  return false;
}

// One column of a sale as write_column writes it, kept.
struct KeptColumn {
  int type = SQLITE_NULL;
  std::int64_t integer = 0;
  std::string text;
};

KeptColumn keep_column(const sqlite::Statement& rows, int column) {
  KeptColumn kept;
  kept.type = rows.column_type(column);
  if (kept.type == SQLITE_INTEGER) {
    kept.integer = rows.column_int64(column);
  } else if (kept.type == SQLITE_TEXT) {
    kept.text = std::string(sqlite::read_text_in_place(rows, column));
    if (!json_writer::is_utf8(kept.text)) throw Irregular{};
  } else if (kept.type != SQLITE_NULL) {
    throw Irregular{};
  }
  return kept;
}

void write_kept(json_writer::Writer& out, const KeptColumn& column) {
  if (column.type == SQLITE_INTEGER) {
    out.integer(column.integer);
  } else if (column.type == SQLITE_TEXT) {
    out.string(column.text);
  } else {
    out.null();
  }
}

// A text column of a sale or movement written as write_column writes it, or irregular.
void append_checked(std::string& out, std::string_view text) {
  if (!json_writer::is_utf8(text)) throw Irregular{};
  json_writer::append_string(out, text);
}

void append_kept(std::string& out, const KeptColumn& column) {
  json_writer::Writer writer(out);
  write_kept(writer, column);
}

// What a movement's object takes from its sale, written once for all its movements: the members
// before the product's ("id" to "operator_id") and after it ("state", "terminal_id").
struct SaleOfMovement {
  std::string before_product;
  std::string after_product;
};

SaleOfMovement sale_of_movement(std::string_view id, const sqlite::Statement& rows) {
  SaleOfMovement sale;
  sale.before_product = "\"id\":";
  append_checked(sale.before_product, id);
  sale.before_product += ",\"kind\":\"Venda\",\"occurred_at\":";
  append_kept(sale.before_product, keep_column(rows, 1));
  sale.before_product += ",\"operator_id\":";
  append_kept(sale.before_product, keep_column(rows, 2));
  sale.after_product = ",\"state\":";
  append_kept(sale.after_product, keep_column(rows, 3));
  sale.after_product += ",\"terminal_id\":";
  append_kept(sale.after_product, keep_column(rows, 4));
  return sale;
}

// The texts many movements share, each kept once with its place: a store's products and the few
// deltas its movements move.
class SharedTexts {
 public:
  std::uint32_t place(std::string_view text) {
    const auto [found, added] = at_.try_emplace(std::string(text), static_cast<std::uint32_t>(texts_.size()));
    if (added) texts_.push_back(&found->first);
    return found->second;
  }
  std::size_t size() const { return texts_.size(); }
  const std::string& text(std::uint32_t place) const { return *texts_[place]; }

 private:
  text_keys::TextMap<std::uint32_t> at_;
  std::vector<const std::string*> texts_;
};

struct KeptMovement {
  std::uint32_t product;  // its place in the products, then its rank among them as bytes
  std::uint32_t delta;
  std::int64_t rowid;
  const std::pair<const std::string, SaleOfMovement>* sale;  // its id and texts
};

void write_local_sale_movements(sqlite::Connection& db, std::string_view store, json_writer::Writer& out,
                                json_writer::Pieces& text, const RowWindow* window) {
  text_keys::TextMap<SaleOfMovement> sales;
  {
    // A movement's time is its sale's: a window's are those of its sales, found through their
    // status index (every status the table admits) and read by their keys.
    auto rows = db.prepare(
        window ? "SELECT id,created_at,operator_id,status,terminal_id FROM local_sales WHERE establishment_id=?1 AND "
                 "status IN('pending','synced','error') AND created_at>=?2 AND created_at<?3"
               : "SELECT id,created_at,operator_id,status,terminal_id FROM local_sales NOT INDEXED WHERE "
                 "establishment_id=?1");
    rows.bind(1, store);
    if (window) {
      rows.bind(2, window->window.from);
      rows.bind(3, window->window.to);
    }
    while (rows.step()) {
      if (rows.column_type(0) != SQLITE_TEXT) throw Irregular{};
      const std::string_view id = sqlite::read_text_in_place(rows, 0);
      sales.try_emplace(std::string(id), sale_of_movement(id, rows));
    }
  }
  SharedTexts products;
  SharedTexts deltas;
  std::vector<KeptMovement> movements;
  const auto keep_movements = [&](sqlite::Statement& rows) {
    while (rows.step()) {
      if (rows.column_type(1) != SQLITE_TEXT || rows.column_type(2) != SQLITE_TEXT) throw Irregular{};
      const auto found = sales.find(sqlite::read_text_in_place(rows, 2));
      if (found == sales.end()) continue;  // the join drops a movement of no sale
      movements.push_back({products.place(sqlite::read_text_in_place(rows, 1)),
                           deltas.place(sqlite::read_text_in_place(rows, 3)), rows.column_int64(0), &*found});
    }
  };
  if (window) {
    auto rows = db.prepare(
        "SELECT rowid,product_id,sale_id,json_quote(delta_milliunits/1000.0) FROM local_stock_movements WHERE "
        "establishment_id=?1 AND sale_id=?2");
    for (const auto& [sale, of] : sales) {
      rows.reset();
      rows.bind(1, store);
      rows.bind(2, sale);
      keep_movements(rows);
    }
  } else {
    auto rows = db.prepare(
        "SELECT rowid,product_id,sale_id,json_quote(delta_milliunits/1000.0) FROM local_stock_movements NOT INDEXED "
        "WHERE establishment_id=?1");
    rows.bind(1, store);
    keep_movements(rows);
  }
  // Each product and delta written once; the movements in the order of the products as bytes, then
  // of their rows.
  std::vector<std::uint32_t> by_bytes(products.size());
  std::iota(by_bytes.begin(), by_bytes.end(), 0u);
  std::sort(by_bytes.begin(), by_bytes.end(),
            [&](std::uint32_t a, std::uint32_t b) { return products.text(a) < products.text(b); });
  std::vector<std::uint32_t> rank(products.size());
  std::vector<std::string> product_members(products.size());
  for (std::uint32_t r = 0; r < by_bytes.size(); ++r) {
    rank[by_bytes[r]] = r;
    product_members[r] = ",\"product_id\":";
    append_checked(product_members[r], products.text(by_bytes[r]));
  }
  std::vector<std::string> delta_members(deltas.size());
  for (std::uint32_t d = 0; d < deltas.size(); ++d) {
    const json value = json::parse(deltas.text(d), nullptr, false);
    if (value.is_discarded()) throw Irregular{};
    delta_members[d] = "{\"delta\":";
    json_writer::Writer(delta_members[d]).value(value);
    delta_members[d] += ',';
  }
  for (auto& m : movements) m.product = rank[m.product];
  std::sort(movements.begin(), movements.end(), [](const KeptMovement& a, const KeptMovement& b) {
    return a.product != b.product ? a.product < b.product : a.rowid < b.rowid;
  });
  std::string row;
  for (const auto& m : movements) {
    const auto& [sale, of] = *m.sale;
    if (window) window->names.emplace_back(sale);
    row.clear();
    row.append(delta_members[m.delta])
        .append(of.before_product)
        .append(product_members[m.product])
        .append(of.after_product);
    row += '}';
    out.raw(row);
    text.cut();
  }
}

json_writer::Pieces stock_movements_text(sqlite::Connection& db, std::string_view store,
                                         const RowWindow* window = nullptr) {
  const Statements statements = statements_of(stock_movements_report);
  if (!local_movements_planned_so(db, statements)) {
    return report_text(db, store, stock_movements_report, nullptr, nullptr, window);
  }
  const Statements others =
      statements_of(std::vector<Part>(stock_movements_report.begin() + 1, stock_movements_report.end()));
  json_writer::Pieces text;
  const std::size_t named = window ? window->names.size() : 0;
  try {
    json_writer::Writer out(text.current());
    out.begin_array();
    write_local_sale_movements(db, store, out, text, window);
    write_rows(db, store, others, nullptr, out, text, window);
    out.end_array();
  } catch (const Irregular&) {
    if (window) window->names.resize(named);
    text = json_writer::Pieces();
    json_writer::Writer(text.current()).value(kept_rows(report_json_rows(db, store, statements.objects), window));
  }
  return text;
}

// One event of the audit log as its report takes it: by id and kind, its time when a text that is
// not empty, whether it is synced, and the sale it may name.
struct AuditEvent {
  std::string key;
  std::optional<std::string> at;
  bool synced = false;
  std::string entity;
};

AuditEvent audit_event(std::optional<std::string_view> id, std::optional<std::string_view> kind,
                       std::optional<std::string_view> at, std::optional<std::string_view> state,
                       std::optional<std::string_view> entity) {
  AuditEvent event;
  event.key.append(id.value_or("")).append(":").append(kind.value_or(""));
  if (at && !at->empty()) event.at = std::string(*at);
  event.synced = state.value_or("") == "synced";
  event.entity = std::string(entity.value_or(""));
  return event;
}

// Which events of the log a period within `window` can show: the report keeps one event of an id
// and kind (the first, unless a later one is not synced), and shows it when it is undated, or when
// it is dated in the period; every event of such an id and kind is answered, so the report keeps
// the same one. The sales dated events name go to `names`.
std::vector<bool> shown_events(const std::vector<AuditEvent>& events, const TimeWindow& window,
                               std::vector<std::string>& names) {
  std::unordered_map<std::string_view, std::size_t> key_at;  // each id and kind's place in `kept`
  key_at.reserve(events.size());
  std::vector<std::size_t> kept;  // per id and kind: the event the report keeps
  std::vector<std::size_t> key_of(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto [found, added] = key_at.try_emplace(events[i].key, kept.size());
    if (added) {
      kept.push_back(i);
    } else if (!events[i].synced) {
      kept[found->second] = i;
    }
    key_of[i] = found->second;
  }
  std::vector<bool> key_shown(kept.size());
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const AuditEvent& event = events[kept[k]];
    if (event.at && !window.holds(*event.at)) continue;
    key_shown[k] = true;
    if (event.at) names.push_back(event.entity);
  }
  std::vector<bool> out(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) out[i] = key_shown[key_of[i]];
  return out;
}

// The events of the audit log a period within `window` can show, in the log's order, from one pass
// over it: every row's text is kept (end to end in one block) until the events shown are known.
json_writer::Pieces audit_text(sqlite::Connection& db, std::string_view store, const TimeWindow& window,
                               std::vector<std::string>& names) {
  const Statements statements = statements_of(audit_report);
  const std::size_t named = names.size();
  std::vector<AuditEvent> events;
  std::string block;
  std::vector<std::size_t> ends;  // where each row's text ends in `block`
  try {
    auto rows = db.prepare(statements.columns);
    rows.bind(1, store);
    const int count = static_cast<int>(statements.keys.size());
    const auto id = static_cast<int>(column_of(statements, "id")) + 1;
    const auto kind = static_cast<int>(column_of(statements, "kind")) + 1;
    const auto at = static_cast<int>(column_of(statements, "occurred_at")) + 1;
    const auto state = static_cast<int>(column_of(statements, "state")) + 1;
    const auto entity = static_cast<int>(column_of(statements, "entity_id")) + 1;
    std::array<std::string, 5> parsed;
    while (rows.step()) {
      const auto& as_json = statements.as_json.at(static_cast<std::size_t>(rows.column_int64(0)));
      const auto of = [&](int column, std::string& kept) {
        return text_value(rows, column, as_json[static_cast<std::size_t>(column - 1)], kept);
      };
      events.push_back(audit_event(of(id, parsed[0]), of(kind, parsed[1]), of(at, parsed[2]), of(state, parsed[3]),
                                   of(entity, parsed[4])));
      json_writer::Writer out(block);
      out.begin_object();
      for (int i = 0; i < count; ++i) {
        out.key(statements.keys[static_cast<std::size_t>(i)]);
        write_column(out, rows, i + 1, as_json[static_cast<std::size_t>(i)]);
      }
      out.end_object();
      ends.push_back(block.size());
    }
  } catch (const Irregular&) {
    // The reference form gives the same events, or the refusal it always gave.
    names.resize(named);
    events.clear();
    block.clear();
    ends.clear();
    for (const auto& row : report_json_rows(db, store, statements.objects)) {
      events.push_back(audit_event(text_member(row, "id"), text_member(row, "kind"), text_member(row, "occurred_at"),
                                   text_member(row, "state"), text_member(row, "entity_id")));
      json_writer::Writer(block).value(row);
      ends.push_back(block.size());
    }
  }
  const auto shown = shown_events(events, window, names);
  json_writer::Pieces text;
  json_writer::Writer out(text.current());
  out.begin_array();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!shown[i]) continue;
    const std::size_t start = i ? ends[i - 1] : 0;
    out.raw(std::string_view(block).substr(start, ends[i] - start));
    text.cut();
  }
  out.end_array();
  return text;
}

inline constexpr sqlite::RowQuery<1, sqlite::TextOrNull> last_catalog_sync_query{
    "SELECT last_completed_at FROM catalog_state WHERE establishment_id=?1"};

// One report row: column 0 as TEXT, parsed as one whole JSON value.
json report_json_row(const sqlite::Statement& rows) {
  static constexpr std::array columns = {sqlite::ColumnKind::text};
  const auto values = sqlite::read_current_row(rows, columns);
  const auto& text = std::get<std::string>(values[0]);
  try {
    return json::parse(text);
  } catch (const json::parse_error& error) {
    throw sqlite::Error(SQLITE_MISMATCH, std::string("Conversion error from type Text at index: 0, ") + error.what());
  }
}

// Each alias id of the store with the customer it stands for, as resolve_customer_alias answers it.
text_keys::TextMap<std::string> alias_targets(sqlite::Connection& db, std::string_view store) {
  auto rows = db.prepare("SELECT alias_id,customer_id FROM customer_aliases WHERE establishment_id=?1");
  rows.bind(1, store);
  static constexpr std::array columns = {sqlite::ColumnKind::text, sqlite::ColumnKind::text_or_null};
  text_keys::TextMap<std::string> targets;
  while (rows.step()) {
    auto values = sqlite::read_current_row(rows, columns);
    auto& target = std::get<std::optional<std::string>>(values[1]);
    if (target) targets.emplace(std::get<std::string>(std::move(values[0])), std::move(*target));
  }
  return targets;
}

std::string customers_text(sqlite::Connection& db, std::string_view store) {
  std::string text;
  json_writer::Writer out(text);
  out.begin_array();
  // A customer that is an alias of another is left out; the aliases are read once, not per customer.
  const auto aliases = alias_targets(db, store);
  for (auto& customer : customer_data::list_ux_customers(db, store, customer_data::all_customers_term)) {
    const std::string id = customer.value("id", "");
    const auto alias = aliases.find(id);
    if (alias == aliases.end() || alias->second == id) out.value(customer);
  }
  out.end_array();
  return text;
}

}  // namespace

json report_json_rows(sqlite::Connection& db, std::string_view store, std::string_view query) {
  auto rows = db.prepare(query);
  const int parameters = sqlite3_bind_parameter_count(rows.handle());
  if (parameters != 1) {
    throw sqlite::Error(SQLITE_RANGE,
                        "Wrong number of parameters passed to query. Got 1, needed " + std::to_string(parameters));
  }
  rows.bind(1, store);
  json out = json::array();
  while (rows.step()) out.push_back(report_json_row(rows));
  return out;
}

std::optional<std::string> query_last_catalog_sync(sqlite::Connection& db, std::string_view store) {
  const auto row = sqlite::read_optional_row(db, last_catalog_sync_query, store);
  return row ? *row : std::nullopt;
}

ReportData collect_report_data(sqlite::Connection& db, std::string_view store) {
  ReportData data;
  // The stock of each product from the sums the connection keeps, else as the view works it out.
  if (const auto sums = report_stock::pending_stock(db, store)) {
    data.products = report_text(db, store, products_kept_report(), &*sums, &products_report);
  } else {
    data.products = report_text(db, store, products_report);
  }
  data.movements = report_text(db, store, cash_movements_report);
  data.stock_movements = stock_movements_text(db, store);
  data.audit = report_text(db, store, audit_report);
  const auto last_sync = query_last_catalog_sync(db, store);
  data.last_sync = last_sync ? json(*last_sync).dump(-1, ' ', false, json::error_handler_t::replace) : "null";
  data.customers = customers_text(db, store);
  json_writer::append_string(data.terminal, catalog::read_installation_id(db));
  data.cash = cash::cash_overview(db, store).dump(-1, ' ', false, json::error_handler_t::replace);
  return data;
}

ReportData collect_period_data(sqlite::Connection& db, std::string_view store, const TimeWindow& window,
                               std::vector<std::string>& named) {
  ReportData data;
  if (const auto sums = report_stock::pending_stock(db, store)) {
    data.products = report_text(db, store, products_kept_report(), &*sums, &products_report);
  } else {
    data.products = report_text(db, store, products_report);
  }
  const RowWindow cash_rows{window, "occurred_at", "sale_id", named};
  data.movements = report_text(db, store, cash_movements_window_report(), nullptr, &cash_movements_report, &cash_rows);
  const RowWindow stock_rows{window, "occurred_at", "id", named};
  data.stock_movements = stock_movements_text(db, store, &stock_rows);
  data.audit = audit_text(db, store, window, named);
  const auto last_sync = query_last_catalog_sync(db, store);
  data.last_sync = last_sync ? json(*last_sync).dump(-1, ' ', false, json::error_handler_t::replace) : "null";
  data.customers = customers_text(db, store);
  json_writer::append_string(data.terminal, catalog::read_installation_id(db));
  // The sessions report shows those opened in the period; the others are read for their refusals.
  const json cash = cash::cash_overview(db, store, [&](const json& session) {
    const auto opened = text_member(session, "opened_at");
    return opened && window.holds(*opened);
  });
  data.cash = cash.dump(-1, ' ', false, json::error_handler_t::replace);
  return data;
}

std::string report_object(ReportData&& data, std::string_view company, std::size_t sales_size,
                          const std::function<void(json_writer::Writer& out)>& write_sales, std::string_view store) {
  const std::string scope = "local_replica";
  std::string text;
  text.reserve(data.audit.size() + data.cash.size() + company.size() + data.customers.size() + data.last_sync.size() +
               data.movements.size() + data.products.size() + sales_size + sales_size / 8 +
               data.stock_movements.size() + store.size() + data.terminal.size() + 2 * scope.size() + 256);
  json_writer::Writer out(text);
  out.begin_object();
  out.key("audit");
  out.raw(data.audit);
  data.audit = json_writer::Pieces();
  out.key("cash");
  out.raw(data.cash);
  out.key("company");
  out.string(company);
  out.key("customers");
  out.raw(data.customers);
  out.key("last_sync");
  out.raw(data.last_sync);
  out.key("movements");
  out.raw(data.movements);
  data.movements = json_writer::Pieces();
  out.key("products");
  out.raw(data.products);
  data.products = json_writer::Pieces();
  // The copied reports' pieces go back to the system before the sales are written, rather than
  // stay the process's own beside the whole answer.
  malloc_trim(0);
  out.key("sales");
  write_sales(out);
  out.key("scope");
  out.string(scope);
  out.key("stock_movements");
  out.raw(data.stock_movements);
  data.stock_movements = json_writer::Pieces();
  out.key("store");
  out.string(store);
  out.key("terminal");
  out.raw(data.terminal);
  out.end_object();
  return text;
}

}  // namespace vexul::reports
