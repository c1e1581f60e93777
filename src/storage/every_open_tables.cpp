#include "storage/every_open_tables.h"

#include "storage/sale_history_changes.h"

#include <string>
#include <string_view>
#include <vector>

namespace vexul::every_open_tables {

namespace {

constexpr std::string_view finance_sync_receipts_sql = R"sql(
CREATE TABLE IF NOT EXISTS finance_sync_receipts (
  establishment_id TEXT NOT NULL,
  operation TEXT NOT NULL,
  sequence INTEGER NOT NULL,
  receipt TEXT NOT NULL CHECK (json_valid(receipt)),
  PRIMARY KEY (establishment_id, operation),
  UNIQUE (establishment_id, sequence)
);
CREATE TABLE IF NOT EXISTS finance_sync_state (
  establishment_id TEXT PRIMARY KEY,
  cursor INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 0,
  last_error TEXT
);
)sql";

constexpr std::string_view commercial_numbers_sql =
    "-- Rebuildable projection. UUIDs, operational data and user_version remain unchanged.\n"
    R"sql(CREATE TABLE IF NOT EXISTS commercial_numbers (
  establishment_id TEXT NOT NULL,
  entity_kind TEXT NOT NULL CHECK (entity_kind IN ('sale', 'order')),
  entity_id TEXT NOT NULL,
  number INTEGER NOT NULL CHECK (number > 0),
  PRIMARY KEY (establishment_id, entity_kind, entity_id),
  UNIQUE (establishment_id, entity_kind, number)
);
)sql";

constexpr std::string_view order_cash_links_sql = R"sql(
CREATE TABLE IF NOT EXISTS order_cash_links (
  establishment_id TEXT NOT NULL,
  order_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  PRIMARY KEY (establishment_id, order_id),
  FOREIGN KEY (establishment_id, session_id) REFERENCES cash_sessions (establishment_id, id)
);
)sql";

constexpr std::string_view cash_membership_proofs_sql = R"sql(
CREATE TABLE IF NOT EXISTS cash_membership_proofs (
  establishment_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  terminal_id TEXT NOT NULL,
  revision INTEGER NOT NULL CHECK (revision > 0),
  PRIMARY KEY (establishment_id, session_id, terminal_id)
);
CREATE TABLE IF NOT EXISTS cash_closing_bank_intents (
  establishment_id TEXT NOT NULL,
  request_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  operator_id TEXT NOT NULL,
  document TEXT NOT NULL,
  applied INTEGER NOT NULL DEFAULT 0 CHECK (applied IN (0, 1)),
  PRIMARY KEY (establishment_id, request_id)
);
CREATE TABLE IF NOT EXISTS cash_closing_snapshots (
  establishment_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  response TEXT NOT NULL,
  PRIMARY KEY (establishment_id, session_id)
);
CREATE TABLE IF NOT EXISTS cash_closing_fences (
  establishment_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  request_id TEXT NOT NULL,
  revision INTEGER NOT NULL CHECK (revision > 0),
  epoch INTEGER NOT NULL CHECK (epoch > 0),
  state TEXT NOT NULL CHECK (state IN ('frozen', 'aborted', 'closed')),
  PRIMARY KEY (establishment_id, session_id)
);
CREATE TABLE IF NOT EXISTS cash_closing_fence_history (
  establishment_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  request_id TEXT NOT NULL,
  revision INTEGER NOT NULL,
  epoch INTEGER NOT NULL,
  state TEXT NOT NULL,
  PRIMARY KEY (establishment_id, session_id, epoch)
);
)sql";

// One product's stock reads each movement table by product, and its edits' states are read by
// product: without these a product save walks every unconfirmed movement and every edit (with its
// documents) of the store. The edits' index holds the state so that those reads never touch the
// rows themselves. A product's receipts are read by product too, all its own in a few pages of an
// index that holds what the stock sum reads of them, rather than each found by its operation's
// random id anywhere in the table.
constexpr std::string_view stock_movement_indexes_sql = R"sql(
CREATE INDEX IF NOT EXISTS local_stock_movements_by_product ON local_stock_movements (establishment_id, product_id);
CREATE INDEX IF NOT EXISTS pdv_stock_movements_by_product ON pdv_stock_movements (establishment_id, product_id);
CREATE INDEX IF NOT EXISTS product_admin_movements_by_product ON product_admin_movements (establishment_id, product_id);
CREATE INDEX IF NOT EXISTS product_admin_outbox_by_product ON product_admin_outbox (establishment_id, product, state);
CREATE INDEX IF NOT EXISTS local_stock_receipts_by_product
  ON local_stock_receipts (establishment_id, product_id, operation_id, applied_version, delta_milliunits);
)sql";

// The finance book lists its ledger by day and id: without this index each read sorts every entry
// of the store, documents and all.
constexpr std::string_view finance_entry_index_sql =
    "CREATE INDEX IF NOT EXISTS finance_entries_by_day ON finance_entries (establishment_id, occurred_on, id);";

// Two reads of each sale's commit that would grow with the day: the quote conversions among the
// store's unsynced operations get an index of their own, which a sale never enters; and the open
// session's drawer, kept per connection and brought up to date by the movements added since
// (cash/drawer_summary.cpp), is valid while no movement was rewritten or removed, which these
// triggers count whoever writes, and while the last movement it read keeps the random stamp its
// insert gave it. A REPLACE removes the row it collides with unannounced to
// triggers, so an insert that collides with a movement counts too. The commit's test of a cash
// held in review finds the sessions in review and the cash operations in error or conflict
// through partial indexes of their own, not among every session and operation of the history.
constexpr std::string_view sale_commit_reads_sql = R"sql(
CREATE INDEX IF NOT EXISTS pdv_quote_conversion_queue
  ON pdv_operations (establishment_id, state, entity_kind, entity_id, expected_revision)
  WHERE action IN ('quote_order', 'quote_sale');
CREATE INDEX IF NOT EXISTS cash_sessions_in_review ON cash_sessions (establishment_id) WHERE status = 'review';
CREATE INDEX IF NOT EXISTS cash_operations_held
  ON cash_operations (establishment_id) WHERE state IN ('error', 'conflict');
CREATE TABLE IF NOT EXISTS cash_movement_rewrites (rewritten INTEGER NOT NULL);
INSERT INTO cash_movement_rewrites (rewritten) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM cash_movement_rewrites);
CREATE TABLE IF NOT EXISTS cash_movement_stamps (movement INTEGER PRIMARY KEY, stamp BLOB NOT NULL);
CREATE TRIGGER IF NOT EXISTS cash_movement_stamped AFTER INSERT ON cash_movements
BEGIN
  DELETE FROM cash_movement_stamps WHERE movement = NEW.rowid;
  INSERT INTO cash_movement_stamps (movement, stamp) VALUES (NEW.rowid, randomblob(8));
END;
CREATE TRIGGER IF NOT EXISTS cash_movement_rewritten AFTER UPDATE ON cash_movements
BEGIN UPDATE cash_movement_rewrites SET rewritten = rewritten + 1; END;
CREATE TRIGGER IF NOT EXISTS cash_movement_removed AFTER DELETE ON cash_movements
BEGIN UPDATE cash_movement_rewrites SET rewritten = rewritten + 1; END;
CREATE TRIGGER IF NOT EXISTS cash_movement_replaced BEFORE INSERT ON cash_movements
WHEN EXISTS (SELECT 1 FROM cash_movements WHERE establishment_id = NEW.establishment_id AND id = NEW.id)
  OR EXISTS (SELECT 1 FROM cash_movements WHERE establishment_id = NEW.establishment_id AND operation_id = NEW.operation_id)
BEGIN UPDATE cash_movement_rewrites SET rewritten = rewritten + 1; END;
)sql";

// The card totals of a cash session are read over every settlement of the store, since one the
// list cannot read fails them all; a connection keeps them (cash/card_settlements.cpp) while this
// mark stands. Every write to the settlements or to their outbox, by any client, draws a new random
// mark, so a write undone (by a rollback or a savepoint's) brings back the mark its data had.
#define VEXUL_MARKED(trigger, write, table)                            \
  "CREATE TRIGGER IF NOT EXISTS " trigger " AFTER " write " ON " table \
  " BEGIN UPDATE card_settlement_mark SET mark = randomblob(8); END;"
#define VEXUL_MARKED_ALL(prefix, table)                  \
  VEXUL_MARKED(prefix "_marked_insert", "INSERT", table) \
  VEXUL_MARKED(prefix "_marked_update", "UPDATE", table) VEXUL_MARKED(prefix "_marked_delete", "DELETE", table)
constexpr std::string_view card_settlement_mark_sql =
    "CREATE TABLE IF NOT EXISTS card_settlement_mark (mark BLOB NOT NULL);"
    "INSERT INTO card_settlement_mark (mark) SELECT randomblob(8) WHERE NOT EXISTS (SELECT 1 FROM "
    "card_settlement_mark);" VEXUL_MARKED_ALL("card_settlement", "card_settlements")
        VEXUL_MARKED_ALL("card_closing", "card_closing_settlements")
            VEXUL_MARKED_ALL("card_outbox", "card_settlement_outbox");
#undef VEXUL_MARKED_ALL
#undef VEXUL_MARKED

// Every write of what the product search compares (a product's texts, status and confirmed details,
// its admin document) or of what the sale screen's row reads of the product (its unit, price, stock
// figure and stock control; a change of storage class counts, as the row's reader refuses one)
// notes the product again under a higher sequence, in plain SQL so that a write
// by any client is noted: a connection's search index then reads again only the products noted
// after the sequence it last saw. A product is noted once, under its latest sequence: a new one
// takes the next rowid, one noted again the highest sequence plus one; no row is ever removed, so
// no sequence is given twice. (The upsert keeps its DO UPDATE under an outer OR IGNORE or OR
// REPLACE, whose conflict handling would replace a plain insert's in a trigger.) A REPLACE
// deletes the row it collides with unannounced to triggers, so the row an insert or an update would
// collide with on a unique key other than the product's own is noted before it. The origin's token
// tells this file from another put in its place.
#define VEXUL_NOTE_AGAIN                                                                           \
  " ON CONFLICT(establishment_id,product_id) DO UPDATE SET sequence=(SELECT max(sequence)+1 FROM " \
  "product_search_changes);"
#define VEXUL_NOTE(store, product) \
  "INSERT INTO product_search_changes(establishment_id,product_id) VALUES(" store "," product ")" VEXUL_NOTE_AGAIN
#define VEXUL_NOTE_MOVED                                                                                      \
  "INSERT INTO product_search_changes(establishment_id,product_id) SELECT OLD.establishment_id,OLD.id WHERE " \
  "OLD.establishment_id IS NOT NEW.establishment_id OR OLD.id IS NOT NEW.id" VEXUL_NOTE_AGAIN
#define VEXUL_NOTE_COLLIDING(table, collides)                                                              \
  "INSERT INTO product_search_changes(establishment_id,product_id) SELECT establishment_id,id FROM " table \
  " WHERE " collides VEXUL_NOTE_AGAIN
#define VEXUL_SAME_CODE "establishment_id=NEW.establishment_id AND internal_code=NEW.internal_code AND id IS NOT NEW.id"
#define VEXUL_SKU(row) "upper(trim(json_extract(" row ".document,'$.external_sku')))"
#define VEXUL_SAME_SKU                                                                                  \
  "establishment_id=NEW.establishment_id AND id IS NOT NEW.id AND coalesce(trim(json_extract(document," \
  "'$.external_sku')),'')<>'' AND " VEXUL_SKU("product_admin_cache") "=" VEXUL_SKU("NEW")
constexpr std::string_view product_search_changes_sql =
    "CREATE TABLE IF NOT EXISTS product_search_changes(sequence INTEGER PRIMARY KEY,"
    "establishment_id TEXT NOT NULL,product_id TEXT NOT NULL,UNIQUE(establishment_id,product_id));"
    "CREATE TABLE IF NOT EXISTS product_search_origin(token TEXT NOT NULL);"
    "INSERT INTO product_search_origin(token) SELECT lower(hex(randomblob(16))) WHERE NOT EXISTS(SELECT 1 FROM "
    "product_search_origin);"
    "CREATE TRIGGER IF NOT EXISTS product_search_insert AFTER INSERT ON products BEGIN " VEXUL_NOTE(
        "NEW.establishment_id", "NEW.id") " END;"
    "CREATE TRIGGER IF NOT EXISTS product_search_update AFTER UPDATE OF establishment_id,id,name,internal_code,"
    "storage_location,barcode,supplier_code,status,catalog_details_valid ON products WHEN OLD.establishment_id IS "
    "NOT NEW.establishment_id OR OLD.id IS NOT NEW.id OR OLD.name IS NOT NEW.name OR OLD.internal_code IS NOT "
    "NEW.internal_code OR OLD.storage_location IS NOT NEW.storage_location OR OLD.barcode IS NOT NEW.barcode OR "
    "OLD.supplier_code IS NOT NEW.supplier_code OR OLD.status IS NOT NEW.status OR OLD.catalog_details_valid IS NOT "
    "NEW.catalog_details_valid BEGIN " VEXUL_NOTE_MOVED VEXUL_NOTE("NEW.establishment_id",
                                                                             "NEW.id") " END;"
    "CREATE TRIGGER IF NOT EXISTS product_search_row_update AFTER UPDATE OF unit,price_cents,stock_milliunits,"
    "no_stock_control ON products WHEN OLD.unit IS NOT NEW.unit OR typeof(OLD.unit) IS NOT typeof(NEW.unit) OR "
    "OLD.price_cents IS NOT NEW.price_cents OR typeof(OLD.price_cents) IS NOT typeof(NEW.price_cents) OR "
    "OLD.stock_milliunits IS NOT NEW.stock_milliunits OR typeof(OLD.stock_milliunits) IS NOT "
    "typeof(NEW.stock_milliunits) OR OLD.no_stock_control IS NOT NEW.no_stock_control OR "
    "typeof(OLD.no_stock_control) IS NOT typeof(NEW.no_stock_control) BEGIN " VEXUL_NOTE("NEW.establishment_id",
                                                                                         "NEW.id") " END;"
    "CREATE TRIGGER IF NOT EXISTS product_search_delete AFTER DELETE ON products BEGIN " VEXUL_NOTE(
        "OLD.establishment_id", "OLD.id") " END;"
    "CREATE TRIGGER IF NOT EXISTS product_search_insert_collides BEFORE INSERT ON products WHEN EXISTS(SELECT 1 FROM "
    "products WHERE " VEXUL_SAME_CODE ") BEGIN " VEXUL_NOTE_COLLIDING("products", VEXUL_SAME_CODE) " END;"
    "CREATE TRIGGER IF NOT EXISTS product_search_update_collides BEFORE UPDATE OF establishment_id,id,internal_code "
    "ON products WHEN EXISTS(SELECT 1 FROM products WHERE " VEXUL_SAME_CODE ") BEGIN " VEXUL_NOTE_COLLIDING(
        "products", VEXUL_SAME_CODE) " END;"
    "CREATE TRIGGER IF NOT EXISTS product_search_admin_insert AFTER INSERT ON product_admin_cache BEGIN " VEXUL_NOTE(
        "NEW.establishment_id", "NEW.id") " END;"
    "CREATE TRIGGER IF NOT EXISTS product_search_admin_update AFTER UPDATE OF establishment_id,id,document ON "
    "product_admin_cache WHEN OLD.establishment_id IS NOT NEW.establishment_id OR OLD.id IS NOT NEW.id OR "
    "OLD.document IS NOT NEW.document BEGIN " VEXUL_NOTE_MOVED VEXUL_NOTE(
        "NEW.establishment_id", "NEW.id") " END;"
    "CREATE TRIGGER IF NOT EXISTS product_search_admin_delete AFTER DELETE ON product_admin_cache BEGIN " VEXUL_NOTE(
        "OLD.establishment_id", "OLD.id") " END;"
    "CREATE TRIGGER IF NOT EXISTS product_search_admin_insert_collides BEFORE INSERT ON product_admin_cache WHEN "
    "EXISTS(SELECT 1 FROM product_admin_cache WHERE " VEXUL_SAME_SKU ") BEGIN " VEXUL_NOTE_COLLIDING(
        "product_admin_cache", VEXUL_SAME_SKU) " END;"
    "CREATE TRIGGER IF NOT EXISTS product_search_admin_update_collides BEFORE UPDATE OF establishment_id,id,document "
    "ON product_admin_cache WHEN EXISTS(SELECT 1 FROM product_admin_cache WHERE " VEXUL_SAME_SKU
    ") BEGIN " VEXUL_NOTE_COLLIDING("product_admin_cache", VEXUL_SAME_SKU) " END;";
#undef VEXUL_NOTE_AGAIN
#undef VEXUL_NOTE
#undef VEXUL_NOTE_MOVED
#undef VEXUL_NOTE_COLLIDING
#undef VEXUL_SAME_CODE
#undef VEXUL_SKU
#undef VEXUL_SAME_SKU

// The stock figures the reports list are each product's confirmed stock plus its movements not yet
// proven included in it (the `operational_stock` view), a sum over the whole history of the
// product. A connection keeps those sums (catalog/stock_figures.cpp) by operation and works out
// again only what was noted here since it last read: every write of what a sum reads notes, in
// plain SQL, the product and the operation whose movements it may have changed (the movements,
// the states of the operations they belong to, the receipts), or the product alone for a write of
// the product itself (its version decides which receipts count), so that a write by any client is
// noted and a write undone takes its notes with it. A REPLACE removes the row it collides with
// unannounced to triggers: an operation colliding on its id alone (in another establishment)
// notes that operation's movements first. The notes are a log under a rising sequence, of which
// the last 100,000 are kept; a connection that last read before the oldest kept reads every
// product again.
#define VEXUL_STOCK_NOTE(store, product, operation)                                                                  \
  "INSERT INTO stock_figure_notes(establishment_id,product_id,operation_id) VALUES(" store "," product "," operation \
  ");"
#define VEXUL_STOCK_NOTE_ROWS(select) \
  "INSERT INTO stock_figure_notes(establishment_id,product_id,operation_id) " select ";"
#define VEXUL_STOCK_MOVEMENTS(name, table, operation) \
  "CREATE TRIGGER IF NOT EXISTS " name "_insert AFTER INSERT ON " table " BEGIN " VEXUL_STOCK_NOTE(            \
      "NEW.establishment_id", "NEW.product_id", "NEW." operation) " END;"                                        \
  "CREATE TRIGGER IF NOT EXISTS " name "_update AFTER UPDATE ON " table " BEGIN " VEXUL_STOCK_NOTE(            \
      "OLD.establishment_id", "OLD.product_id", "OLD." operation)                                                \
      VEXUL_STOCK_NOTE("NEW.establishment_id", "NEW.product_id", "NEW." operation) " END;"                       \
  "CREATE TRIGGER IF NOT EXISTS " name "_delete AFTER DELETE ON " table " BEGIN " VEXUL_STOCK_NOTE(            \
      "OLD.establishment_id", "OLD.product_id", "OLD." operation) " END;"
#define VEXUL_PDV_PRODUCTS(row)                                                                          \
  "SELECT establishment_id,product_id,operation_id FROM pdv_stock_movements WHERE establishment_id=" row \
  ".establishment_id "                                                                                   \
  "AND operation_id=" row ".operation_id"
#define VEXUL_ADMIN_PRODUCTS(row)                                                                            \
  "SELECT establishment_id,product_id,operation_id FROM product_admin_movements WHERE establishment_id=" row \
  ".establishment_id "                                                                                       \
  "AND operation_id=" row ".operation"
constexpr std::string_view stock_figure_notes_sql =
    "CREATE TABLE IF NOT EXISTS stock_figure_notes(sequence INTEGER PRIMARY KEY,"
    "establishment_id TEXT NOT NULL,product_id TEXT NOT NULL,operation_id TEXT);"
    "CREATE TRIGGER IF NOT EXISTS stock_figure_notes_kept AFTER INSERT ON stock_figure_notes BEGIN DELETE FROM "
    "stock_figure_notes WHERE sequence<=NEW.sequence-100000; END;"
    "CREATE TABLE IF NOT EXISTS stock_figure_origin(token TEXT NOT NULL);"
    "INSERT INTO stock_figure_origin(token) SELECT lower(hex(randomblob(16))) WHERE NOT EXISTS(SELECT 1 FROM "
    "stock_figure_origin);" VEXUL_STOCK_MOVEMENTS("stock_figure_local", "local_stock_movements", "sale_id")
        VEXUL_STOCK_MOVEMENTS("stock_figure_pdv", "pdv_stock_movements", "operation_id")
            VEXUL_STOCK_MOVEMENTS("stock_figure_admin", "product_admin_movements", "operation_id")
                VEXUL_STOCK_MOVEMENTS("stock_figure_receipt", "local_stock_receipts", "operation_id")
    "CREATE TRIGGER IF NOT EXISTS stock_figure_product_insert AFTER INSERT ON products BEGIN " VEXUL_STOCK_NOTE(
        "NEW.establishment_id", "NEW.id", "NULL") " END;"
    "CREATE TRIGGER IF NOT EXISTS stock_figure_product_update AFTER UPDATE OF establishment_id,id,version ON "
    "products BEGIN " VEXUL_STOCK_NOTE("OLD.establishment_id", "OLD.id", "NULL") VEXUL_STOCK_NOTE(
        "NEW.establishment_id", "NEW.id", "NULL") " END;"
    "CREATE TRIGGER IF NOT EXISTS stock_figure_product_delete AFTER DELETE ON products BEGIN " VEXUL_STOCK_NOTE(
        "OLD.establishment_id", "OLD.id", "NULL") " END;"
    "CREATE TRIGGER IF NOT EXISTS stock_figure_operation_insert AFTER INSERT ON pdv_operations BEGIN "
    VEXUL_STOCK_NOTE_ROWS(VEXUL_PDV_PRODUCTS("NEW")) " END;"
    "CREATE TRIGGER IF NOT EXISTS stock_figure_operation_update AFTER UPDATE OF establishment_id,operation_id,state "
    "ON pdv_operations BEGIN " VEXUL_STOCK_NOTE_ROWS(VEXUL_PDV_PRODUCTS("OLD"))
        VEXUL_STOCK_NOTE_ROWS(VEXUL_PDV_PRODUCTS("NEW")) " END;"
    "CREATE TRIGGER IF NOT EXISTS stock_figure_operation_delete AFTER DELETE ON pdv_operations BEGIN "
    VEXUL_STOCK_NOTE_ROWS(VEXUL_PDV_PRODUCTS("OLD")) " END;"
    "CREATE TRIGGER IF NOT EXISTS stock_figure_operation_collides BEFORE INSERT ON pdv_operations WHEN EXISTS(SELECT "
    "1 FROM pdv_operations WHERE operation_id=NEW.operation_id) BEGIN " VEXUL_STOCK_NOTE_ROWS(
        "SELECT m.establishment_id,m.product_id,m.operation_id FROM pdv_operations o JOIN pdv_stock_movements m ON "
        "m.establishment_id=o.establishment_id AND m.operation_id=o.operation_id WHERE "
        "o.operation_id=NEW.operation_id") " END;"
    "CREATE TRIGGER IF NOT EXISTS stock_figure_operation_update_collides BEFORE UPDATE OF operation_id ON "
    "pdv_operations WHEN EXISTS(SELECT 1 FROM pdv_operations WHERE operation_id=NEW.operation_id) BEGIN "
    VEXUL_STOCK_NOTE_ROWS(
        "SELECT m.establishment_id,m.product_id,m.operation_id FROM pdv_operations o JOIN pdv_stock_movements m ON "
        "m.establishment_id=o.establishment_id AND m.operation_id=o.operation_id WHERE "
        "o.operation_id=NEW.operation_id") " END;"
    "CREATE TRIGGER IF NOT EXISTS stock_figure_edit_insert AFTER INSERT ON product_admin_outbox BEGIN "
    VEXUL_STOCK_NOTE_ROWS(VEXUL_ADMIN_PRODUCTS("NEW")) " END;"
    "CREATE TRIGGER IF NOT EXISTS stock_figure_edit_update AFTER UPDATE OF establishment_id,operation,state ON "
    "product_admin_outbox BEGIN " VEXUL_STOCK_NOTE_ROWS(VEXUL_ADMIN_PRODUCTS("OLD"))
        VEXUL_STOCK_NOTE_ROWS(VEXUL_ADMIN_PRODUCTS("NEW")) " END;"
    "CREATE TRIGGER IF NOT EXISTS stock_figure_edit_delete AFTER DELETE ON product_admin_outbox BEGIN "
    VEXUL_STOCK_NOTE_ROWS(VEXUL_ADMIN_PRODUCTS("OLD")) " END;"
    "CREATE TRIGGER IF NOT EXISTS stock_figure_edit_collides BEFORE INSERT ON product_admin_outbox WHEN EXISTS(SELECT "
    "1 FROM product_admin_outbox WHERE operation=NEW.operation OR sequence=NEW.sequence) BEGIN "
    VEXUL_STOCK_NOTE_ROWS(
        "SELECT m.establishment_id,m.product_id,m.operation_id FROM product_admin_outbox o JOIN "
        "product_admin_movements m ON m.establishment_id=o.establishment_id AND m.operation_id=o.operation WHERE "
        "o.operation=NEW.operation OR o.sequence=NEW.sequence") " END;"
    "CREATE TRIGGER IF NOT EXISTS stock_figure_edit_update_collides BEFORE UPDATE OF sequence,operation ON "
    "product_admin_outbox WHEN EXISTS(SELECT 1 FROM product_admin_outbox WHERE (operation=NEW.operation OR "
    "sequence=NEW.sequence) AND sequence IS NOT OLD.sequence) BEGIN " VEXUL_STOCK_NOTE_ROWS(
        "SELECT m.establishment_id,m.product_id,m.operation_id FROM product_admin_outbox o JOIN "
        "product_admin_movements m ON m.establishment_id=o.establishment_id AND m.operation_id=o.operation WHERE "
        "(o.operation=NEW.operation OR o.sequence=NEW.sequence) AND o.sequence IS NOT OLD.sequence") " END;";
#undef VEXUL_STOCK_NOTE
#undef VEXUL_STOCK_NOTE_ROWS
#undef VEXUL_STOCK_MOVEMENTS
#undef VEXUL_PDV_PRODUCTS
#undef VEXUL_ADMIN_PRODUCTS
// The sale heads by their time, for the reads of one day's sales (the home screen's summary): a
// document that is not JSON is left out of it rather than refused, as it was stored before. The
// local sales by their cash session, for the open session's list, which would otherwise read
// every local sale of the store.
constexpr std::string_view sale_head_time_index_sql =
    "CREATE INDEX IF NOT EXISTS pdv_sale_heads_by_time ON pdv_heads (establishment_id, (CASE WHEN "
    "json_valid(document) THEN json_extract(document,'$.occurred_at') END)) WHERE entity_kind='sale';"
    "CREATE INDEX IF NOT EXISTS local_sales_by_cash_session ON local_sales (establishment_id, cash_session_id);";

// The triggers of the earlier definitions, which noted the products alone in stock_figure_changes:
// made again on open over the log, and that table dropped.
constexpr std::string_view stale_stock_notes_sql =
    "SELECT name FROM sqlite_master WHERE type='trigger' AND name LIKE 'stock\\_figure\\_%' ESCAPE '\\' AND "
    "instr(sql,'stock_figure_changes')>0";

constexpr std::string_view present_sql =
    "SELECT count(*) FROM sqlite_master WHERE (type='table' AND name IN ('finance_sync_receipts',"
    "'finance_sync_state','commercial_numbers','order_cash_links','cash_membership_proofs',"
    "'cash_closing_bank_intents','cash_closing_snapshots','cash_closing_fences','cash_closing_fence_history')) OR "
    "(type='index' AND name IN ('local_stock_movements_by_product','pdv_stock_movements_by_product',"
    "'product_admin_movements_by_product','product_admin_outbox_by_product','local_stock_receipts_by_product','finance_"
    "entries_by_day')) OR "
    "(type='table' AND name IN('product_search_changes','product_search_origin')) OR (type='trigger' AND name IN("
    "'product_search_insert','product_search_update','product_search_row_update','product_search_delete',"
    "'product_search_insert_collides','product_search_update_collides','product_search_admin_insert',"
    "'product_search_admin_update','product_search_admin_delete','product_search_admin_insert_collides',"
    "'product_search_admin_update_collides',"
    "'cash_movement_stamped','cash_movement_rewritten','cash_movement_removed','cash_movement_replaced')) OR "
    "(type='index' AND name IN('pdv_quote_conversion_queue','pdv_sale_heads_by_time','local_sales_by_cash_session',"
    "'cash_sessions_in_review','cash_operations_held')) OR (type='table' AND name "
    "IN('cash_movement_rewrites',"
    "'cash_movement_stamps','card_settlement_mark')) OR (type='trigger' AND name IN('card_settlement_marked_insert',"
    "'card_settlement_marked_update','card_settlement_marked_delete','card_closing_marked_insert',"
    "'card_closing_marked_update','card_closing_marked_delete','card_outbox_marked_insert',"
    "'card_outbox_marked_update','card_outbox_marked_delete')) OR (type='table' AND name IN('stock_figure_notes',"
    "'stock_figure_origin')) OR (type='trigger' AND name "
    "IN('stock_figure_notes_kept','stock_figure_local_insert','stock_figure_local_update',"
    "'stock_figure_local_delete','stock_figure_pdv_insert','stock_figure_pdv_update','stock_figure_pdv_delete',"
    "'stock_figure_admin_insert','stock_figure_admin_update','stock_figure_admin_delete',"
    "'stock_figure_receipt_insert','stock_figure_receipt_update','stock_figure_receipt_delete',"
    "'stock_figure_product_insert','stock_figure_product_update','stock_figure_product_delete',"
    "'stock_figure_operation_insert','stock_figure_operation_update','stock_figure_operation_delete',"
    "'stock_figure_operation_collides','stock_figure_operation_update_collides','stock_figure_edit_insert',"
    "'stock_figure_edit_update','stock_figure_edit_delete','stock_figure_edit_collides',"
    "'stock_figure_edit_update_collides'))";

}  // namespace

bool all_present(sqlite::Connection& db) {
  return sqlite::query_int64(db, present_sql).value_or(0) == 77 && !db.prepare(stale_stock_notes_sql).step() &&
         sale_history_changes::present(db);
}

void create_finance_sync_receipts_table(sqlite::Connection& db) { db.exec(finance_sync_receipts_sql); }
void create_commercial_numbers_table(sqlite::Connection& db) { db.exec(commercial_numbers_sql); }
void create_order_cash_links_table(sqlite::Connection& db) { db.exec(order_cash_links_sql); }
void create_cash_membership_proofs_table(sqlite::Connection& db) { db.exec(cash_membership_proofs_sql); }
void create_stock_movement_indexes(sqlite::Connection& db) { db.exec(stock_movement_indexes_sql); }
void create_finance_entry_index(sqlite::Connection& db) { db.exec(finance_entry_index_sql); }
void create_product_search_changes(sqlite::Connection& db) { db.exec(product_search_changes_sql); }
void create_sale_commit_reads(sqlite::Connection& db) { db.exec(sale_commit_reads_sql); }
void create_card_settlement_mark(sqlite::Connection& db) { db.exec(card_settlement_mark_sql); }
void create_stock_figure_notes(sqlite::Connection& db) {
  std::vector<std::string> stale;
  for (auto rows = db.prepare(stale_stock_notes_sql); rows.step();) stale.push_back(rows.column_text(0));
  for (const auto& name : stale) db.exec("DROP TRIGGER \"" + name + "\"");
  db.exec("DROP TABLE IF EXISTS stock_figure_changes");
  db.exec(stock_figure_notes_sql);
}
void create_sale_head_time_index(sqlite::Connection& db) { db.exec(sale_head_time_index_sql); }
void create_sale_history_mark(sqlite::Connection& db) { sale_history_changes::create(db); }

}  // namespace vexul::every_open_tables
