#include "storage/every_open_tables.h"

#include <string_view>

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
// rows themselves.
constexpr std::string_view stock_movement_indexes_sql = R"sql(
CREATE INDEX IF NOT EXISTS local_stock_movements_by_product ON local_stock_movements (establishment_id, product_id);
CREATE INDEX IF NOT EXISTS pdv_stock_movements_by_product ON pdv_stock_movements (establishment_id, product_id);
CREATE INDEX IF NOT EXISTS product_admin_movements_by_product ON product_admin_movements (establishment_id, product_id);
CREATE INDEX IF NOT EXISTS product_admin_outbox_by_product ON product_admin_outbox (establishment_id, product, state);
)sql";

// The finance book lists its ledger by day and id: without this index each read sorts every entry
// of the store, documents and all.
constexpr std::string_view finance_entry_index_sql =
    "CREATE INDEX IF NOT EXISTS finance_entries_by_day ON finance_entries (establishment_id, occurred_on, id);";

constexpr std::string_view present_sql =
    "SELECT count(*) FROM sqlite_master WHERE (type='table' AND name IN ('finance_sync_receipts',"
    "'finance_sync_state','commercial_numbers','order_cash_links','cash_membership_proofs',"
    "'cash_closing_bank_intents','cash_closing_snapshots','cash_closing_fences','cash_closing_fence_history')) OR "
    "(type='index' AND name IN ('local_stock_movements_by_product','pdv_stock_movements_by_product',"
    "'product_admin_movements_by_product','product_admin_outbox_by_product','finance_entries_by_day'))";

}  // namespace

bool all_present(sqlite::Connection& db) { return sqlite::query_int64(db, present_sql).value_or(0) == 14; }

void create_finance_sync_receipts_table(sqlite::Connection& db) { db.exec(finance_sync_receipts_sql); }
void create_commercial_numbers_table(sqlite::Connection& db) { db.exec(commercial_numbers_sql); }
void create_order_cash_links_table(sqlite::Connection& db) { db.exec(order_cash_links_sql); }
void create_cash_membership_proofs_table(sqlite::Connection& db) { db.exec(cash_membership_proofs_sql); }
void create_stock_movement_indexes(sqlite::Connection& db) { db.exec(stock_movement_indexes_sql); }
void create_finance_entry_index(sqlite::Connection& db) { db.exec(finance_entry_index_sql); }

}  // namespace vexul::every_open_tables
