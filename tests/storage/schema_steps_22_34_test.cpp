// Schema steps 22 to 34: files stored at versions 21 to 33 migrate to 34 keeping every row; the
// two forms of the bank view and the superseded-proposal view give the confirmations and lists
// their definitions say; every value of each CHECK list is accepted and one outside it refused;
// the card ledgers cannot be changed; the one-per keys hold.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "storage/local_store.h"
#include "storage/schema_steps.h"
#include "storage_fixture.h"
#include "support/sqlite.h"

namespace vexul {
namespace {

using storage_testing::make_file_at_version;
using storage_testing::schema_dump;

// The store, its binding and a closed cash session: the parents most rows below need.
constexpr std::string_view parents = R"sql(
INSERT INTO terminal_bindings (establishment_id, terminal_id, name) VALUES ('E', 'T', 'Loja');
INSERT INTO cash_sessions (establishment_id, id, terminal_id, status, revision, document)
  VALUES ('E', 'C', 'T', 'closed', 1, '{}');
)sql";

// One row in every table of steps 22 to 34 that exists at `version`, plus a local sale (step 8),
// so that a migration from that version has something of each kind to carry over.
void seed(sqlite::Connection& db, int version) {
  // Stored without a version guard because the lowest version seeded is 21 and both tables exist
  // by then. The binding goes first, as the parent of store 'E' for the rows that follow.
  db.exec("INSERT INTO terminal_bindings (establishment_id, terminal_id, name) VALUES ('E', 'T', 'Loja')");
  db.exec(
      "INSERT INTO local_sales (establishment_id, id, terminal_id, operator_id, total_cents) "
      "VALUES ('E', 'S1', 'T', 'O', 1000)");
  // The guards are cumulative: a file at version 27 runs every block up to the one for 27, so
  // later blocks can refer to session 'C' or sale 'S1' from earlier ones. Many inserts have no
  // column list and so depend on the exact columns of their table at every version from the guard
  // up to 33.
  if (version >= 22) {
    // The two movements are chosen for the bank view after migration. M1 belongs to operation S1,
    // a local sale that has not synced and has no cash operation, so it is unconfirmed. M2 belongs
    // to A1, whose cash operation is synced, so it is confirmed. The final UPDATE fills the
    // session column of the sale, which gives the migration a non-null value to preserve.
    db.exec(R"sql(
      INSERT INTO cash_configuration VALUES ('E', 'T', 3, '{"limit":1}');
      INSERT INTO cash_sessions (establishment_id, id, terminal_id, status, revision, document)
        VALUES ('E', 'C', 'T', 'open', 1, '{}');
      INSERT INTO cash_movements (establishment_id, id, session_id, operation_id, terminal_id, operator_id,
                                  kind, occurred_at, description, components, sale_id)
        VALUES ('E', 'M1', 'C', 'S1', 'T', 'O', 'sale', '2026-01-01T10:00:00.000Z', 'Venda', '[]', 'S1'),
               ('E', 'M2', 'C', 'A1', 'T', 'O', 'order_advance', '2026-01-01T11:00:00.000Z', 'Sinal', '[]', NULL);
      INSERT INTO cash_operations (establishment_id, operation_id, session_id, action, event, state, sequence)
        VALUES ('E', 'A1', 'C', 'advance', '{}', 'synced', 1);
      INSERT INTO cash_financial_context VALUES ('E', 'S1', 'C', 'S1', '{}');
      INSERT INTO cash_sync_metadata (establishment_id) VALUES ('E');
      UPDATE local_sales SET cash_session_id = 'C' WHERE id = 'S1';
    )sql");
  }
  if (version >= 23) db.exec("INSERT INTO customer_aliases VALUES ('E', 'K2', 'K1', '11999990000', 'OPA')");
  // The record 'U1' has to be stored before the outbox row that names it, since a change to a
  // missing record is refused by a foreign key.
  if (version >= 24) {
    db.exec(R"sql(
      INSERT INTO operational_records VALUES ('E', 'user', 'U1', 0, '{"name":"Ana"}');
      INSERT INTO operational_outbox (establishment_id, operation, operator, terminal, kind, entity,
                                      expected_revision, document)
        VALUES ('E', 'OP1', 'O', 'T', 'user', 'U1', 0, '{}');
      INSERT INTO operator_offline_access (establishment_id, operator_id, verifier) VALUES ('E', 'O', 'v');
      INSERT INTO operational_policy_state VALUES ('E', 'O', 1700000000);
    )sql");
  }
  // The outbox operation 'F1' comes before the entry that refers to it for the same reason. The
  // entry's amount is negative, so a sign lost on the way would show in the comparison.
  if (version >= 25) {
    db.exec(R"sql(
      INSERT INTO finance_records VALUES ('E', 'account', 'ACC', 1, '{}');
      INSERT INTO finance_outbox (operation, establishment_id, event, sequence) VALUES ('F1', 'E', '{}', 1);
      INSERT INTO finance_entries (establishment_id, id, operation, account_id, amount_cents, occurred_on, document)
        VALUES ('E', 'FE1', 'F1', 'ACC', -250, '2026-01-01', '{}');
      INSERT INTO cash_bank_checks VALUES ('E', 'C', 'BC1', '{}');
    )sql");
  }
  if (version >= 26) {
    db.exec(R"sql(
      INSERT INTO patch30_documents VALUES ('E', 'profile', 'main', 1, '{}');
      INSERT INTO patch30_outbox (operation, establishment_id, operator_id, terminal_id, scope, document_key,
                                  intent, captured_at)
        VALUES ('P1', 'E', 'O', 'T', 'profile', 'main', '{}', 1700000000);
    )sql");
  }
  // The amounts must add up or the row is refused: 500 gross is 485 net plus 15 fee, and the
  // expense repeats those 15 for settlement 'CS1'.
  if (version >= 27) {
    db.exec(R"sql(
      INSERT INTO card_settlements VALUES ('E', 'CS1', 'S1', 'C', 'T', 'debit', 500, 485, 15, '2026-01-02', 'ref',
                                           '2026-01-02T00:00:00.000Z', 'O', 'T');
      INSERT INTO card_fee_expenses VALUES ('E', 'CS1', 15, 'Taxas de Maquininha');
      INSERT INTO card_settlement_outbox (operation, establishment_id, intent, captured_at)
        VALUES ('CO1', 'E', '{}', '2026-01-02T00:00:00.000Z');
    )sql");
  }
  // Again gross is net plus fee, 1000 = 970 + 30. The source row breaks the closing amount down by
  // sale and refers to 'CC1', so it follows it.
  if (version >= 28) {
    db.exec(R"sql(
      INSERT INTO card_closing_settlements VALUES ('E', 'CC1', 'C', 'T', 'consolidated', 1000, 970, 30,
                                                   '2026-01-03', 'ref', '2026-01-03T00:00:00.000Z', 'O',
                                                   'Taxas de Maquininha');
      INSERT INTO card_closing_sources VALUES ('E', 'CC1', 'S1', 'credit', 1000);
    )sql");
  }
  // The key text is 64 characters long because the table refuses other lengths such as 63. The
  // blob holds a zero byte and a byte above 7F, which would not survive being handled as a C
  // string or as text.
  if (version >= 32) {
    db.exec(
        "INSERT INTO central_device_keys VALUES ('vexul-gestao', 'sandbox', 'E', 'T', "
        "'" +
        std::string(64, 'a') + "', X'00FF10')");
  }
}

// Every row of every table, by the columns the table has in `db`, quoted so types show.
std::map<std::string, std::vector<std::string>> rows_of(
    sqlite::Connection& db, const std::map<std::string, std::vector<std::string>>& columns) {
  // The column lists come from the caller and not from the connection being read. A migrated file
  // can then be read by the columns it had before, so that a column added by a step does not make
  // old and new rows look different.
  std::map<std::string, std::vector<std::string>> rows;
  for (const auto& [table, names] : columns) {
    std::string select;
    // Builds one text expression per row. For the columns id and total_cents it yields quote("id")
    // || '|' || quote("total_cents"), which reads 'S1'|1000. The quoting keeps the text '1' apart
    // from the number 1, prints blobs as hex and turns NULL into the word NULL; a bare NULL would
    // make the whole concatenation NULL.
    for (const auto& name : names) select += (select.empty() ? "" : " || '|' || ") + ("quote(\"" + name + "\")");
    // The rowid order makes two readings comparable without knowing the key of each table. It also
    // means that a migration which copies a table must keep its rows in the same order. A table
    // declared WITHOUT ROWID would make this statement fail.
    auto stmt = db.prepare("SELECT " + select + " FROM \"" + table + "\" ORDER BY rowid");
    // Taking the reference creates the entry even when the table has no rows, so empty tables are
    // compared as well and a row that appears in one of them is noticed.
    auto& out = rows[table];
    while (stmt.step()) out.push_back(stmt.column_text(0));
  }
  return rows;
}

// Captures the shape of the file as a map from table to its columns in declaration order. Taken
// before the migration, it decides which tables and columns are compared afterwards.
std::map<std::string, std::vector<std::string>> table_columns(sqlite::Connection& db) {
  std::map<std::string, std::vector<std::string>> columns;
  // sqlite_sequence is SQLite's own bookkeeping for AUTOINCREMENT, not a table of the store.
  auto tables = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence'");
  while (tables.step()) {
    auto names = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    names.bind(1, tables.column_text(0));
    auto& list = columns[tables.column_text(0)];
    while (names.step()) list.push_back(names.column_text(0));
  }
  return columns;
}

// Flattens the view to one text per movement, such as M1:sale:0 for an unconfirmed sale. The order
// by id lets the tests compare complete lists, so an extra movement fails them just as a missing
// one does.
std::vector<std::string> bank_view(sqlite::Connection& db) {
  std::vector<std::string> out;
  auto stmt = db.prepare("SELECT id || ':' || kind || ':' || confirmed FROM patch29_bank_movements ORDER BY id");
  while (stmt.step()) out.push_back(stmt.column_text(0));
  return out;
}

// The type is part of each name, so an object that turned from a table into a view would count as
// a different one.
std::set<std::string> object_names(sqlite::Connection& db) {
  std::set<std::string> names;
  // An unescaped underscore in LIKE matches any character. With the escape, just the names that
  // really begin with 'sqlite_' are left out, among them the automatic indexes SQLite makes for
  // keys.
  auto stmt = db.prepare("SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  while (stmt.step()) names.insert(stmt.column_text(0));
  return names;
}

// The parameter is the schema version at which the old file is stored before it is opened.
class StoredVersion : public ::testing::TestWithParam<int> {};

// Two things are compared after the migration: the schema with that of a file created from
// nothing, and the rows with those read beforehand. The first catches a step that leaves an
// upgraded file different from a new one, the second a step that drops or alters data.
TEST_P(StoredVersion, MigratesToTheNewFileSchemaKeepingEveryRow) {
  const int version = GetParam();
  testing::TempDir dir;
  std::map<std::string, std::vector<std::string>> before_columns;
  std::map<std::string, std::vector<std::string>> before_rows;
  {
    // The inner scope closes the old file before it is opened again below, so the migration works
    // on what was committed to disk and not beside a second open connection.
    auto db = make_file_at_version(dir / "old.sqlite3", version);
    seed(db, version);
    // Columns and rows are read while the file is still at its old version; once it has been
    // opened through open_local_store that state is gone.
    before_columns = table_columns(db);
    // The identity row is the open's own business, made when a file first meets it.
    before_columns.erase("installation_identity");
    before_rows = rows_of(db, before_columns);
  }

  auto migrated = local_store::open_local_store(dir / "old.sqlite3");
  auto fresh = local_store::open_local_store(dir / "new.sqlite3");
  EXPECT_EQ(migrated.user_version(), 34);
  // The version number alone would not prove much, since a step could set it and still create
  // something differently. The dumps compare the definitions themselves.
  EXPECT_EQ(schema_dump(migrated), schema_dump(fresh));

  // Every row stored before the migration is there with the values it had.
  EXPECT_EQ(rows_of(migrated, before_columns), before_rows);
  // The one column these steps add to an existing table starts empty for older sales.
  EXPECT_EQ(sqlite::query_text(migrated, "SELECT quote(cash_session_id) FROM local_sales WHERE id = 'S1'"),
            version >= 22 ? "'C'" : "NULL");

  // A file stored at version 21 has no cash movements seeded, so the view has nothing to list for
  // it and the check starts at 22.
  if (version >= 22) {
    // The second form of the bank view now lists the order advance, confirmed by its cash row;
    // the sale is a local sale that has not synced yet.
    EXPECT_THAT(bank_view(migrated), ::testing::ElementsAre("M1:sale:0", "M2:order_advance:1"));
  }
}

// The upper end of Range is exclusive: 21 to 34 gives the thirteen versions 21 to 33.
INSTANTIATE_TEST_SUITE_P(Versions21To33, StoredVersion, ::testing::Range(21, 34));

// Names the exact set of objects that a file at version 28 receives, while the parameterised test
// compares just the end result. An object created by the wrong step could still lead to the right
// final schema; here it would be missing from the gain or be one too many.
TEST(StoredVersion, FileAt28GainsOnlyTheObjectsOfSteps29To34) {
  testing::TempDir dir;
  std::set<std::string> before;
  std::string old_view;
  {
    auto db = make_file_at_version(dir / "v28.sqlite3", 28);
    before = object_names(db);
    // The definition is kept as text because the view has the same name before and after. The
    // difference of names cannot show that it was replaced.
    old_view = *sqlite::query_text(db, "SELECT sql FROM sqlite_master WHERE name = 'patch29_bank_movements'");
  }
  auto db = local_store::open_local_store(dir / "v28.sqlite3");
  std::set<std::string> gained;
  // The difference runs one way, new names minus old ones. An object that disappeared during the
  // migration is not reported here.
  for (const auto& name : object_names(db))
    if (!before.count(name)) gained.insert(name);
  // Objects that appear on opening without belonging to steps 29 to 34. They are taken out of the
  // gain before the comparison, so a new table, index or trigger of that kind has to be added to
  // this list, or it will be reported as an unexpected gain.
  const std::set<std::string> every_open = {"table finance_sync_receipts",
                                            "table finance_sync_state",
                                            "table commercial_numbers",
                                            "table order_cash_links",
                                            "table cash_membership_proofs",
                                            "table cash_closing_bank_intents",
                                            "table cash_closing_snapshots",
                                            "table cash_closing_fences",
                                            "table cash_closing_fence_history",
                                            "index local_stock_movements_by_product",
                                            "index pdv_stock_movements_by_product",
                                            "index product_admin_movements_by_product",
                                            "index product_admin_outbox_by_product",
                                            "index local_stock_receipts_by_product",
                                            "index finance_entries_by_day",
                                            "table product_search_changes",
                                            "table product_search_origin",
                                            "trigger product_search_insert",
                                            "trigger product_search_update",
                                            "trigger product_search_row_update",
                                            "trigger product_search_delete",
                                            "trigger product_search_insert_collides",
                                            "trigger product_search_update_collides",
                                            "trigger product_search_admin_insert",
                                            "trigger product_search_admin_update",
                                            "trigger product_search_admin_delete",
                                            "trigger product_search_admin_insert_collides",
                                            "trigger product_search_admin_update_collides",
                                            "index pdv_quote_conversion_queue",
                                            "index cash_sessions_in_review",
                                            "index cash_operations_held",
                                            "table cash_movement_rewrites",
                                            "table cash_movement_stamps",
                                            "trigger cash_movement_stamped",
                                            "trigger cash_movement_rewritten",
                                            "trigger cash_movement_removed",
                                            "trigger cash_movement_replaced",
                                            "table card_settlement_mark",
                                            "trigger card_settlement_marked_insert",
                                            "trigger card_settlement_marked_update",
                                            "trigger card_settlement_marked_delete",
                                            "trigger card_closing_marked_insert",
                                            "trigger card_closing_marked_update",
                                            "trigger card_closing_marked_delete",
                                            "trigger card_outbox_marked_insert",
                                            "trigger card_outbox_marked_update",
                                            "trigger card_outbox_marked_delete",
                                            "table stock_figure_notes",
                                            "trigger stock_figure_notes_kept",
                                            "table stock_figure_origin",
                                            "trigger stock_figure_local_insert",
                                            "trigger stock_figure_local_update",
                                            "trigger stock_figure_local_delete",
                                            "trigger stock_figure_pdv_insert",
                                            "trigger stock_figure_pdv_update",
                                            "trigger stock_figure_pdv_delete",
                                            "trigger stock_figure_admin_insert",
                                            "trigger stock_figure_admin_update",
                                            "trigger stock_figure_admin_delete",
                                            "trigger stock_figure_receipt_insert",
                                            "trigger stock_figure_receipt_update",
                                            "trigger stock_figure_receipt_delete",
                                            "trigger stock_figure_product_insert",
                                            "trigger stock_figure_product_update",
                                            "trigger stock_figure_product_delete",
                                            "trigger stock_figure_operation_insert",
                                            "trigger stock_figure_operation_update",
                                            "trigger stock_figure_operation_delete",
                                            "trigger stock_figure_edit_insert",
                                            "trigger stock_figure_edit_update",
                                            "trigger stock_figure_edit_delete",
                                            "trigger stock_figure_operation_collides",
                                            "trigger stock_figure_operation_update_collides",
                                            "trigger stock_figure_edit_collides",
                                            "trigger stock_figure_edit_update_collides",
                                            "index pdv_sale_heads_by_time",
                                            "index local_sales_by_cash_session",
                                            "index cash_movements_by_sale",
                                            "index cash_financial_context_by_sale",
                                            "table sale_history_mark",
                                            "table sale_history_changes",
                                            "trigger sale_history_note_local_sales_insert",
                                            "trigger sale_history_note_local_sales_delete",
                                            "trigger sale_history_note_local_sales_update",
                                            "trigger sale_history_note_local_sales_insert_collides",
                                            "trigger sale_history_note_local_sales_update_collides",
                                            "trigger sale_history_note_local_sale_sync_control_insert",
                                            "trigger sale_history_note_local_sale_sync_control_delete",
                                            "trigger sale_history_note_local_sale_sync_control_update",
                                            "trigger sale_history_note_local_sale_items_insert",
                                            "trigger sale_history_note_local_sale_items_delete",
                                            "trigger sale_history_note_local_sale_items_update",
                                            "trigger sale_history_note_local_payments_insert",
                                            "trigger sale_history_note_local_payments_delete",
                                            "trigger sale_history_note_local_payments_update",
                                            "trigger sale_history_note_cash_movements_insert",
                                            "trigger sale_history_note_cash_movements_delete",
                                            "trigger sale_history_note_cash_movements_update",
                                            "trigger sale_history_note_cash_movements_insert_collides",
                                            "trigger sale_history_note_cash_movements_update_collides",
                                            "trigger sale_history_note_cash_financial_context_insert",
                                            "trigger sale_history_note_cash_financial_context_delete",
                                            "trigger sale_history_note_cash_financial_context_update",
                                            "trigger sale_history_note_cash_financial_context_insert_collides",
                                            "trigger sale_history_note_cash_financial_context_update_collides",
                                            "trigger sale_history_note_commercial_numbers_insert",
                                            "trigger sale_history_note_commercial_numbers_delete",
                                            "trigger sale_history_note_commercial_numbers_update",
                                            "trigger sale_history_note_commercial_numbers_insert_collides",
                                            "trigger sale_history_note_commercial_numbers_update_collides",
                                            "trigger sale_history_note_pdv_heads_insert",
                                            "trigger sale_history_note_pdv_heads_delete",
                                            "trigger sale_history_note_pdv_heads_update",
                                            "trigger sale_history_note_pdv_operations_insert",
                                            "trigger sale_history_note_pdv_operations_delete",
                                            "trigger sale_history_note_pdv_operations_update",
                                            "trigger sale_history_note_pdv_operations_insert_collides",
                                            "trigger sale_history_note_pdv_operations_update_collides",
                                            "trigger sale_history_whole_installation_identity_insert",
                                            "trigger sale_history_whole_installation_identity_update",
                                            "trigger sale_history_whole_installation_identity_delete",
                                            "trigger sale_history_whole_terminal_bindings_insert",
                                            "trigger sale_history_whole_terminal_bindings_update",
                                            "trigger sale_history_whole_terminal_bindings_delete",
                                            "trigger sale_history_whole_products_insert",
                                            "trigger sale_history_whole_products_update",
                                            "trigger sale_history_whole_products_delete",
                                            "trigger sale_history_whole_cash_operations_insert",
                                            "trigger sale_history_whole_cash_operations_update",
                                            "trigger sale_history_whole_cash_operations_delete",
                                            "trigger sale_history_whole_cash_sessions_insert",
                                            "trigger sale_history_whole_cash_sessions_update",
                                            "trigger sale_history_whole_cash_sessions_delete",
                                            "trigger sale_history_whole_customer_aliases_insert",
                                            "trigger sale_history_whole_customer_aliases_update",
                                            "trigger sale_history_whole_customer_aliases_delete",
                                            "trigger sale_history_whole_order_cash_links_insert",
                                            "trigger sale_history_whole_order_cash_links_update",
                                            "trigger sale_history_whole_order_cash_links_delete",
                                            "trigger sale_history_whole_pdv_operations_insert",
                                            "trigger sale_history_whole_pdv_operations_update",
                                            "trigger sale_history_whole_pdv_operations_delete",
                                            "trigger sale_history_whole_products_insert_collides",
                                            "trigger sale_history_whole_cash_operations_insert_collides",
                                            "trigger sale_history_whole_cash_operations_update_collides",
                                            "trigger sale_history_whole_pdv_operations_insert_collides",
                                            "trigger sale_history_whole_pdv_operations_update_collides"};
  // Erasing a name that was not gained does nothing, so an entry that no longer exists stays
  // unnoticed in the list above.
  for (const auto& name : every_open) gained.erase(name);
  EXPECT_EQ(gained,
            (std::set<std::string>{"table central_device_keys", "table order_advance_events",
                                   "index order_advance_history", "table order_advance_settlements",
                                   "table order_advance_remote", "table order_advance_print_jobs",
                                   "table order_advance_resolutions", "view order_advance_superseded_proposals"}));
  // The bank view exists on both sides and so is absent from the gain. Its changed text shows that
  // the second form took the place of the first.
  EXPECT_NE(sqlite::query_text(db, "SELECT sql FROM sqlite_master WHERE name = 'patch29_bank_movements'"), old_view);
}

// --- The bank view, in both forms. -------------------------------------------------------------

constexpr const char* pdv_operation =
    "INSERT INTO pdv_operations (establishment_id, operation_id, terminal_id, operator_id, entity_kind, entity_id, "
    "expected_revision, action, before_document, after_document, state) "
    "VALUES ('E', 'X', 'T', 'O', 'sale', 'X', 0, 'create', '{}', '{}', ";
// Makes operation 'X' a local sale in the wanted state of synchronisation. The control row is
// updated and not inserted, as it comes into being with the outbox row; without the outbox insert
// the UPDATE would match nothing and the sale would have no control at all. The text ends in a
// semicolon, so callers can join it with other statements.
std::string local_sale_rows(const char* status, const char* display, int excluded, int review) {
  return std::string(
             "INSERT INTO local_sales (establishment_id, id, terminal_id, operator_id, total_cents, status) "
             "VALUES ('E', 'X', 'T', 'O', 100, '") +
         status +
         "');"
         "INSERT INTO local_sale_outbox (establishment_id, operation_id, terminal_id) VALUES ('E', 'X', 'T');"
         "UPDATE local_sale_sync_control SET display_state = '" +
         display + "', excluded = " + std::to_string(excluded) + ", requires_review = " + std::to_string(review) +
         " WHERE operation_id = 'X';";
}

// One situation of operation 'X' and the confirmation that each form of the view must give for it.
// Keeping both answers side by side shows where the forms part.
struct BankRow {
  std::string name;
  // Statements run before the movement is stored. They may be empty, which stands for an operation
  // that left no trace elsewhere.
  std::string setup;
  int first_form;
  int second_form;
};

// The cases spell out an order of precedence. In the first form a PDV operation decides by its
// state. Without one, a local sale must be synced, have a synced control row and be neither
// excluded nor under review. Without either, a financial context withholds the confirmation and
// its absence grants it. The second form asks the cash operation before all of these and falls
// back to the same order when there is none.
std::vector<BankRow> bank_rows() {
  const std::string context = "INSERT INTO cash_financial_context VALUES ('E', 'X', 'C', 'X', '{}');";
  // Left open after the sequence of columns, so that each case completes it with a state and a
  // sequence number, as in 'synced', 1).
  const std::string cash_operation =
      "INSERT INTO cash_operations (establishment_id, operation_id, action, event, state, sequence) "
      "VALUES ('E', 'X', 'sale', '{}', ";
  // Copied into a std::string because the cases append to it with +, which does not work between
  // two character pointers.
  const std::string pdv = pdv_operation;
  // The last five cases are the ones on which the forms disagree. With a synced cash operation and
  // a pending PDV operation the first form gives 0 and the second 1. With a failed cash operation
  // and a synced PDV operation the answers are 1 and 0. In the other cases there is no cash
  // operation, and the two columns agree.
  return {
      {"no receipt of any kind", "", 1, 1},
      {"financial context only", context, 0, 0},
      {"pending PDV operation", pdv + "'pending');", 0, 0},
      {"synced PDV operation", pdv + "'synced');", 1, 1},
      {"synced PDV operation with a financial context", pdv + "'synced');" + context, 1, 1},
      {"pending PDV operation that is also a synced local sale",
       pdv + "'pending');" + local_sale_rows("synced", "synced", 0, 0), 0, 0},
      {"local sale synced everywhere", local_sale_rows("synced", "synced", 0, 0), 1, 1},
      {"local sale synced everywhere with a financial context", local_sale_rows("synced", "synced", 0, 0) + context, 1,
       1},
      {"local sale still pending", local_sale_rows("pending", "synced", 0, 0), 0, 0},
      {"local sale whose control is not synced", local_sale_rows("synced", "conflict", 0, 0), 0, 0},
      {"local sale excluded from sending", local_sale_rows("synced", "synced", 1, 0), 0, 0},
      {"local sale under review", local_sale_rows("synced", "synced", 0, 1), 0, 0},
      {"local sale without a control row",
       "INSERT INTO local_sales (establishment_id, id, terminal_id, operator_id, total_cents, status) "
       "VALUES ('E', 'X', 'T', 'O', 100, 'synced');",
       0, 0},
      // The cash receipt decides alone in the second form.
      {"synced cash operation over a pending PDV operation", cash_operation + "'synced', 1);" + pdv + "'pending');", 0,
       1},
      {"failed cash operation over a synced PDV operation", cash_operation + "'error', 1);" + pdv + "'synced');", 1, 0},
      {"pending cash operation over a synced local sale",
       cash_operation + "'pending', 1);" + local_sale_rows("synced", "synced", 0, 0), 1, 0},
      {"conflicting cash operation only", cash_operation + "'conflict', 1);", 1, 0},
      {"synced cash operation with a financial context", cash_operation + "'synced', 1);" + context, 0, 1},
  };
}

// Runs the same cases against either form, so a difference in the results can come from the view
// alone. The parents are stored once, outside the savepoint, and outlive the cases.
void check_bank_view(sqlite::Connection& db, bool second_form) {
  db.exec(parents);
  for (const auto& row : bank_rows()) {
    SCOPED_TRACE(row.name);
    // All cases use operation 'X' and movement 'M', so everything a case stored has to be undone
    // before the next one starts.
    sqlite::Savepoint savepoint(db, "bank_case");
    db.exec(row.setup);
    // The movement carries operation_id 'X', the link by which the view finds the rows of the
    // setup. It is the same for every case; just its surroundings vary.
    db.exec(R"sql(
      INSERT INTO cash_movements (establishment_id, id, session_id, operation_id, terminal_id, operator_id,
                                  kind, occurred_at, description, components)
        VALUES ('E', 'M', 'C', 'X', 'T', 'O', 'sale', '2026-01-01T10:00:00.000Z', 'Venda', '[]');
    )sql");
    // Filtering by 'M' also checks that the movement is listed at all, since without a row there
    // is no value equal to 0 or 1.
    EXPECT_EQ(sqlite::query_int64(db, "SELECT confirmed FROM patch29_bank_movements WHERE id = 'M'"),
              second_form ? row.second_form : row.first_form);
    savepoint.rollback();
  }
}

TEST(BankMovementsView, FirstFormFollowsThePdvOperationThenTheLocalSale) {
  testing::TempDir dir;
  // Version 33 is the last one with the first form. The file is used as it was made, because
  // opening it through open_local_store would migrate it and replace the view.
  auto db = make_file_at_version(dir / "v33.sqlite3", 33);
  check_bank_view(db, false);
}

TEST(BankMovementsView, SecondFormFollowsTheCashReceiptFirst) {
  testing::TempDir dir;
  // A newly created store is at version 34 and so has the second form from the start.
  auto db = local_store::open_local_store(dir / "v34.sqlite3");
  check_bank_view(db, true);
}

// The same file serves both halves: the movements are stored under the first form and read again
// after the migration, so the second form must also pick up rows that are older than itself.
TEST(BankMovementsView, ListsTheMovementKindsOfEachForm) {
  // Seven movements, one per kind, with no operation behind them, so those that are listed are
  // confirmed. 'Sale' with a capital letter stays out of both lists, which shows that kinds are
  // compared with regard to case. K1 alone has a sale_id; the check of its columns joins them into
  // one text, and a single NULL would make that text NULL.
  constexpr std::string_view movements = R"sql(
    INSERT INTO cash_movements (establishment_id, id, session_id, operation_id, terminal_id, operator_id,
                                kind, occurred_at, description, components, sale_id, mixed)
    VALUES ('E', 'K1', 'C', 'o1', 'T', 'O', 'sale', 't', 'd', '[]', 's', 1),
           ('E', 'K2', 'C', 'o2', 'T', 'O', 'edit', 't', 'd', '[]', NULL, 0),
           ('E', 'K3', 'C', 'o3', 'T', 'O', 'cancel', 't', 'd', '[]', NULL, 0),
           ('E', 'K4', 'C', 'o4', 'T', 'O', 'order_advance', 't', 'd', '[]', NULL, 0),
           ('E', 'K5', 'C', 'o5', 'T', 'O', 'order_refund', 't', 'd', '[]', NULL, 0),
           ('E', 'K6', 'C', 'o6', 'T', 'O', 'withdrawal', 't', 'd', '[]', NULL, 0),
           ('E', 'K7', 'C', 'o7', 'T', 'O', 'Sale', 't', 'd', '[]', NULL, 0);
  )sql";
  testing::TempDir dir;
  {
    auto db = make_file_at_version(dir / "v.sqlite3", 33);
    db.exec(parents);
    db.exec(movements);
    // Order advances and refunds are already stored at this point but are not listed yet, nor is
    // the withdrawal.
    EXPECT_THAT(bank_view(db), ::testing::ElementsAre("K1:sale:1", "K2:edit:1", "K3:cancel:1"));
  }
  auto db = local_store::open_local_store(dir / "v.sqlite3");
  // The migration adds the two order kinds and nothing else; the withdrawal stays out in this form
  // too.
  EXPECT_THAT(bank_view(db), ::testing::ElementsAre("K1:sale:1", "K2:edit:1", "K3:cancel:1", "K4:order_advance:1",
                                                    "K5:order_refund:1"));
  // The view carries the movement's own columns unchanged, in table order.
  EXPECT_EQ(sqlite::query_text(db,
                               "SELECT establishment_id || session_id || operation_id || terminal_id || operator_id || "
                               "occurred_at || description || components || sale_id || mixed "
                               "FROM patch29_bank_movements WHERE id = 'K1'"),
            "ECo1TOtd[]s1");
}

// --- Superseded resolution proposals. ----------------------------------------------------------

struct ProposalCase {
  const char* name;
  // A null pointer leaves the row out altogether, which is a different situation from a row in a
  // state that does not qualify.
  const char* own_state;     // state of the proposal's own cash operation; nullptr: no cash row
  const char* source_state;  // state of the source operation's cash row; nullptr: no cash row
  // Approval of the twin is what makes the proposal superseded: the question was settled by
  // another resolution of the same source.
  int approved_other;        // `approved` of the other resolution of the same source
  const char* other_source;  // its source operation
  const char* other_document;
  const char* proposal_document;
  int approved_proposal;
  // Whether the proposal, stored as 'PROP', must appear in the view. The twin must not appear in
  // either case.
  bool listed;
};

constexpr const char* with_event = R"({"original_event":{"id":"ev1","amount":10}})";
// Differs from the document above in the event id alone, so a comparison that looked merely at the
// amount or at the presence of an event would take them for equal.
constexpr const char* other_event = R"({"original_event":{"id":"ev2","amount":10}})";
constexpr const char* no_event = R"({"reason":"x"})";
// The key is present but holds a JSON null. Two such documents must not count as sharing an event,
// just like two documents without the key.
constexpr const char* null_event = R"({"original_event":null})";

// The first row meets every condition, and the later ones change what their name says. A proposal
// is listed when its own cash operation is in conflict or error, it is not approved itself, the
// source is synced, and an approved resolution of that source carries the same original event.
// Failing one of these is enough to keep it out.
const ProposalCase proposal_cases[] = {
    {"conflicting proposal, approved twin, synced source", "conflict", "synced", 1, "SRC", with_event, with_event, 0,
     true},
    {"failed proposal", "error", "synced", 1, "SRC", with_event, with_event, 0, true},
    {"pending proposal", "pending", "synced", 1, "SRC", with_event, with_event, 0, false},
    {"synced proposal", "synced", "synced", 1, "SRC", with_event, with_event, 0, false},
    {"proposal without its cash operation", nullptr, "synced", 1, "SRC", with_event, with_event, 0, false},
    {"source not synced", "conflict", "error", 1, "SRC", with_event, with_event, 0, false},
    {"source without a cash row", "conflict", nullptr, 1, "SRC", with_event, with_event, 0, false},
    {"twin not approved", "conflict", "synced", 0, "SRC", with_event, with_event, 0, false},
    {"twin of another source", "conflict", "synced", 1, "SRC2", with_event, with_event, 0, false},
    {"different original events", "conflict", "synced", 1, "SRC", with_event, other_event, 0, false},
    {"proposal lacks the original event", "conflict", "synced", 1, "SRC", with_event, no_event, 0, false},
    {"twin lacks the original event", "conflict", "synced", 1, "SRC", no_event, with_event, 0, false},
    {"both lack the original event", "conflict", "synced", 1, "SRC", no_event, no_event, 0, false},
    {"both carry a null original event", "conflict", "synced", 1, "SRC", null_event, null_event, 0, false},
    {"proposal already approved", "conflict", "synced", 1, "SRC", with_event, with_event, 1, false},
};

// Builds a proposal 'PROP' and a rival resolution 'TWIN' for each case and reads the whole view,
// so that a twin listed by mistake would fail the test as well.
TEST(SupersededProposalsView, ListsOnlyUnapprovedFailedProposalsOfASettledSource) {
  testing::TempDir dir;
  auto db = local_store::open_local_store(dir / "v34.sqlite3");
  // Stores a cash operation whose state is the one thing the view cares about here. The proposal
  // and the source are given different sequence numbers.
  auto add_cash_operation = [&](const char* id, const char* state, int sequence) {
    auto stmt = db.prepare(
        "INSERT INTO cash_operations (establishment_id, operation_id, action, event, state, sequence) "
        "VALUES ('E', ?1, 'advance', '{}', ?2, ?3)");
    stmt.bind_all(id, state, sequence).run();
  };
  // Both resolutions go through the same statement with the same original_state, so they differ
  // just in what the case sets: source, document and approval.
  auto add_resolution = [&](const char* id, const char* source, const char* document, int approved) {
    auto stmt = db.prepare(
        "INSERT INTO order_advance_resolutions (establishment_id, operation_id, source_operation, original_state, "
        "document, approved) VALUES ('E', ?1, ?2, 'conflict', ?3, ?4)");
    stmt.bind_all(id, source, document, approved).run();
  };
  for (const auto& c : proposal_cases) {
    SCOPED_TRACE(c.name);
    sqlite::Savepoint savepoint(db, "proposal_case");
    // The two conditions turn a null state into a missing row. Binding it instead would store a
    // cash operation without a state, which is not what these cases describe.
    if (c.own_state) add_cash_operation("PROP", c.own_state, 1);
    if (c.source_state) add_cash_operation(c.other_source, c.source_state, 2);
    // The proposal is tied to 'SRC' in all cases, while the twin's source comes from the case.
    // That is how a twin of another source is formed.
    add_resolution("PROP", "SRC", c.proposal_document, c.approved_proposal);
    add_resolution("TWIN", c.other_source, c.other_document, c.approved_other);
    std::vector<std::string> listed;
    auto stmt = db.prepare("SELECT establishment_id || '/' || operation_id FROM order_advance_superseded_proposals");
    while (stmt.step()) listed.push_back(stmt.column_text(0));
    // The store is part of the expected text, so the view has to return the proposal under its own
    // establishment.
    if (c.listed) EXPECT_THAT(listed, ::testing::ElementsAre("E/PROP"));
    else EXPECT_THAT(listed, ::testing::IsEmpty());
    // 'PROP' and 'TWIN' are stored again by the next case and would collide with the rows of this
    // one.
    savepoint.rollback();
  }
}

// --- CHECK lists and value rules. --------------------------------------------------------------

// Extra parents for the CHECK cases: a second session, an operational record, a finance
// operation, a settlement and a closing settlement.
constexpr std::string_view check_parents = R"sql(
INSERT INTO cash_sessions (establishment_id, id, terminal_id, status, revision, document)
  VALUES ('E', 'C2', 'T', 'closed', 1, '{}');
INSERT INTO operational_records VALUES ('E', 'user', 'U1', 0, '{}');
INSERT INTO finance_outbox (operation, establishment_id, event, sequence) VALUES ('F1', 'E', '{}', 1);
INSERT INTO card_settlements VALUES ('E', 'CS1', 'S1', 'C', 'T', 'debit', 500, 485, 15, 'd', 'r', 't', 'O', 'T');
INSERT INTO card_closing_settlements VALUES ('E', 'CC1', 'C', 'T', 'debit', 100, 90, 10, 'd', 'r', 't', 'O',
                                             'Taxas de Maquininha');
)sql";

// The counterpart of a CHECK list whose values are text throughout, so plain strings are enough.
// The statement must be valid in all but the value under test.
struct ListCase {
  const char* column;
  std::string insert;  // ?1 is the value under test
  std::vector<const char*> allowed;
  // Often a near miss. 'Open' and 'taxas de maquininha' differ from an accepted value by case
  // alone, which a comparison without regard to case would let through. 'consolidated' is valid
  // for a closing settlement but not for a single one.
  const char* refused;
};

// Filler of the length the key column demands, so that the product and environment cases fail for
// their own value and not for the key.
const std::string key64(64, 'b');

// New rows use keys the parents do not hold, mostly 'N'. Closing settlements go to session 'C2'
// because 'C' already has 'CC1', and a session takes just one. The value 'open' for
// cash_sessions.status is accepted since both parent sessions are closed; a store can have one
// open session at a time.
std::vector<ListCase> list_cases() {
  return {
      {"cash_sessions.status",
       "INSERT INTO cash_sessions (establishment_id, id, terminal_id, status, revision, document) "
       "VALUES ('E', 'N', 'T', ?1, 1, '{}')",
       {"open", "closed", "review"},
       "Open"},
      {"cash_operations.state",
       "INSERT INTO cash_operations (establishment_id, operation_id, action, event, state, sequence) "
       "VALUES ('E', 'N', 'a', '{}', ?1, 9)",
       {"pending", "synced", "conflict", "error"},
       "syncing"},
      {"operational_records.kind",
       "INSERT INTO operational_records VALUES ('E', ?1, 'N', 0, '{}')",
       {"user", "seller", "goal", "release", "payment"},
       "users"},
      {"operational_outbox.state",
       "INSERT INTO operational_outbox (establishment_id, operation, operator, terminal, kind, entity, "
       "expected_revision, document, state) VALUES ('E', 'N', 'O', 'T', 'user', 'U1', 0, '{}', ?1)",
       {"pending", "synced", "conflict", "error"},
       "syncing"},
      {"finance_records.kind",
       "INSERT INTO finance_records VALUES ('E', ?1, 'N', 1, '{}')",
       {"payable", "receivable", "account", "category"},
       "expense"},
      {"finance_outbox.state",
       "INSERT INTO finance_outbox (operation, establishment_id, event, state, sequence) "
       "VALUES ('N', 'E', '{}', ?1, 9)",
       {"pending", "syncing", "synced", "conflict", "error"},
       "sending"},
      {"patch30_outbox.state",
       "INSERT INTO patch30_outbox (operation, establishment_id, operator_id, terminal_id, scope, document_key, "
       "intent, captured_at, state) VALUES ('N', 'E', 'O', 'T', 'support', 'k', '{}', 1, ?1)",
       {"pending", "sending", "confirmed", "error", "conflict"},
       "synced"},
      {"card_settlements.method",
       "INSERT INTO card_settlements VALUES ('E', 'N', 'S2', 'C', 'T', ?1, 500, 485, 15, 'd', 'r', 't', 'O', 'T')",
       {"debit", "credit"},
       "consolidated"},
      {"card_fee_expenses.category",
       "INSERT INTO card_fee_expenses VALUES ('E', 'CS1', 15, ?1)",
       {"Taxas de Maquininha"},
       "taxas de maquininha"},
      {"card_settlement_outbox.state",
       "INSERT INTO card_settlement_outbox (operation, establishment_id, intent, captured_at, state) "
       "VALUES ('N', 'E', '{}', 't', ?1)",
       {"pending", "sending", "confirmed", "error", "conflict"},
       "syncing"},
      {"card_closing_settlements.method",
       "INSERT INTO card_closing_settlements VALUES ('E', 'N', 'C2', 'T', ?1, 100, 90, 10, 'd', 'r', 't', 'O', "
       "'Taxas de Maquininha')",
       {"debit", "credit", "consolidated"},
       "pix"},
      {"card_closing_settlements.category",
       "INSERT INTO card_closing_settlements VALUES ('E', 'N', 'C2', 'T', 'credit', 100, 90, 10, 'd', 'r', 't', "
       "'O', ?1)",
       {"Taxas de Maquininha"},
       "Taxas"},
      {"card_closing_sources.method",
       "INSERT INTO card_closing_sources VALUES ('E', 'CC1', 'S9', ?1, 100)",
       {"debit", "credit"},
       "consolidated"},
      {"central_device_keys.product",
       "INSERT INTO central_device_keys VALUES (?1, 'sandbox', 'E', 'T', '" + key64 + "', X'01')",
       {"vexul-gestao"},
       "vexul"},
      {"central_device_keys.environment",
       "INSERT INTO central_device_keys VALUES ('vexul-gestao', ?1, 'E', 'T', '" + key64 + "', X'01')",
       {"sandbox", "production"},
       "staging"},
  };
}

// Tries a statement and reports the result as a code instead of an exception, so the callers can
// compare success and the various refusals in the same way. Nothing it stores remains.
int insert_code(sqlite::Connection& db, const std::string& sql, std::optional<std::string> value = std::nullopt) {
  sqlite::Savepoint savepoint(db, "check_case");
  int code = SQLITE_OK;
  try {
    // Preparing happens inside the try as well. A statement that does not fit the schema is then
    // reported as an unexpected code for its case and does not end the loop over the others.
    auto stmt = db.prepare(sql);
    // Statements of the value and key cases have no parameter and pass no value; binding is done
    // just when there is one.
    if (value) stmt.bind(1, *value);
    stmt.run();
  } catch (const sqlite::Error& error) {
    code = error.code();
  }
  // The rollback is reached after success and failure alike. Since most cases insert a row with
  // the id 'N', a row that stayed would turn the next acceptance into a key violation.
  savepoint.rollback();
  return code;
}

// Holds a store at the final version with the parents that the cases refer to. insert_code undoes
// its own work, so those parents stay the same throughout a test unless the test adds rows
// directly.
class SchemaChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = local_store::open_local_store(dir_ / "v34.sqlite3");
    db_.exec(parents);
    // Must follow the general parents: the records need the binding of store 'E', and the
    // settlements need session 'C'.
    db_.exec(check_parents);
  }
  // Declared before the connection so that it is destroyed after it, when the database file is no
  // longer open.
  testing::TempDir dir_;
  sqlite::Connection db_;
};

TEST_F(SchemaChecks, EveryListedValueIsAcceptedAndOneOutsideIsRefused) {
  for (const auto& c : list_cases()) {
    SCOPED_TRACE(c.column);
    for (const char* value : c.allowed) EXPECT_EQ(insert_code(db_, c.insert, value), SQLITE_OK) << value;
    // Asks for the CHECK code in particular, so that a refusal by a foreign key or a unique index
    // does not pass for one by the list.
    EXPECT_EQ(insert_code(db_, c.insert, c.refused), SQLITE_CONSTRAINT_CHECK) << c.refused;
  }
}

struct ValueCase {
  const char* name;
  std::string insert;
  // The extended result code, SQLITE_OK included. It tells a CHECK from a foreign key, which the
  // plain constraint code would not.
  int code;
};

// Cases for rules that span columns or limit a range, which a list of allowed values cannot
// express. Each bound is tested on both sides where the table has a case for it: the last accepted
// value and the first refused one.
std::vector<ValueCase> value_cases() {
  // The three numbers that follow are gross, net and fee, and gross must equal net plus fee: 485 +
  // 15 makes 500, while 485 + 14 makes 499 and is refused. The cases for the ceiling and for a net
  // outside 0 to gross keep the sum right, as in 501 + -1 = 500, so that the sum is not what
  // refuses them. Sale 'S2' is free, since the parents settle 'S1'.
  const std::string settlement = "INSERT INTO card_settlements VALUES ('E', 'N', 'S2', 'C', 'T', 'credit', ";
  // Closing settlements follow the same sum, 100 = 90 + 10, and the same ceiling. For
  // 9000000000001 the fee is 0 and the net equals the gross, so the ceiling is the rule left to
  // refuse it.
  const std::string closing = "INSERT INTO card_closing_settlements VALUES ('E', 'N', 'C2', 'T', 'credit', ";
  const std::string closing_tail = ", 'd', 'r', 't', 'O', 'Taxas de Maquininha')";
  // The amount and the principal come next. Both are limited to 9007199254740991 in either
  // direction, with the bound itself accepted. The amount must not be 0 but the principal may be,
  // which is why the accepted positive case has a principal of 0.
  const std::string entry =
      "INSERT INTO finance_entries (establishment_id, id, operation, account_id, amount_cents, principal_cents, "
      "occurred_on, document) VALUES ('E', 'N', 'F1', 'A', ";
  // The key length is tested with 64 and 63 characters while the product, environment and blob
  // remain valid.
  const std::string device = "INSERT INTO central_device_keys VALUES ('vexul-gestao', 'production', 'E', 'T', ";
  // Revisions start at different values: a finance record or a profile document with revision 0 is
  // refused, whereas an operational record accepts 0 and refuses -1. The foreign key cases name
  // parents that do not exist, such as operation 'F9', store 'Z' and session 'C9', and keep the
  // rest of the row valid.
  return {
      {"settlement 500 = 485 + 15", settlement + "500, 485, 15, 'd', 'r', 't', 'O', 'T')", SQLITE_OK},
      {"settlement fee one short", settlement + "500, 485, 14, 'd', 'r', 't', 'O', 'T')", SQLITE_CONSTRAINT_CHECK},
      {"settlement at the gross ceiling", settlement + "9000000000000, 0, 9000000000000, 'd', 'r', 't', 'O', 'T')",
       SQLITE_OK},
      {"settlement above the gross ceiling", settlement + "9000000000001, 1, 9000000000000, 'd', 'r', 't', 'O', 'T')",
       SQLITE_CONSTRAINT_CHECK},
      {"settlement of zero", settlement + "0, 0, 0, 'd', 'r', 't', 'O', 'T')", SQLITE_CONSTRAINT_CHECK},
      {"settlement net above gross", settlement + "500, 501, -1, 'd', 'r', 't', 'O', 'T')", SQLITE_CONSTRAINT_CHECK},
      {"settlement net below zero", settlement + "500, -1, 501, 'd', 'r', 't', 'O', 'T')", SQLITE_CONSTRAINT_CHECK},
      {"closing 100 = 90 + 10", closing + "100, 90, 10" + closing_tail, SQLITE_OK},
      {"closing fee too large", closing + "100, 90, 11" + closing_tail, SQLITE_CONSTRAINT_CHECK},
      {"closing above the gross ceiling", closing + "9000000000001, 9000000000001, 0" + closing_tail,
       SQLITE_CONSTRAINT_CHECK},
      {"fee expense of zero", "INSERT INTO card_fee_expenses VALUES ('E', 'CS1', 0, 'Taxas de Maquininha')",
       SQLITE_CONSTRAINT_CHECK},
      {"closing source of zero", "INSERT INTO card_closing_sources VALUES ('E', 'CC1', 'S9', 'debit', 0)",
       SQLITE_CONSTRAINT_CHECK},
      {"finance entry at the positive bound", entry + "9007199254740991, 0, 'd', '{}')", SQLITE_OK},
      {"finance entry at the negative bound", entry + "-9007199254740991, -9007199254740991, 'd', '{}')", SQLITE_OK},
      {"finance entry of zero", entry + "0, 0, 'd', '{}')", SQLITE_CONSTRAINT_CHECK},
      {"finance entry past the bound", entry + "9007199254740992, 0, 'd', '{}')", SQLITE_CONSTRAINT_CHECK},
      {"finance principal past the bound", entry + "1, -9007199254740992, 'd', '{}')", SQLITE_CONSTRAINT_CHECK},
      {"finance entry with a document that is not JSON", entry + "1, 0, 'd', '{')", SQLITE_CONSTRAINT_CHECK},
      {"finance entry of an unknown operation",
       "INSERT INTO finance_entries (establishment_id, id, operation, account_id, amount_cents, occurred_on, "
       "document) VALUES ('E', 'N', 'F9', 'A', 1, 'd', '{}')",
       SQLITE_CONSTRAINT_FOREIGNKEY},
      {"finance record revision 0", "INSERT INTO finance_records VALUES ('E', 'account', 'N', 0, '{}')",
       SQLITE_CONSTRAINT_CHECK},
      {"operational record revision 0", "INSERT INTO operational_records VALUES ('E', 'goal', 'N', 0, '{}')",
       SQLITE_OK},
      {"operational record revision -1", "INSERT INTO operational_records VALUES ('E', 'goal', 'N', -1, '{}')",
       SQLITE_CONSTRAINT_CHECK},
      {"operational record of an unbound store", "INSERT INTO operational_records VALUES ('Z', 'goal', 'N', 0, '{}')",
       SQLITE_CONSTRAINT_FOREIGNKEY},
      {"operational change of a missing record",
       "INSERT INTO operational_outbox (establishment_id, operation, operator, terminal, kind, entity, "
       "expected_revision, document) VALUES ('E', 'N', 'O', 'T', 'user', 'U9', 0, '{}')",
       SQLITE_CONSTRAINT_FOREIGNKEY},
      {"profile document revision 0", "INSERT INTO patch30_documents VALUES ('E', 'profile', 'k', 0, '{}')",
       SQLITE_CONSTRAINT_CHECK},
      {"profile receipt that is not JSON",
       "INSERT INTO patch30_outbox (operation, establishment_id, operator_id, terminal_id, scope, document_key, "
       "intent, captured_at, server_receipt) VALUES ('N', 'E', 'O', 'T', 's', 'k', '{}', 1, 'ok')",
       SQLITE_CONSTRAINT_CHECK},
      {"settlement intent receipt of JSON",
       "INSERT INTO card_settlement_outbox (operation, establishment_id, intent, captured_at, server_receipt) "
       "VALUES ('N', 'E', '{}', 't', '{\"ok\":true}')",
       SQLITE_OK},
      {"settlement of an unknown session",
       "INSERT INTO card_settlements VALUES ('E', 'N', 'S2', 'C9', 'T', 'debit', 5, 5, 0, 'd', 'r', 't', 'O', 'T')",
       SQLITE_CONSTRAINT_FOREIGNKEY},
      {"device key of 64 characters", device + "'" + std::string(64, 'c') + "', X'01')", SQLITE_OK},
      {"device key of 63 characters", device + "'" + std::string(63, 'c') + "', X'01')", SQLITE_CONSTRAINT_CHECK},
      {"order advance event that is not JSON",
       "INSERT INTO order_advance_events (establishment_id, operation_id, order_id, action, document) "
       "VALUES ('E', 'N', 'ORD', 'take', 'x')",
       SQLITE_CONSTRAINT_CHECK},
  };
}

TEST_F(SchemaChecks, ValueRulesOfTheLedgersAndDocuments) {
  for (const auto& c : value_cases()) EXPECT_EQ(insert_code(db_, c.insert), c.code) << c.name;
}

// Checks which combinations may occur once. Next to most refusals stands a variation that is
// accepted, so that a key with too few columns fails the test as well as one with too many.
TEST_F(SchemaChecks, OnePerKeysHold) {
  // Adds the first holder of several keys. R1 and R2 both have no reversal target, which shows
  // that NULL does not collide, and R3 takes the one reversal that R1 may have. The settlement of
  // 'S1' by debit and the closing of session 'C' are already among the parents.
  db_.exec(R"sql(
    INSERT INTO cash_sessions (establishment_id, id, terminal_id, status, revision, document)
      VALUES ('E', 'OPEN1', 'T', 'open', 1, '{}');
    INSERT INTO finance_entries (establishment_id, id, operation, account_id, amount_cents, occurred_on, document, reverses)
      VALUES ('E', 'R1', 'F1', 'A', 5, 'd', '{}', NULL), ('E', 'R2', 'F1', 'A', 5, 'd', '{}', NULL),
             ('E', 'R3', 'F1', 'A', -5, 'd', '{}', 'R1');
    INSERT INTO order_advance_settlements VALUES ('E', 'ORD1', 'SALE1', 'OP1', '{}');
  )sql");
  struct Case {
    const char* name;
    const char* insert;
    int code;
  };
  // The two codes for order_advance_settlements tell its keys apart. A second settlement of 'ORD1'
  // violates the primary key, while a second order settled into 'SALE1' violates a separate unique
  // rule. Together they make the relation between order and sale one to one.
  const Case cases[] = {
      {"second open session of the store",
       "INSERT INTO cash_sessions (establishment_id, id, terminal_id, status, revision, document) "
       "VALUES ('E', 'OPEN2', 'T', 'open', 1, '{}')",
       SQLITE_CONSTRAINT_UNIQUE},
      {"open session of another store",
       "INSERT INTO cash_sessions (establishment_id, id, terminal_id, status, revision, document) "
       "VALUES ('F', 'OPEN2', 'T', 'open', 1, '{}')",
       SQLITE_OK},
      {"another closed session",
       "INSERT INTO cash_sessions (establishment_id, id, terminal_id, status, revision, document) "
       "VALUES ('E', 'C3', 'T', 'closed', 1, '{}')",
       SQLITE_OK},
      {"second settlement of one sale and method",
       "INSERT INTO card_settlements VALUES ('E', 'N', 'S1', 'C', 'T', 'debit', 5, 5, 0, 'd', 'r', 't', 'O', 'T')",
       SQLITE_CONSTRAINT_UNIQUE},
      {"settlement of the same sale by another method",
       "INSERT INTO card_settlements VALUES ('E', 'N', 'S1', 'C', 'T', 'credit', 5, 5, 0, 'd', 'r', 't', 'O', 'T')",
       SQLITE_OK},
      {"second closing settlement of one session, another method",
       "INSERT INTO card_closing_settlements VALUES ('E', 'N', 'C', 'T', 'consolidated', 5, 5, 0, 'd', 'r', 't', "
       "'O', 'Taxas de Maquininha')",
       SQLITE_CONSTRAINT_UNIQUE},
      {"sale amount of one method in a second closing",
       "INSERT INTO card_closing_sources VALUES ('E', 'CC1', 'S1', 'debit', 5)", SQLITE_OK},
      {"second reversal of one entry",
       "INSERT INTO finance_entries (establishment_id, id, operation, account_id, amount_cents, occurred_on, "
       "document, reverses) VALUES ('E', 'R4', 'F1', 'A', -5, 'd', '{}', 'R1')",
       SQLITE_CONSTRAINT_UNIQUE},
      {"second settlement of one order",
       "INSERT INTO order_advance_settlements VALUES ('E', 'ORD1', 'SALE2', 'OP2', '{}')",
       SQLITE_CONSTRAINT_PRIMARYKEY},
      {"second order settled into one sale",
       "INSERT INTO order_advance_settlements VALUES ('E', 'ORD2', 'SALE1', 'OP2', '{}')", SQLITE_CONSTRAINT_UNIQUE},
      {"another order into another sale",
       "INSERT INTO order_advance_settlements VALUES ('E', 'ORD2', 'SALE2', 'OP2', '{}')", SQLITE_OK},
  };
  for (const auto& c : cases) EXPECT_EQ(insert_code(db_, c.insert), c.code) << c.name;
  // Stored for good and therefore after the loop, where one of the cases inserts the same row and
  // expects it to be accepted.
  db_.exec("INSERT INTO card_closing_sources VALUES ('E', 'CC1', 'S1', 'debit', 5)");
  // The amount changes from 5 to 7 and the row is still refused, so the amount is not part of the
  // key.
  EXPECT_EQ(insert_code(db_, "INSERT INTO card_closing_sources VALUES ('E', 'CC1', 'S1', 'debit', 7)"),
            SQLITE_CONSTRAINT_PRIMARYKEY);
}

// All four card tables must refuse both changing and deleting a row, whatever the change is.
TEST_F(SchemaChecks, CardLedgersCannotBeChangedOrDeleted) {
  // Together with the two settlements among the parents, these rows give each of the four tables
  // exactly one row. Row triggers do not run for an empty table, so an UPDATE or DELETE there
  // would succeed without testing anything.
  db_.exec("INSERT INTO card_fee_expenses VALUES ('E', 'CS1', 15, 'Taxas de Maquininha')");
  db_.exec("INSERT INTO card_closing_sources VALUES ('E', 'CC1', 'S1', 'debit', 100)");
  struct Case {
    const char* table;
    const char* message;
  };
  const Case cases[] = {{"card_settlements", "Settlement is immutable"},
                        {"card_fee_expenses", "Expense is immutable"},
                        {"card_closing_settlements", "Closing settlement is immutable"},
                        {"card_closing_sources", "Closing source is immutable"}};
  for (const auto& c : cases) {
    // The UPDATE assigns a column to itself. The refusal must therefore come from the attempt and
    // not from a changed value.
    for (const std::string& sql : {std::string("UPDATE ") + c.table + " SET establishment_id = establishment_id",
                                   std::string("DELETE FROM ") + c.table}) {
      SCOPED_TRACE(sql);
      try {
        db_.exec(sql);
        ADD_FAILURE() << "accepted";
      } catch (const sqlite::Error& error) {
        // The trigger code separates this refusal from a foreign key violation, which deleting a
        // settlement that still has dependent rows could otherwise cause.
        EXPECT_EQ(error.code(), SQLITE_CONSTRAINT_TRIGGER);
        // The message is part of what is tested; a change of wording in a trigger has to be made
        // here too.
        EXPECT_EQ(std::string(error.what()), c.message);
      }
    }
    // After both refused statements the row is still there.
    EXPECT_EQ(sqlite::query_int64(db_, std::string("SELECT count(*) FROM ") + c.table), 1);
  }
}

// Stores rows with the columns in question left out and reads back what the schema put there,
// which is what code that omits these columns relies on.
TEST_F(SchemaChecks, DefaultsOfTheNewColumns) {
  db_.exec(R"sql(
    INSERT INTO cash_operations (establishment_id, operation_id, action, event, sequence) VALUES ('E', 'D1', 'a', '{}', 7);
    INSERT INTO cash_sync_metadata (establishment_id) VALUES ('E');
    INSERT INTO operational_outbox (establishment_id, operation, operator, terminal, kind, entity, expected_revision, document)
      VALUES ('E', 'D2', 'O', 'T', 'user', 'U1', 0, '{}');
    INSERT INTO order_advance_print_jobs (establishment_id, operation_id, claimed_at) VALUES ('E', 'D3', '2026-01-01T00:00:00Z');
    INSERT INTO order_advance_resolutions (establishment_id, operation_id, source_operation, original_state, document)
      VALUES ('E', 'D4', 'X', 'error', '{}');
    INSERT INTO operator_offline_access (establishment_id, operator_id, verifier) VALUES ('E', 'O', 'v');
  )sql");
  EXPECT_EQ(sqlite::query_text(db_, "SELECT state FROM cash_operations WHERE operation_id = 'D1'"), "pending");
  // Session 'C' comes from the parents, which do not mention review_reason. The text '/closed'
  // shows that the default is an empty text and not NULL, since NULL would have made the joined
  // value NULL.
  EXPECT_EQ(sqlite::query_text(db_, "SELECT review_reason || '/' || status FROM cash_sessions WHERE id = 'C'"),
            "/closed");
  EXPECT_EQ(sqlite::query_text(db_, "SELECT terminals FROM cash_sync_metadata"), "[]");
  EXPECT_EQ(sqlite::query_text(db_, "SELECT state FROM operational_outbox WHERE operation = 'D2'"), "pending");
  // GLOB with digit classes is stricter than a LIKE pattern of underscores: every position of the
  // date and time must be a digit, the fraction has exactly three of them and the text ends in Z.
  EXPECT_EQ(
      sqlite::query_int64(db_,
                          "SELECT created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:"
                          "[0-9][0-9].[0-9][0-9][0-9]Z' FROM operational_outbox WHERE operation = 'D2'"),
      1);
  EXPECT_EQ(sqlite::query_text(db_, "SELECT result FROM order_advance_print_jobs"), "claimed");
  // A resolution starts unapproved. Approval has to be given explicitly, and the superseded
  // proposals view depends on that difference.
  EXPECT_EQ(sqlite::query_int64(db_, "SELECT approved FROM order_advance_resolutions"), 0);
  // Both counters start at 0 and not at NULL, so a new operator has no failed attempts and no lock
  // time.
  EXPECT_EQ(sqlite::query_text(db_, "SELECT failed_attempts || '/' || locked_until FROM operator_offline_access"),
            "0/0");
}

}  // namespace
}  // namespace vexul
