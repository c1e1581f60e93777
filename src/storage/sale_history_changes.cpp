#include "storage/sale_history_changes.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexul::sale_history_changes {

namespace {

// The tables the sale history reads. Those whose rows belong to one sale note that sale, under the
// establishment and the column that names it; the others draw a new mark, after which the history
// is read again whole.
struct NotedTable {
  std::string_view table;
  std::string_view sale;  // the column naming the sale
  // A REPLACE deletes the rows a new row collides with on another unique key without telling the
  // triggers: before an insert, or an update of these columns, the colliding rows' sales are noted.
  std::string_view collides_when;  // rows of the table colliding with NEW; empty when only the own key
  std::string_view collide_columns;
};

constexpr std::array<NotedTable, 9> noted_tables = {{
    {"local_sales", "id", "id=NEW.id", "establishment_id,id"},
    {"local_sale_sync_control", "operation_id", "", ""},
    {"local_sale_items", "sale_id", "", ""},
    {"local_payments", "sale_id", "", ""},
    {"cash_movements", "sale_id",
     "establishment_id=NEW.establishment_id AND (id=NEW.id OR operation_id=NEW.operation_id)",
     "establishment_id,id,operation_id"},
    {"cash_financial_context", "sale_id", "establishment_id=NEW.establishment_id AND operation_id=NEW.operation_id",
     "establishment_id,operation_id"},
    {"commercial_numbers", "entity_id",
     "establishment_id=NEW.establishment_id AND entity_kind=NEW.entity_kind AND number=NEW.number",
     "establishment_id,entity_kind,number"},
    {"pdv_heads", "entity_id", "", ""},
    {"pdv_operations", "entity_id", "operation_id=NEW.operation_id", "establishment_id,operation_id"},
}};

// Tables not tied to one sale, and when a write to them changes what the history shows: a product
// only by its name or key (a sale's stock update leaves the history as it was), a cash operation
// only when it opens a session (the sales waiting for that opening), a pdv operation only as a
// quote conversion (which every head's state reads).
struct WholeTable {
  std::string_view table;
  std::string_view update_when;  // empty: any update
  std::string_view row_counts;   // of OLD or NEW (the row's own name substituted for ROW); empty: any row
};

constexpr std::array<WholeTable, 8> whole_tables = {{
    {"installation_identity", "", ""},
    {"terminal_bindings", "", ""},
    {"products",
     "OLD.name IS NOT NEW.name OR typeof(OLD.name) IS NOT typeof(NEW.name) OR OLD.id IS NOT NEW.id OR "
     "OLD.establishment_id IS NOT NEW.establishment_id OR OLD.internal_code IS NOT NEW.internal_code",
     ""},
    {"cash_operations", "", "ROW.action IS 'open'"},
    {"cash_sessions", "", ""},
    {"customer_aliases", "", ""},
    {"order_cash_links", "", ""},
    {"pdv_operations", "", "ROW.action IN('quote_order','quote_sale')"},
}};

constexpr std::array<std::string_view, 16> old_mark_tables = {
    "installation_identity",  "terminal_bindings", "local_sales",    "local_sale_sync_control",
    "local_sale_items",       "local_payments",    "products",       "cash_movements",
    "cash_financial_context", "cash_operations",   "cash_sessions",  "commercial_numbers",
    "customer_aliases",       "pdv_heads",         "pdv_operations", "order_cash_links"};

constexpr std::array<std::string_view, 3> writes = {"insert", "update", "delete"};

constexpr std::string_view draw_mark = "UPDATE sale_history_mark SET mark=randomblob(8);";

// Notes the sales `select` answers (establishment, sale), each once under its latest sequence. The
// upsert keeps its DO UPDATE under an outer OR IGNORE or OR REPLACE.
std::string note(std::string_view select) {
  return "INSERT INTO sale_history_changes(establishment_id,sale_id) " + std::string(select) +
         " ON CONFLICT(establishment_id,sale_id) DO UPDATE SET sequence=(SELECT max(sequence)+1 FROM "
         "sale_history_changes);";
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string trigger_name(std::string_view kind, std::string_view table, std::string_view write) {
  return "sale_history_" + std::string(kind) + "_" + std::string(table) + "_" + std::string(write);
}

// Every trigger's name with its definition.
std::vector<std::pair<std::string, std::string>> triggers() {
  std::vector<std::pair<std::string, std::string>> made;
  const auto add = [&](std::string name, std::string_view timing, std::string_view write, std::string_view table,
                       std::string_view when, const std::string& body) {
    std::string sql = "CREATE TRIGGER IF NOT EXISTS " + name + " " + std::string(timing) + " " + std::string(write) +
                      " ON " + std::string(table);
    if (!when.empty()) sql += " WHEN " + std::string(when);
    sql += " BEGIN " + body + " END;";
    made.emplace_back(std::move(name), std::move(sql));
  };
  for (const auto& t : noted_tables) {
    const std::string sale(t.sale);
    const auto of = [&](std::string_view row) {
      return "SELECT " + std::string(row) + ".establishment_id," + std::string(row) + "." + sale + " WHERE " +
             std::string(row) + "." + sale + " IS NOT NULL AND " + std::string(row) + ".establishment_id IS NOT NULL";
    };
    add(trigger_name("note", t.table, "insert"), "AFTER", "INSERT", t.table, "", note(of("NEW")));
    add(trigger_name("note", t.table, "delete"), "AFTER", "DELETE", t.table, "", note(of("OLD")));
    add(trigger_name("note", t.table, "update"), "AFTER", "UPDATE", t.table, "",
        note(of("OLD") + " AND (OLD.establishment_id IS NOT NEW.establishment_id OR OLD." + sale + " IS NOT NEW." +
             sale + ")") +
            note(of("NEW")));
    if (!t.collides_when.empty()) {
      const std::string colliding = "SELECT establishment_id," + sale + " FROM " + std::string(t.table) + " WHERE " +
                                    std::string(t.collides_when) + " AND " + sale +
                                    " IS NOT NULL AND establishment_id IS NOT NULL";
      add(trigger_name("note", t.table, "insert_collides"), "BEFORE", "INSERT", t.table, "", note(colliding));
      add(trigger_name("note", t.table, "update_collides"), "BEFORE", "UPDATE OF " + std::string(t.collide_columns),
          t.table, "", note(colliding));
    }
  }
  for (const auto& t : whole_tables) {
    const auto counts = [&](std::string_view row) { return replace_all(std::string(t.row_counts), "ROW", row); };
    const std::string mark(draw_mark);
    const std::string any_row = t.row_counts.empty() ? "" : counts("OLD") + " OR " + counts("NEW");
    std::string update_when = std::string(t.update_when);
    if (!any_row.empty()) update_when = update_when.empty() ? any_row : "(" + update_when + ") AND (" + any_row + ")";
    add(trigger_name("whole", t.table, "insert"), "AFTER", "INSERT", t.table, counts("NEW"), mark);
    add(trigger_name("whole", t.table, "update"), "AFTER", "UPDATE", t.table, update_when, mark);
    add(trigger_name("whole", t.table, "delete"), "AFTER", "DELETE", t.table, counts("OLD"), mark);
  }
  // Rows a REPLACE would delete unannounced: another product with the same code (one with the same
  // id is the row written, whose insert counts; an upsert that updates it counts by its update), a
  // session's opening, a quote conversion.
  add("sale_history_whole_products_insert_collides", "BEFORE", "INSERT", "products",
      "EXISTS(SELECT 1 FROM products WHERE establishment_id=NEW.establishment_id AND "
      "internal_code=NEW.internal_code AND id IS NOT NEW.id)",
      std::string(draw_mark));
  add("sale_history_whole_cash_operations_insert_collides", "BEFORE", "INSERT", "cash_operations",
      "EXISTS(SELECT 1 FROM cash_operations WHERE establishment_id=NEW.establishment_id AND (operation_id="
      "NEW.operation_id OR sequence=NEW.sequence) AND action IS 'open')",
      std::string(draw_mark));
  add("sale_history_whole_cash_operations_update_collides", "BEFORE",
      "UPDATE OF establishment_id,operation_id,sequence", "cash_operations",
      "EXISTS(SELECT 1 FROM cash_operations WHERE establishment_id=NEW.establishment_id AND (operation_id="
      "NEW.operation_id OR sequence=NEW.sequence) AND action IS 'open')",
      std::string(draw_mark));
  add("sale_history_whole_pdv_operations_insert_collides", "BEFORE", "INSERT", "pdv_operations",
      "EXISTS(SELECT 1 FROM pdv_operations WHERE operation_id=NEW.operation_id AND action IN('quote_order',"
      "'quote_sale'))",
      std::string(draw_mark));
  add("sale_history_whole_pdv_operations_update_collides", "BEFORE", "UPDATE OF establishment_id,operation_id",
      "pdv_operations",
      "EXISTS(SELECT 1 FROM pdv_operations WHERE operation_id=NEW.operation_id AND action IN('quote_order',"
      "'quote_sale'))",
      std::string(draw_mark));
  return made;
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& name : names) list += (list.empty() ? "'" : ",'") + name + "'";
  return list;
}

std::vector<std::string> old_trigger_names() {
  std::vector<std::string> names;
  for (const auto table : old_mark_tables) {
    for (const auto write : writes) names.push_back("sale_history_" + std::string(table) + "_" + std::string(write));
  }
  return names;
}

}  // namespace

void create(sqlite::Connection& db) {
  std::string sql =
      "CREATE INDEX IF NOT EXISTS cash_movements_by_sale ON cash_movements (establishment_id, sale_id, occurred_at, "
      "id) WHERE kind = 'sale';"
      "CREATE INDEX IF NOT EXISTS cash_financial_context_by_sale ON cash_financial_context (establishment_id, "
      "sale_id);"
      "CREATE TABLE IF NOT EXISTS sale_history_mark (mark BLOB NOT NULL);"
      "INSERT INTO sale_history_mark (mark) SELECT randomblob(8) WHERE NOT EXISTS (SELECT 1 FROM sale_history_mark);"
      // No kinds on the noted columns: a sale named by a value of another kind is noted as it is.
      "CREATE TABLE IF NOT EXISTS sale_history_changes(sequence INTEGER PRIMARY KEY,establishment_id NOT NULL,"
      "sale_id NOT NULL,UNIQUE(establishment_id,sale_id));";
  // The triggers that drew the mark at every write, which the notes replace.
  for (const auto& name : old_trigger_names()) sql += "DROP TRIGGER IF EXISTS " + name + ";";
  for (const auto& [name, definition] : triggers()) sql += definition;
  db.exec(sql);
}

bool present(sqlite::Connection& db) {
  std::vector<std::string> names;
  for (auto& [name, definition] : triggers()) names.push_back(name);
  const std::string sql =
      "SELECT (SELECT count(*) FROM sqlite_master WHERE (type='table' AND name IN('sale_history_mark',"
      "'sale_history_changes')) OR (type='index' AND name IN('cash_movements_by_sale','cash_financial_context_by_"
      "sale')) OR (type='trigger' AND name IN(" +
      quoted_list(names) + ")))=" + std::to_string(names.size() + 4) +
      " AND NOT EXISTS(SELECT 1 FROM sqlite_master WHERE type='trigger' AND name IN(" +
      quoted_list(old_trigger_names()) + "))";
  return sqlite::query_int64(db, sql).value_or(0) == 1;
}

}  // namespace vexul::sale_history_changes
