// The whole schema of a new file at version 34, read back from sqlite_master and the table pragmas
// and compared with one table written from the schema's definition: every table (the numbered
// steps' and the ones ensured on every open), view, trigger and named index, column for column,
// with the declared types, NOT NULL, defaults, primary-key positions, unique constraints and
// foreign keys.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "common/temp_dir.h"
#include "storage/local_store.h"
#include "support/sqlite.h"

namespace vexul {
namespace {

// Column entries read "name TYPE [nn] [pkN] [=default]"; the default is the declared expression
// with blanks outside quotes removed and lower-cased outside quotes ("now" stands for the
// millisecond UTC timestamp default). Constraint entries read "unique (cols)" or
// "fk (cols) -> table (cols)", compared as a set. Views list their columns by name. Triggers read
// "timing event on table[: message]". Indexes read "on table (cols) [unique] [partial]", with
// "<expr>" for an expression and the collation named when it is not BINARY.
struct Expected {
  // One of table, view, trigger or index, spelled as sqlite_master's type column spells it,
  // because the test joins it with the name into a key such as "index cash_one_open" and looks
  // that key up among the objects read from the file.
  std::string_view type;
  // The object's name exactly as created. Letter case counts, since the lookup is a plain string
  // comparison, although SQLite itself ignores case in names.
  std::string_view name;
  // Compared in order, so the entries must follow the declared column order. For triggers and
  // indexes this holds a single entry, the one-line description that read_schema builds.
  std::vector<std::string> columns;
  // Left empty for views, triggers and indexes, and for tables such as pdv_heads that declare
  // neither kind. A primary key does not belong here, as its columns carry pkN instead. A unique
  // index made by CREATE INDEX does not either: cash_one_open is a row of its own with "unique" in
  // its description.
  std::vector<std::string> constraints;
};

constexpr std::string_view zero_uuid = "'00000000-0000-0000-0000-000000000000'";

// Gives the expected side of the comparison. The list is built on the first call and lives until
// the program ends, so the test may keep pointers to its elements. The order of the rows carries
// no meaning, as they are looked up by type and name, while the order of the columns within a row
// does. A column added later by ALTER TABLE goes at the end of its table's list, because SQLite
// appends it there.
const std::vector<Expected>& expected_schema() {
  // The leading "=" is the mark table_columns puts before a default, so a use such as
  // "categories_time TEXT nn " + epoch gives a complete entry. The capital T stays because text
  // inside quotes is not lower-cased.
  static const std::string epoch = "='1970-01-01T00:00:00+00:00'";
  // The view is turned into a std::string first, since a string literal and a string_view cannot
  // be joined with +.
  static const std::string zero = "=" + std::string(zero_uuid);
  // Initialised after epoch and zero, which its rows use. A row that repeats an earlier type and
  // name would replace it in the test's map, so each object must be listed once.
  static const std::vector<Expected> schema = {
      // Step 1.
      {"table",
       "installation_identity",
       {"singleton INTEGER pk1", "installation_id TEXT nn", "created_at TEXT nn =now"},
       {"unique (installation_id)"}},
      {"table",
       "terminal_bindings",
       {"establishment_id TEXT pk1", "terminal_id TEXT nn", "name TEXT nn", "bound_at TEXT nn =now", "revoked_at TEXT"},
       {"unique (terminal_id)", "unique (establishment_id, terminal_id)"}},
      // Step 2.
      {"table",
       "categories",
       {"establishment_id TEXT nn pk1", "id TEXT nn pk2", "name TEXT nn", "updated_at TEXT nn"},
       {"fk (establishment_id) -> terminal_bindings (establishment_id)"}},
      {"table",
       "products",
       {"establishment_id TEXT nn pk1", "id TEXT nn pk2", "category_id TEXT", "internal_code TEXT nn", "barcode TEXT",
        "name TEXT nn", "unit TEXT nn", "price_cents INTEGER nn", "stock_milliunits INTEGER nn =0", "status TEXT nn",
        "version INTEGER nn", "updated_at TEXT nn", "cost_cents INTEGER nn =0", "catalog_details_valid INTEGER nn =0",
        "storage_location TEXT nn =''", "supplier_code TEXT nn =''", "no_stock_control INTEGER nn =0"},
       {"unique (establishment_id, internal_code)", "fk (establishment_id) -> terminal_bindings (establishment_id)",
        "fk (establishment_id, category_id) -> categories (establishment_id, id)"}},
      {"index", "products_by_name", {"on products (establishment_id, name)"}, {}},
      {"index", "products_by_barcode", {"on products (establishment_id, barcode)"}, {}},
      {"table",
       "sync_events",
       {"establishment_id TEXT nn pk1", "id TEXT nn pk2", "terminal_id TEXT nn", "operation_id TEXT nn",
        "entity_type TEXT nn", "entity_id TEXT nn", "payload TEXT nn", "status TEXT nn ='pending'",
        "created_at TEXT nn =now"},
       {"unique (establishment_id, operation_id)",
        "fk (establishment_id, terminal_id) -> terminal_bindings (establishment_id, terminal_id)"}},
      {"index", "sync_events_by_store", {"on sync_events (establishment_id, created_at)"}, {}},
      // Steps 3 and 4.
      {"table",
       "catalog_state",
       {"establishment_id TEXT pk1", "categories_time TEXT nn " + epoch, "categories_id TEXT nn " + zero,
        "products_time TEXT nn " + epoch, "products_id TEXT nn " + zero, "last_completed_at TEXT",
        "deletions_time TEXT nn " + epoch, "deletions_id TEXT nn " + zero},
       {"fk (establishment_id) -> terminal_bindings (establishment_id)"}},
      // Step 7.
      {"table",
       "offline_access",
       {"establishment_id TEXT pk1", "verifier TEXT nn", "operator_id TEXT nn", "failed_attempts INTEGER nn =0",
        "locked_until INTEGER nn =0", "role TEXT nn ='operator'"},
       {"fk (establishment_id) -> terminal_bindings (establishment_id)"}},
      // Step 8.
      {"table",
       "local_sales",
       {"establishment_id TEXT nn pk1", "id TEXT nn pk2", "terminal_id TEXT nn", "operator_id TEXT nn",
        "total_cents INTEGER nn", "status TEXT nn ='pending'", "created_at TEXT nn =now", "synced_at TEXT",
        "error_code TEXT", "notes TEXT nn =''", "total_discount_cents INTEGER nn =0", "cash_session_id TEXT"},
       {"unique (id)", "fk (establishment_id, terminal_id) -> terminal_bindings (establishment_id, terminal_id)"}},
      {"table",
       "local_sale_items",
       {"establishment_id TEXT nn pk1", "sale_id TEXT nn pk2", "id TEXT nn pk3", "product_id TEXT nn",
        "quantity_milliunits INTEGER nn", "unit_price_cents INTEGER nn", "discount_cents INTEGER nn =0",
        "catalog_version INTEGER nn", "stock_at_capture_milliunits INTEGER nn", "unit TEXT nn =''", "notes TEXT nn =''",
        "price_override INTEGER nn =0", "no_stock_control INTEGER nn =0"},
       {"fk (establishment_id, sale_id) -> local_sales (establishment_id, id)"}},
      {"table",
       "local_payments",
       {"establishment_id TEXT nn pk1", "sale_id TEXT nn pk2", "id TEXT nn pk3", "method TEXT nn",
        "amount_cents INTEGER nn", "tendered_cents INTEGER nn"},
       {"fk (establishment_id, sale_id) -> local_sales (establishment_id, id)"}},
      {"table",
       "local_stock_movements",
       {"establishment_id TEXT nn pk1", "sale_id TEXT nn pk2", "product_id TEXT nn pk3", "delta_milliunits INTEGER nn"},
       {"fk (establishment_id, sale_id) -> local_sales (establishment_id, id)"}},
      {"table",
       "local_sale_outbox",
       {"establishment_id TEXT nn pk1", "operation_id TEXT nn pk2", "terminal_id TEXT nn", "state TEXT nn ='pending'",
        "attempts INTEGER nn =0", "last_error TEXT"},
       {"unique (operation_id)", "fk (establishment_id, operation_id) -> local_sales (establishment_id, id)",
        "fk (establishment_id, terminal_id) -> terminal_bindings (establishment_id, terminal_id)"}},
      {"index", "local_sales_status", {"on local_sales (establishment_id, status, created_at)"}, {}},
      // Step 9.
      {"table",
       "local_sale_sync_control",
       {"establishment_id TEXT nn pk1", "operation_id TEXT nn pk2", "display_state TEXT nn ='pending'",
        "excluded INTEGER nn =0", "requires_review INTEGER nn =0", "excluded_by TEXT", "excluded_at TEXT",
        "exclusion_reason TEXT", "last_attempt_at TEXT", "receipt_sale_id TEXT", "last_error TEXT",
        "lease_until INTEGER nn =0", "claim_id TEXT"},
       {"fk (establishment_id, operation_id) -> local_sale_outbox (establishment_id, operation_id)"}},
      {"trigger", "local_sale_sync_control_insert", {"after insert on local_sale_outbox"}, {}},
      {"index",
       "local_sale_sync_ready",
       {"on local_sale_sync_control (establishment_id, excluded, display_state, operation_id)"},
       {}},
      // Steps 10 and 11.
      {"table",
       "local_stock_receipts",
       {"establishment_id TEXT nn pk1", "operation_id TEXT nn pk2", "product_id TEXT nn pk3",
        "applied_version INTEGER nn", "delta_milliunits INTEGER nn"},
       {}},
      {"view", "operational_stock", {"establishment_id", "product_id", "available_milliunits"}, {}},
      {"table",
       "pdv_heads",
       {"establishment_id TEXT nn pk1", "entity_kind TEXT nn pk2", "entity_id TEXT nn pk3", "revision INTEGER nn",
        "document TEXT nn"},
       {}},
      {"table",
       "pdv_operations",
       {"establishment_id TEXT nn pk1", "operation_id TEXT nn pk2", "terminal_id TEXT nn", "operator_id TEXT nn",
        "entity_kind TEXT nn", "entity_id TEXT nn", "expected_revision INTEGER nn", "action TEXT nn",
        "before_document TEXT nn", "after_document TEXT nn", "sale_payload TEXT", "created_at TEXT nn =now",
        "state TEXT nn ='pending'", "lease_until INTEGER nn =0", "attempts INTEGER nn =0", "last_error TEXT"},
       {"unique (operation_id)",
        "fk (establishment_id, terminal_id) -> terminal_bindings (establishment_id, terminal_id)"}},
      {"index",
       "pdv_operation_queue",
       {"on pdv_operations (establishment_id, state, entity_kind, entity_id, expected_revision)"},
       {}},
      {"table",
       "pdv_stock_movements",
       {"establishment_id TEXT nn pk1", "operation_id TEXT nn pk2", "product_id TEXT nn pk3",
        "delta_milliunits INTEGER nn"},
       {"fk (establishment_id, operation_id) -> pdv_operations (establishment_id, operation_id)"}},
      {"table",
       "pdv_drafts",
       {"establishment_id TEXT nn pk1", "operator_id TEXT nn pk2", "draft_key TEXT nn pk3", "document TEXT nn",
        "updated_at TEXT nn =now"},
       {}},
      {"table",
       "pdv_remote_audit",
       {"establishment_id TEXT nn pk1", "operation_id TEXT nn pk2", "entity_id TEXT nn", "operator_id TEXT nn",
        "created_at TEXT nn", "action TEXT nn", "before_document TEXT nn", "after_document TEXT nn"},
       {}},
      // Step 12 and its later columns.
      {"table",
       "ux_preferences",
       {"establishment_id TEXT nn pk1", "pref_key TEXT nn pk2", "revision INTEGER nn", "document TEXT nn"},
       {}},
      {"table",
       "ux_customers",
       {"establishment_id TEXT nn pk1", "id TEXT nn pk2", "name TEXT nn", "phone TEXT nn =''", "active INTEGER nn =1",
        "revision INTEGER nn =1", "document TEXT nn ='{}'"},
       {}},
      {"index", "ux_customer_phone", {"on ux_customers (establishment_id, phone)"}, {}},
      {"table",
       "ux_outbox",
       {"sequence INTEGER pk1", "establishment_id TEXT nn", "operation TEXT nn", "operator TEXT nn", "pref_key TEXT nn",
        "expected_revision INTEGER nn", "document TEXT nn", "state TEXT nn ='pending'", "last_error TEXT",
        "terminal_id TEXT"},
       {"unique (operation)"}},
      // Step 14.
      {"table",
       "product_admin_cache",
       {"establishment_id TEXT nn pk1", "id TEXT nn pk2", "revision INTEGER nn", "document TEXT nn"},
       {}},
      {"table",
       "product_admin_outbox",
       {"sequence INTEGER pk1", "establishment_id TEXT nn", "operation TEXT nn", "operator TEXT nn", "terminal TEXT nn",
        "product TEXT nn", "expected_revision INTEGER nn", "document TEXT nn", "state TEXT nn ='pending'",
        "last_error TEXT", "requested_fields TEXT"},
       {"unique (operation)"}},
      {"table",
       "product_admin_movements",
       {"establishment_id TEXT nn pk1", "operation_id TEXT nn pk2", "product_id TEXT nn pk3",
        "delta_milliunits INTEGER nn"},
       {"fk (operation_id) -> product_admin_outbox (operation)"}},
      // Step 17.
      {"index", "products_supplier_code_zip14", {"on products (establishment_id, supplier_code nocase)"}, {}},
      // Step 19.
      {"table",
       "catalog_import_jobs",
       {"establishment_id TEXT nn pk1", "operator TEXT nn pk2", "id TEXT nn pk3", "plan TEXT nn", "backup_path TEXT nn",
        "created_at TEXT nn =current_timestamp"},
       {}},
      {"table",
       "catalog_import_chunks",
       {"establishment_id TEXT nn pk1", "operator TEXT nn pk2", "job TEXT nn pk3", "offset INTEGER nn pk4",
        "result TEXT nn"},
       {"fk (establishment_id, operator, job) -> catalog_import_jobs (establishment_id, operator, id)"}},
      {"table",
       "catalog_import_mappings",
       {"establishment_id TEXT nn pk1", "operator TEXT nn pk2", "name TEXT nn pk3", "document TEXT nn"},
       {}},
      {"table",
       "purchase_previews",
       {"establishment_id TEXT nn pk1", "id TEXT nn pk2", "document TEXT nn", "created_at TEXT nn =current_timestamp"},
       {}},
      {"index", "product_import_sku_zip18", {"on product_admin_cache (establishment_id, <expr>) unique partial"}, {}},
      // Step 20.
      {"table",
       "pricing_audit",
       {"establishment_id TEXT nn pk1", "operation TEXT nn pk2", "before_document TEXT nn",
        "markup_basis_points INTEGER nn", "affected INTEGER nn", "changes TEXT nn", "created_at TEXT nn =now"},
       {}},
      // Step 21.
      {"table",
       "receipt_print_jobs",
       {"establishment_id TEXT nn pk1", "sale_id TEXT nn pk2", "state TEXT nn", "printer_name TEXT nn", "error TEXT",
        "created_at TEXT nn =now"},
       {}},
      // Step 22.
      {"table",
       "cash_configuration",
       {"establishment_id TEXT pk1", "terminal_id TEXT nn", "revision INTEGER nn", "document TEXT nn"},
       {}},
      {"table",
       "cash_sessions",
       {"establishment_id TEXT nn pk1", "id TEXT nn pk2", "terminal_id TEXT nn", "status TEXT nn",
        "revision INTEGER nn", "document TEXT nn", "review_reason TEXT nn =''"},
       {}},
      {"index", "cash_one_open", {"on cash_sessions (establishment_id) unique partial"}, {}},
      {"table",
       "cash_movements",
       {"establishment_id TEXT nn pk1", "id TEXT nn pk2", "session_id TEXT nn", "operation_id TEXT nn",
        "terminal_id TEXT nn", "operator_id TEXT nn", "kind TEXT nn", "occurred_at TEXT nn", "description TEXT nn",
        "components TEXT nn", "sale_id TEXT", "mixed INTEGER nn =0"},
       {"unique (establishment_id, operation_id)",
        "fk (establishment_id, session_id) -> cash_sessions (establishment_id, id)"}},
      {"index", "cash_session_ledger", {"on cash_movements (establishment_id, session_id, occurred_at, id)"}, {}},
      {"table",
       "cash_operations",
       {"establishment_id TEXT nn pk1", "operation_id TEXT nn pk2", "session_id TEXT", "action TEXT nn",
        "event TEXT nn", "state TEXT nn ='pending'", "last_error TEXT", "sequence INTEGER nn"},
       {"unique (establishment_id, sequence)"}},
      {"table",
       "cash_financial_context",
       {"establishment_id TEXT nn pk1", "operation_id TEXT nn pk2", "session_id TEXT nn", "sale_id TEXT nn",
        "context TEXT nn"},
       {}},
      {"table", "cash_sync_metadata", {"establishment_id TEXT pk1", "terminals TEXT nn ='[]'"}, {}},
      // Step 23.
      {"table",
       "customer_aliases",
       {"establishment_id TEXT nn pk1", "alias_id TEXT nn pk2", "customer_id TEXT nn", "phone TEXT nn",
        "operation_id TEXT nn"},
       {}},
      {"index", "customer_alias_target", {"on customer_aliases (establishment_id, customer_id)"}, {}},
      // Step 24.
      {"table",
       "operational_records",
       {"establishment_id TEXT nn pk1", "kind TEXT nn pk2", "id TEXT nn pk3", "revision INTEGER nn",
        "document TEXT nn"},
       {"fk (establishment_id) -> terminal_bindings (establishment_id)"}},
      {"table",
       "operational_outbox",
       {"sequence INTEGER pk1", "establishment_id TEXT nn", "operation TEXT nn", "operator TEXT nn", "terminal TEXT nn",
        "kind TEXT nn", "entity TEXT nn", "expected_revision INTEGER nn", "document TEXT nn",
        "state TEXT nn ='pending'", "last_error TEXT", "created_at TEXT nn =now"},
       {"unique (operation)", "fk (establishment_id) -> terminal_bindings (establishment_id)",
        "fk (establishment_id, kind, entity) -> operational_records (establishment_id, kind, id)"}},
      {"index", "operational_delivery", {"on operational_outbox (establishment_id, state, sequence)"}, {}},
      {"table",
       "operator_offline_access",
       {"establishment_id TEXT nn pk1", "operator_id TEXT nn pk2", "verifier TEXT nn", "failed_attempts INTEGER nn =0",
        "locked_until INTEGER nn =0"},
       {"fk (establishment_id) -> terminal_bindings (establishment_id)"}},
      {"table",
       "operational_policy_state",
       {"establishment_id TEXT nn pk1", "operator_id TEXT nn pk2", "checked_at INTEGER nn"},
       {"fk (establishment_id) -> terminal_bindings (establishment_id)"}},
      // Step 25.
      {"table",
       "finance_records",
       {"establishment_id TEXT nn pk1", "kind TEXT nn pk2", "id TEXT nn pk3", "revision INTEGER nn",
        "document TEXT nn"},
       {}},
      {"table",
       "finance_outbox",
       {"operation TEXT pk1", "establishment_id TEXT nn", "event TEXT nn", "state TEXT nn ='pending'", "error TEXT",
        "sequence INTEGER nn"},
       {"unique (establishment_id, sequence)"}},
      {"table",
       "finance_entries",
       {"establishment_id TEXT nn pk1", "id TEXT nn pk2", "operation TEXT nn", "account_id TEXT nn", "title_kind TEXT",
        "title_id TEXT", "amount_cents INTEGER nn", "principal_cents INTEGER nn =0", "occurred_on TEXT nn",
        "document TEXT nn", "reverses TEXT"},
       {"unique (establishment_id, reverses)", "fk (operation) -> finance_outbox (operation)"}},
      {"index", "finance_title_entries", {"on finance_entries (establishment_id, title_kind, title_id)"}, {}},
      {"index", "finance_account_entries", {"on finance_entries (establishment_id, account_id, occurred_on)"}, {}},
      {"table",
       "cash_bank_checks",
       {"establishment_id TEXT nn pk1", "session_id TEXT nn pk2", "operation TEXT nn", "document TEXT nn"},
       {"unique (establishment_id, operation)",
        "fk (establishment_id, session_id) -> cash_sessions (establishment_id, id)"}},
      // Step 26.
      {"table",
       "patch30_documents",
       {"establishment_id TEXT nn pk1", "scope TEXT nn pk2", "document_key TEXT nn pk3", "revision INTEGER nn",
        "document TEXT nn"},
       {}},
      {"table",
       "patch30_outbox",
       {"operation TEXT pk1", "establishment_id TEXT nn", "operator_id TEXT nn", "terminal_id TEXT nn", "scope TEXT nn",
        "document_key TEXT nn", "intent TEXT nn", "captured_at INTEGER nn", "state TEXT nn ='pending'",
        "server_receipt TEXT"},
       {}},
      {"index", "patch30_queue_store", {"on patch30_outbox (establishment_id, state, captured_at)"}, {}},
      // Step 27.
      {"table",
       "card_settlements",
       {"establishment_id TEXT nn pk1", "id TEXT nn pk2", "source_sale TEXT nn", "source_session TEXT nn",
        "source_terminal TEXT nn", "method TEXT nn", "gross_cents INTEGER nn", "net_cents INTEGER nn",
        "fee_cents INTEGER nn", "received_on TEXT nn", "reference TEXT nn", "captured_at TEXT nn",
        "operator_id TEXT nn", "captured_terminal TEXT nn"},
       {"unique (establishment_id, source_sale, method)",
        "fk (establishment_id, source_session) -> cash_sessions (establishment_id, id)"}},
      {"index", "card_settlements_period", {"on card_settlements (establishment_id, received_on, method)"}, {}},
      {"table",
       "card_fee_expenses",
       {"establishment_id TEXT nn pk1", "settlement_id TEXT nn pk2", "amount_cents INTEGER nn", "category TEXT nn"},
       {"fk (establishment_id, settlement_id) -> card_settlements (establishment_id, id)"}},
      {"table",
       "card_settlement_outbox",
       {"operation TEXT pk1", "establishment_id TEXT nn", "intent TEXT nn", "captured_at TEXT nn",
        "state TEXT nn ='pending'", "server_receipt TEXT"},
       {}},
      {"trigger",
       "card_settlement_immutable_update",
       {"before update on card_settlements: Settlement is immutable"},
       {}},
      {"trigger",
       "card_settlement_immutable_delete",
       {"before delete on card_settlements: Settlement is immutable"},
       {}},
      {"trigger", "card_expense_immutable_update", {"before update on card_fee_expenses: Expense is immutable"}, {}},
      {"trigger", "card_expense_immutable_delete", {"before delete on card_fee_expenses: Expense is immutable"}, {}},
      // Step 28.
      {"table",
       "card_closing_settlements",
       {"establishment_id TEXT nn pk1", "id TEXT nn pk2", "source_session TEXT nn", "source_terminal TEXT nn",
        "method TEXT nn", "gross_cents INTEGER nn", "net_cents INTEGER nn", "fee_cents INTEGER nn",
        "received_on TEXT nn", "reference TEXT nn", "captured_at TEXT nn", "operator_id TEXT nn", "category TEXT nn"},
       {"unique (establishment_id, source_session)",
        "fk (establishment_id, source_session) -> cash_sessions (establishment_id, id)"}},
      {"table",
       "card_closing_sources",
       {"establishment_id TEXT nn pk1", "settlement_id TEXT nn", "source_sale TEXT nn pk2", "method TEXT nn pk3",
        "gross_cents INTEGER nn"},
       {"fk (establishment_id, settlement_id) -> card_closing_settlements (establishment_id, id)"}},
      {"trigger",
       "card_closing_immutable_update",
       {"before update on card_closing_settlements: Closing settlement is immutable"},
       {}},
      {"trigger",
       "card_closing_immutable_delete",
       {"before delete on card_closing_settlements: Closing settlement is immutable"},
       {}},
      {"trigger",
       "card_closing_source_immutable_update",
       {"before update on card_closing_sources: Closing source is immutable"},
       {}},
      {"trigger",
       "card_closing_source_immutable_delete",
       {"before delete on card_closing_sources: Closing source is immutable"},
       {}},
      // Step 32.
      {"table",
       "central_device_keys",
       {"product TEXT nn pk1", "environment TEXT nn pk2", "establishment_id TEXT nn pk3", "terminal_id TEXT nn pk4",
        "public_key_hex TEXT nn", "protected_identity BLOB nn"},
       {}},
      // Step 34.
      {"table",
       "order_advance_events",
       {"establishment_id TEXT nn pk1", "operation_id TEXT nn pk2", "order_id TEXT nn", "action TEXT nn",
        "customer_id TEXT", "document TEXT nn", "server_revision INTEGER"},
       {}},
      {"index", "order_advance_history", {"on order_advance_events (establishment_id, order_id)"}, {}},
      {"table",
       "order_advance_settlements",
       {"establishment_id TEXT nn pk1", "order_id TEXT nn pk2", "sale_id TEXT nn", "operation_id TEXT nn",
        "document TEXT nn"},
       {"unique (establishment_id, sale_id)"}},
      {"table",
       "order_advance_remote",
       {"establishment_id TEXT nn pk1", "order_id TEXT nn pk2", "revision INTEGER nn", "document TEXT nn"},
       {}},
      {"table",
       "order_advance_print_jobs",
       {"establishment_id TEXT nn pk1", "operation_id TEXT nn pk2", "claimed_at TEXT nn", "result TEXT nn ='claimed'"},
       {}},
      {"view",
       "patch29_bank_movements",
       {"establishment_id", "id", "session_id", "operation_id", "terminal_id", "operator_id", "kind", "occurred_at",
        "description", "components", "sale_id", "mixed", "confirmed"},
       {}},
      {"table",
       "order_advance_resolutions",
       {"establishment_id TEXT nn pk1", "operation_id TEXT nn pk2", "source_operation TEXT nn",
        "original_state TEXT nn", "original_error TEXT", "document TEXT nn", "approved INTEGER nn =0", "receipt TEXT"},
       {}},
      {"view", "order_advance_superseded_proposals", {"establishment_id", "operation_id"}, {}},
      // SQLite's own counter of the AUTOINCREMENT columns.
      {"table", "sqlite_sequence", {"name", "seq"}, {}},
      // Ensured on every open, outside the numbered steps.
      {"index", "local_stock_movements_by_product", {"on local_stock_movements (establishment_id, product_id)"}, {}},
      {"index", "pdv_stock_movements_by_product", {"on pdv_stock_movements (establishment_id, product_id)"}, {}},
      {"index",
       "product_admin_movements_by_product",
       {"on product_admin_movements (establishment_id, product_id)"},
       {}},
      {"index", "product_admin_outbox_by_product", {"on product_admin_outbox (establishment_id, product, state)"}, {}},
      {"index",
       "local_stock_receipts_by_product",
       {"on local_stock_receipts (establishment_id, product_id, operation_id, applied_version, delta_milliunits)"},
       {}},
      {"index", "finance_entries_by_day", {"on finance_entries (establishment_id, occurred_on, id)"}, {}},
      {"table",
       "finance_sync_receipts",
       {"establishment_id TEXT nn pk1", "operation TEXT nn pk2", "sequence INTEGER nn", "receipt TEXT nn"},
       {"unique (establishment_id, sequence)"}},
      {"table",
       "finance_sync_state",
       {"establishment_id TEXT pk1", "cursor INTEGER nn =0", "active INTEGER nn =0", "last_error TEXT"},
       {}},
      {"table",
       "commercial_numbers",
       {"establishment_id TEXT nn pk1", "entity_kind TEXT nn pk2", "entity_id TEXT nn pk3", "number INTEGER nn"},
       {"unique (establishment_id, entity_kind, number)"}},
      {"table",
       "order_cash_links",
       {"establishment_id TEXT nn pk1", "order_id TEXT nn pk2", "session_id TEXT nn", "operation_id TEXT nn"},
       {"fk (establishment_id, session_id) -> cash_sessions (establishment_id, id)"}},
      {"table",
       "cash_membership_proofs",
       {"establishment_id TEXT nn pk1", "session_id TEXT nn pk2", "terminal_id TEXT nn pk3", "revision INTEGER nn"},
       {}},
      {"table",
       "cash_closing_bank_intents",
       {"establishment_id TEXT nn pk1", "request_id TEXT nn pk2", "session_id TEXT nn", "operator_id TEXT nn",
        "document TEXT nn", "applied INTEGER nn =0"},
       {}},
      {"table",
       "cash_closing_snapshots",
       {"establishment_id TEXT nn pk1", "session_id TEXT nn pk2", "response TEXT nn"},
       {}},
      {"table",
       "cash_closing_fences",
       {"establishment_id TEXT nn pk1", "session_id TEXT nn pk2", "request_id TEXT nn", "revision INTEGER nn",
        "epoch INTEGER nn", "state TEXT nn"},
       {}},
      {"table",
       "cash_closing_fence_history",
       {"establishment_id TEXT nn pk1", "session_id TEXT nn pk2", "request_id TEXT nn", "revision INTEGER nn",
        "epoch INTEGER nn pk3", "state TEXT nn"},
       {}},
      // What the search index and a sale's commit follow by.
      {"table",
       "product_search_changes",
       {"sequence INTEGER pk1", "establishment_id TEXT nn", "product_id TEXT nn"},
       {"unique (establishment_id, product_id)"}},
      {"table", "product_search_origin", {"token TEXT nn"}, {}},
      {"trigger", "product_search_insert", {"after insert on products"}, {}},
      {"trigger", "product_search_update", {"after update on products"}, {}},
      {"trigger", "product_search_row_update", {"after update on products"}, {}},
      {"trigger", "product_search_delete", {"after delete on products"}, {}},
      {"trigger", "product_search_insert_collides", {"before insert on products"}, {}},
      {"trigger", "product_search_update_collides", {"before update on products"}, {}},
      {"trigger", "product_search_admin_insert", {"after insert on product_admin_cache"}, {}},
      {"trigger", "product_search_admin_update", {"after update on product_admin_cache"}, {}},
      {"trigger", "product_search_admin_delete", {"after delete on product_admin_cache"}, {}},
      {"trigger", "product_search_admin_insert_collides", {"before insert on product_admin_cache"}, {}},
      {"trigger", "product_search_admin_update_collides", {"before update on product_admin_cache"}, {}},
      {"index",
       "pdv_quote_conversion_queue",
       {"on pdv_operations (establishment_id, state, entity_kind, entity_id, expected_revision) partial"},
       {}},
      {"index", "pdv_sale_heads_by_time", {"on pdv_heads (establishment_id, <expr>) partial"}, {}},
      {"index", "local_sales_by_cash_session", {"on local_sales (establishment_id, cash_session_id)"}, {}},
      {"index", "cash_sessions_in_review", {"on cash_sessions (establishment_id) partial"}, {}},
      {"index", "cash_operations_held", {"on cash_operations (establishment_id) partial"}, {}},
      {"table", "cash_movement_rewrites", {"rewritten INTEGER nn"}, {}},
      {"table", "cash_movement_stamps", {"movement INTEGER pk1", "stamp BLOB nn"}, {}},
      {"trigger", "cash_movement_stamped", {"after insert on cash_movements"}, {}},
      {"trigger", "cash_movement_rewritten", {"after update on cash_movements"}, {}},
      {"trigger", "cash_movement_removed", {"after delete on cash_movements"}, {}},
      {"trigger", "cash_movement_replaced", {"before insert on cash_movements"}, {}},
      {"table", "card_settlement_mark", {"mark BLOB nn"}, {}},
      {"trigger", "card_settlement_marked_insert", {"after insert on card_settlements"}, {}},
      {"trigger", "card_settlement_marked_update", {"after update on card_settlements"}, {}},
      {"trigger", "card_settlement_marked_delete", {"after delete on card_settlements"}, {}},
      {"trigger", "card_closing_marked_insert", {"after insert on card_closing_settlements"}, {}},
      {"trigger", "card_closing_marked_update", {"after update on card_closing_settlements"}, {}},
      {"trigger", "card_closing_marked_delete", {"after delete on card_closing_settlements"}, {}},
      {"trigger", "card_outbox_marked_insert", {"after insert on card_settlement_outbox"}, {}},
      {"trigger", "card_outbox_marked_update", {"after update on card_settlement_outbox"}, {}},
      {"trigger", "card_outbox_marked_delete", {"after delete on card_settlement_outbox"}, {}},
      // What a connection's kept stock figures follow by.
      {"table",
       "stock_figure_notes",
       {"sequence INTEGER pk1", "establishment_id TEXT nn", "product_id TEXT nn", "operation_id TEXT"},
       {}},
      {"trigger", "stock_figure_notes_kept", {"after insert on stock_figure_notes"}, {}},
      {"table", "stock_figure_origin", {"token TEXT nn"}, {}},
      {"trigger", "stock_figure_local_insert", {"after insert on local_stock_movements"}, {}},
      {"trigger", "stock_figure_local_update", {"after update on local_stock_movements"}, {}},
      {"trigger", "stock_figure_local_delete", {"after delete on local_stock_movements"}, {}},
      {"trigger", "stock_figure_pdv_insert", {"after insert on pdv_stock_movements"}, {}},
      {"trigger", "stock_figure_pdv_update", {"after update on pdv_stock_movements"}, {}},
      {"trigger", "stock_figure_pdv_delete", {"after delete on pdv_stock_movements"}, {}},
      {"trigger", "stock_figure_admin_insert", {"after insert on product_admin_movements"}, {}},
      {"trigger", "stock_figure_admin_update", {"after update on product_admin_movements"}, {}},
      {"trigger", "stock_figure_admin_delete", {"after delete on product_admin_movements"}, {}},
      {"trigger", "stock_figure_receipt_insert", {"after insert on local_stock_receipts"}, {}},
      {"trigger", "stock_figure_receipt_update", {"after update on local_stock_receipts"}, {}},
      {"trigger", "stock_figure_receipt_delete", {"after delete on local_stock_receipts"}, {}},
      {"trigger", "stock_figure_product_insert", {"after insert on products"}, {}},
      {"trigger", "stock_figure_product_update", {"after update on products"}, {}},
      {"trigger", "stock_figure_product_delete", {"after delete on products"}, {}},
      {"trigger", "stock_figure_operation_insert", {"after insert on pdv_operations"}, {}},
      {"trigger", "stock_figure_operation_update", {"after update on pdv_operations"}, {}},
      {"trigger", "stock_figure_operation_delete", {"after delete on pdv_operations"}, {}},
      {"trigger", "stock_figure_operation_collides", {"before insert on pdv_operations"}, {}},
      {"trigger", "stock_figure_operation_update_collides", {"before update on pdv_operations"}, {}},
      {"trigger", "stock_figure_edit_insert", {"after insert on product_admin_outbox"}, {}},
      {"trigger", "stock_figure_edit_update", {"after update on product_admin_outbox"}, {}},
      {"trigger", "stock_figure_edit_delete", {"after delete on product_admin_outbox"}, {}},
      {"trigger", "stock_figure_edit_collides", {"before insert on product_admin_outbox"}, {}},
      {"trigger", "stock_figure_edit_update_collides", {"before update on product_admin_outbox"}, {}},
      {"index",
       "cash_movements_by_sale",
       {"on cash_movements (establishment_id, sale_id, occurred_at, id) partial"},
       {}},
      {"index", "cash_financial_context_by_sale", {"on cash_financial_context (establishment_id, sale_id)"}, {}},
      {"table", "sale_history_mark", {"mark BLOB nn"}, {}},
      {"table",
       "sale_history_changes",
       {"sequence INTEGER pk1", "establishment_id nn", "sale_id nn"},
       {"unique (establishment_id, sale_id)"}},
      {"trigger", "sale_history_note_local_sales_insert", {"after insert on local_sales"}, {}},
      {"trigger", "sale_history_note_local_sales_delete", {"after delete on local_sales"}, {}},
      {"trigger", "sale_history_note_local_sales_update", {"after update on local_sales"}, {}},
      {"trigger", "sale_history_note_local_sales_insert_collides", {"before insert on local_sales"}, {}},
      {"trigger", "sale_history_note_local_sales_update_collides", {"before update on local_sales"}, {}},
      {"trigger", "sale_history_note_local_sale_sync_control_insert", {"after insert on local_sale_sync_control"}, {}},
      {"trigger", "sale_history_note_local_sale_sync_control_delete", {"after delete on local_sale_sync_control"}, {}},
      {"trigger", "sale_history_note_local_sale_sync_control_update", {"after update on local_sale_sync_control"}, {}},
      {"trigger", "sale_history_note_local_sale_items_insert", {"after insert on local_sale_items"}, {}},
      {"trigger", "sale_history_note_local_sale_items_delete", {"after delete on local_sale_items"}, {}},
      {"trigger", "sale_history_note_local_sale_items_update", {"after update on local_sale_items"}, {}},
      {"trigger", "sale_history_note_local_payments_insert", {"after insert on local_payments"}, {}},
      {"trigger", "sale_history_note_local_payments_delete", {"after delete on local_payments"}, {}},
      {"trigger", "sale_history_note_local_payments_update", {"after update on local_payments"}, {}},
      {"trigger", "sale_history_note_cash_movements_insert", {"after insert on cash_movements"}, {}},
      {"trigger", "sale_history_note_cash_movements_delete", {"after delete on cash_movements"}, {}},
      {"trigger", "sale_history_note_cash_movements_update", {"after update on cash_movements"}, {}},
      {"trigger", "sale_history_note_cash_movements_insert_collides", {"before insert on cash_movements"}, {}},
      {"trigger", "sale_history_note_cash_movements_update_collides", {"before update on cash_movements"}, {}},
      {"trigger", "sale_history_note_cash_financial_context_insert", {"after insert on cash_financial_context"}, {}},
      {"trigger", "sale_history_note_cash_financial_context_delete", {"after delete on cash_financial_context"}, {}},
      {"trigger", "sale_history_note_cash_financial_context_update", {"after update on cash_financial_context"}, {}},
      {"trigger",
       "sale_history_note_cash_financial_context_insert_collides",
       {"before insert on cash_financial_context"},
       {}},
      {"trigger",
       "sale_history_note_cash_financial_context_update_collides",
       {"before update on cash_financial_context"},
       {}},
      {"trigger", "sale_history_note_commercial_numbers_insert", {"after insert on commercial_numbers"}, {}},
      {"trigger", "sale_history_note_commercial_numbers_delete", {"after delete on commercial_numbers"}, {}},
      {"trigger", "sale_history_note_commercial_numbers_update", {"after update on commercial_numbers"}, {}},
      {"trigger", "sale_history_note_commercial_numbers_insert_collides", {"before insert on commercial_numbers"}, {}},
      {"trigger", "sale_history_note_commercial_numbers_update_collides", {"before update on commercial_numbers"}, {}},
      {"trigger", "sale_history_note_pdv_heads_insert", {"after insert on pdv_heads"}, {}},
      {"trigger", "sale_history_note_pdv_heads_delete", {"after delete on pdv_heads"}, {}},
      {"trigger", "sale_history_note_pdv_heads_update", {"after update on pdv_heads"}, {}},
      {"trigger", "sale_history_note_pdv_operations_insert", {"after insert on pdv_operations"}, {}},
      {"trigger", "sale_history_note_pdv_operations_delete", {"after delete on pdv_operations"}, {}},
      {"trigger", "sale_history_note_pdv_operations_update", {"after update on pdv_operations"}, {}},
      {"trigger", "sale_history_note_pdv_operations_insert_collides", {"before insert on pdv_operations"}, {}},
      {"trigger", "sale_history_note_pdv_operations_update_collides", {"before update on pdv_operations"}, {}},
      {"trigger", "sale_history_whole_installation_identity_insert", {"after insert on installation_identity"}, {}},
      {"trigger", "sale_history_whole_installation_identity_update", {"after update on installation_identity"}, {}},
      {"trigger", "sale_history_whole_installation_identity_delete", {"after delete on installation_identity"}, {}},
      {"trigger", "sale_history_whole_terminal_bindings_insert", {"after insert on terminal_bindings"}, {}},
      {"trigger", "sale_history_whole_terminal_bindings_update", {"after update on terminal_bindings"}, {}},
      {"trigger", "sale_history_whole_terminal_bindings_delete", {"after delete on terminal_bindings"}, {}},
      {"trigger", "sale_history_whole_products_insert", {"after insert on products"}, {}},
      {"trigger", "sale_history_whole_products_update", {"after update on products"}, {}},
      {"trigger", "sale_history_whole_products_delete", {"after delete on products"}, {}},
      {"trigger", "sale_history_whole_cash_operations_insert", {"after insert on cash_operations"}, {}},
      {"trigger", "sale_history_whole_cash_operations_update", {"after update on cash_operations"}, {}},
      {"trigger", "sale_history_whole_cash_operations_delete", {"after delete on cash_operations"}, {}},
      {"trigger", "sale_history_whole_cash_sessions_insert", {"after insert on cash_sessions"}, {}},
      {"trigger", "sale_history_whole_cash_sessions_update", {"after update on cash_sessions"}, {}},
      {"trigger", "sale_history_whole_cash_sessions_delete", {"after delete on cash_sessions"}, {}},
      {"trigger", "sale_history_whole_customer_aliases_insert", {"after insert on customer_aliases"}, {}},
      {"trigger", "sale_history_whole_customer_aliases_update", {"after update on customer_aliases"}, {}},
      {"trigger", "sale_history_whole_customer_aliases_delete", {"after delete on customer_aliases"}, {}},
      {"trigger", "sale_history_whole_order_cash_links_insert", {"after insert on order_cash_links"}, {}},
      {"trigger", "sale_history_whole_order_cash_links_update", {"after update on order_cash_links"}, {}},
      {"trigger", "sale_history_whole_order_cash_links_delete", {"after delete on order_cash_links"}, {}},
      {"trigger", "sale_history_whole_pdv_operations_insert", {"after insert on pdv_operations"}, {}},
      {"trigger", "sale_history_whole_pdv_operations_update", {"after update on pdv_operations"}, {}},
      {"trigger", "sale_history_whole_pdv_operations_delete", {"after delete on pdv_operations"}, {}},
      {"trigger", "sale_history_whole_products_insert_collides", {"before insert on products"}, {}},
      {"trigger", "sale_history_whole_cash_operations_insert_collides", {"before insert on cash_operations"}, {}},
      {"trigger", "sale_history_whole_cash_operations_update_collides", {"before update on cash_operations"}, {}},
      {"trigger", "sale_history_whole_pdv_operations_insert_collides", {"before insert on pdv_operations"}, {}},
      {"trigger", "sale_history_whole_pdv_operations_update_collides", {"before update on pdv_operations"}, {}},
  };
  // The reference stays valid for the rest of the run, as it names a function-local static.
  return schema;
}

// Blanks outside quoted literals dropped and the rest lower-cased, so that spelling choices
// (spacing, keyword case) do not count while every literal stays byte for byte.
std::string normalize_sql(std::string_view text) {
  // The result is meant for comparison and not for running: dropping blanks outside quotes also
  // joins neighbouring words, so "a OR b" becomes "aorb". Both sides of a comparison therefore
  // have to be in this form, which is how the defaults in expected_schema are written.
  std::string out;
  // True between an opening and a closing single quote. A doubled quote inside a literal, as in
  // 'it''s', turns the flag off and straight on again with nothing in between, so the literal
  // still comes through unchanged.
  bool quoted = false;
  for (char c : text) {
    // The flag flips before the character is copied. That has no effect on the quote itself, which
    // is neither a blank nor a letter, but it means the first character after it is already judged
    // by the new state.
    if (c == '\'') quoted = !quoted;
    // The cast to unsigned char is needed because isspace is undefined for negative values, which
    // a plain char can hold for bytes above 127, as in accented UTF-8 text.
    if (!quoted && std::isspace(static_cast<unsigned char>(c))) continue;
    // For example "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')" loses just the blank after the comma.
    // The capitals in the format string survive, and they must, since %m and %M mean month and
    // minute. An unquoted CURRENT_TIMESTAMP comes out as current_timestamp.
    out += quoted ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Used for the column lists of unique constraints, foreign keys and indexes, so the separator here
// has to match the one written in the expected entries.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  // The separator depends on whether anything has been written yet, so there is no trailing comma:
  // {"establishment_id", "id"} gives "establishment_id, id", and an empty list gives an empty
  // string.
  for (const auto& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

// Builds one entry per column by appending the parts in a fixed order: name, type, nn, pkN,
// default. The expected strings are compared whole, so a part written in another place, such as
// "pk1 nn", would be a mismatch.
std::vector<std::string> table_columns(sqlite::Connection& db, const std::string& table) {
  auto stmt = db.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid");
  stmt.bind(1, table);
  std::vector<std::string> columns;
  while (stmt.step()) {
    // Traced for stock_milliunits of products: the name, then " INTEGER", then " nn", no pk part
    // because its position is 0, then " =0", which gives "stock_milliunits INTEGER nn =0".
    std::string entry = stmt.column_text(0);
    if (!stmt.column_text(1).empty()) entry += " " + stmt.column_text(1);
    if (stmt.column_int64(2) != 0) entry += " nn";
    // pk is the column's position within the primary key counted from 1, or 0 outside it, and it
    // need not follow the column order. In card_closing_sources the second column, settlement_id,
    // has no position, while source_sale after it is pk2.
    if (stmt.column_int64(4) != 0) entry += " pk" + std::to_string(stmt.column_int64(4));
    // SQL null here means that no default was declared. A default of the empty string is not null:
    // it is reported as the two quote characters and yields the entry part "=''".
    if (!stmt.is_null(3)) {
      // Normalised before it is compared with the timestamp expression below, so that expression
      // has to be written there without the blank after the comma.
      std::string value = normalize_sql(stmt.column_text(3));
      // The long timestamp expression is shortened to "now", so created_at reads "created_at TEXT
      // nn =now". It must match in full: a variant with another format string keeps its own text
      // and shows up as a difference. The default current_timestamp is also left as it is, which
      // keeps the two kinds of timestamp apart in the list.
      entry += " =" + (value == "strftime('%Y-%m-%dT%H:%M:%fZ','now')" ? std::string("now") : value);
    }
    columns.push_back(entry);
  }
  return columns;
}

// Types, nn and defaults are left out, as a view's columns come from its query and carry no such
// declarations of their own. The order is kept, so two swapped columns in the view's SELECT are a
// difference.
std::vector<std::string> view_columns(sqlite::Connection& db, const std::string& view) {
  auto stmt = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  stmt.bind(1, view);
  std::vector<std::string> columns;
  while (stmt.step()) columns.push_back(stmt.column_text(0));
  return columns;
}

// Serves both the named indexes and the automatic indexes that SQLite creates behind unique
// constraints, so both are written in the same way. table_constraints and read_schema call it
// while a statement of their own is still being stepped, which SQLite allows on one connection.
std::vector<std::string> index_column_names(sqlite::Connection& db, const std::string& index) {
  // index_xinfo also returns the columns SQLite appends to find the table row, such as the rowid,
  // and marks them with key = 0. Without the filter products_by_name would list something after
  // its declared two columns. seqno gives the order within the index, which decides what lookups
  // it can serve.
  auto stmt = db.prepare("SELECT cid, name, coll FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno");
  stmt.bind(1, index);
  std::vector<std::string> names;
  while (stmt.step()) {
    // A cid of -2 marks an indexed expression, which has no column name to read. The placeholder
    // keeps its place in the list, so pdv_sale_heads_by_time reads "establishment_id, <expr>". The
    // text of the expression is not part of the entry, and changing it needs no edit in the
    // expected list.
    std::string name = stmt.column_int64(0) == -2 ? "<expr>" : stmt.column_text(1);
    // Lower-cased because SQLite reports built-in collations in capitals, while a schema may spell
    // them in any case.
    std::string collation = stmt.column_text(2);
    std::transform(collation.begin(), collation.end(), collation.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // BINARY is the default and is left unsaid to keep the entries short. Any other collation
    // follows the column name, so supplier_code with NOCASE becomes "supplier_code nocase".
    if (collation != "binary") name += " " + collation;
    // Reached once for each key column, so an index over five columns, such as
    // pdv_operation_queue, gives five names in index order.
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> table_constraints(sqlite::Connection& db, const std::string& table) {
  std::vector<std::string> constraints;
  // Origin 'u' marks an index that comes from a UNIQUE constraint, 'pk' one from the primary key
  // and 'c' one from CREATE INDEX. The last two are left out because the pk positions and the
  // index rows cover them, and listing them here would report the same fact twice.
  auto uniques = db.prepare("SELECT name FROM pragma_index_list(?1) WHERE origin = 'u'");
  uniques.bind(1, table);
  // The name found here is that of an automatic index, which read_schema filters out of its own
  // list. Its columns are read through that name, so the constraint appears as "unique
  // (establishment_id, sale_id)" and not under the numbered name SQLite gave it.
  while (uniques.step())
    constraints.push_back("unique (" + joined(index_column_names(db, uniques.column_text(0))) + ")");

  auto keys = db.prepare("SELECT id, \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?1) ORDER BY id, seq");
  keys.bind(1, table);
  // Keyed by the foreign key's id. Slot 0 holds the columns of this table and slot 1 those of the
  // parent, filled in step so that equal positions belong together.
  std::map<std::int64_t, std::array<std::vector<std::string>, 2>> by_id;
  // The parent table for each id, kept apart because it is one value per key, while the columns
  // are one per row.
  std::map<std::int64_t, std::string> parent;
  while (keys.step()) {
    // Traced for catalog_import_chunks: three rows arrive with the same id, giving the sides
    // establishment_id, operator, job and establishment_id, operator, id. They end as one entry,
    // "fk (establishment_id, operator, job) -> catalog_import_jobs (establishment_id, operator,
    // id)".
    auto id = keys.column_int64(0);
    // Written again for each column of the key with the same value, which does no harm.
    parent[id] = keys.column_text(1);
    // The id's slot comes into being at its first row, as operator[] inserts an empty pair of
    // lists.
    by_id[id][0].push_back(keys.column_text(2));
    by_id[id][1].push_back(keys.column_text(3));
  }
  // The id itself stays out of the text: SQLite assigns it, and it says nothing about what the key
  // means.
  for (const auto& [id, sides] : by_id)
    constraints.push_back("fk (" + joined(sides[0]) + ") -> " + parent[id] + " (" + joined(sides[1]) + ")");
  std::sort(constraints.begin(), constraints.end());
  return constraints;
}

std::string trigger_description(const std::string& sql) {
  // Static because building a std::regex is slow and the function runs for each of the 125
  // triggers. The three groups are timing, event and table. The lazy gap between event and "on"
  // steps over an UPDATE OF column list. The timing word is required, so a trigger that leaves it
  // out and relies on SQLite's default is reported as unparsed.
  static const std::regex head(
      R"(create\s+trigger\s+(?:if\s+not\s+exists\s+)?\S+\s+(before|after|instead\s+of)\s+(insert|update|delete)\b.*?\s+on\s+([A-Za-z0-9_]+))",
      std::regex::icase);
  // Captures the message of a RAISE(ABORT, '...') up to the next single quote. The other forms,
  // such as RAISE(IGNORE), do not match and add nothing to the description.
  static const std::regex raise(R"(raise\s*\(\s*abort\s*,\s*'([^']*)')", std::regex::icase);
  std::smatch match;
  // A statement the pattern does not fit yields its whole text, which matches no expected entry.
  // The test then fails and prints the SQL, where an empty description would hide the reason.
  if (!std::regex_search(sql, match, head)) return "unparsed: " + sql;
  // Takes its argument by value, so the matched piece is copied and the trigger's text is left
  // alone.
  auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  };
  // Has to be built before the next search, which overwrites match. Timing and event are
  // lower-cased because SQL may spell them in either case, while the table name keeps its
  // spelling.
  std::string out = lower(match[1]) + " " + lower(match[2]) + " on " + match[3].str();
  // The message is what a caller sees when the trigger refuses a change, so its wording is part of
  // the schema. For card_settlement_immutable_update the result is "before update on
  // card_settlements: Settlement is immutable".
  if (std::regex_search(sql, match, raise)) out += ": " + match[1].str();
  return out;
}

// What was read from the file for one object, in the same notation as Expected, so the two can be
// compared field by field. Type and name are missing here because they form the key of the map
// that holds it.
struct Actual {
  // Holds exactly one text for a trigger or an index, and one per column for a table or a view.
  std::vector<std::string> columns;
  // Filled for tables and left empty for the other three types, which matches the empty lists in
  // their expected rows.
  std::vector<std::string> constraints;
};

// Walks sqlite_master once and asks the helpers above for the details of each object, according to
// its type. The result is keyed by type and name, so an object that exists under the right name
// but as another type shows up as one missing and one unexpected object.
std::map<std::string, Actual> read_schema(sqlite::Connection& db) {
  std::map<std::string, Actual> objects;
  // Automatic indexes are skipped because their constraints are already reported through
  // table_constraints and pkN. The underscores are escaped since a bare "_" in LIKE matches any
  // character. sqlite_sequence is not filtered, which is why the expected list has a row for it.
  auto stmt = db.prepare(
      "SELECT type, name, tbl_name, sql FROM sqlite_master "
      "WHERE name NOT LIKE 'sqlite\\_autoindex\\_%' ESCAPE '\\' ORDER BY type, name");
  // The statement stays open while the helpers prepare others on the same connection. They just
  // read, so the schema does not change under the walk.
  while (stmt.step()) {
    std::string type = stmt.column_text(0);
    std::string name = stmt.column_text(1);
    Actual actual;
    if (type == "table") {
      actual.columns = table_columns(db, name);
      actual.constraints = table_constraints(db, name);
    } else if (type == "view") {
      actual.columns = view_columns(db, name);
    } else if (type == "trigger") {
      // The fourth column is the CREATE statement as SQLite stored it, the one source for a
      // trigger's timing, event and message.
      actual.columns = {trigger_description(stmt.column_text(3))};
    } else if (type == "index") {
      // tbl_name is the table the index belongs to, so products_by_name gives "on products
      // (establishment_id, name)" before any flags are added.
      std::string description = "on " + stmt.column_text(2) + " (" + joined(index_column_names(db, name)) + ")";
      auto flags = db.prepare("SELECT \"unique\", partial FROM pragma_index_list(?1) WHERE name = ?2");
      flags.bind(1, stmt.column_text(2)).bind(2, name);
      // One row at most, since index names are unique within a database.
      if (flags.step()) {
        // The order of the two flags is fixed, so an index with both reads "... unique partial",
        // as cash_one_open does.
        if (flags.column_int64(0) != 0) description += " unique";
        // Says just that the index has a WHERE clause. The condition itself is not part of the
        // entry, so this comparison does not follow a change to it.
        if (flags.column_int64(1) != 0) description += " partial";
      }
      // Wrapped in a one-element list so that the test can compare all four types through the same
      // field.
      actual.columns = {description};
    }
    // The key is built in the same way as on the expected side, type, one blank, name, and the two
    // must stay alike or nothing would be found.
    objects[type + " " + name] = actual;
  }
  return objects;
}

// Compares in both directions. The first loop finds objects that are missing or differ, the second
// finds objects the list does not know. The checks do not stop the test, so one run shows the full
// set of differences, each with its key. A change to the schema has to be entered in
// expected_schema, and in the counts of the next test if an object is added or dropped.
TEST(SchemaInventory, NewFileHoldsExactlyTheSchemaOfVersion34) {
  // Declared before the connection, so it is destroyed after it and the directory outlives the
  // open database.
  testing::TempDir dir;
  // The directory is new, so the file does not exist yet and its schema comes entirely from this
  // one open call, the numbered steps and the ensured objects together.
  auto db = local_store::open_local_store(dir / "vexul.sqlite3");
  // Checked without ending the test: if the version has moved on, the comparison below still runs
  // and shows which objects changed with it.
  EXPECT_EQ(db.user_version(), 34);

  // Read in full before comparing, so the loops work on plain values and need no open statement.
  auto actual = read_schema(db);
  // Holds pointers and no copies, which is sound because the list they point into is static and is
  // not changed after it is built.
  std::map<std::string, const Expected*> expected;
  // The loop variable has to be a reference. With a copy, the address taken below would be that of
  // a local that is gone after each pass.
  for (const auto& object : expected_schema())
    expected[std::string(object.type) + " " + std::string(object.name)] = &object;

  for (const auto& [key, object] : expected) {
    auto found = actual.find(key);
    // A missing object is reported and skipped, since going on would read through the end
    // iterator. A renamed table is reported here under its new name and by the last loop under the
    // old one, whichever side is out of date.
    if (found == actual.end()) {
      ADD_FAILURE() << "missing: " << key;
      continue;
    }
    // Compares whole lists in order, so an added column, a changed default or two swapped columns
    // each fail. The key in the message tells which object it was, as the column texts alone do
    // not.
    EXPECT_EQ(found->second.columns, object->columns) << key;
    // A copy, because the list is const and has to be sorted. The rows can therefore give their
    // constraints in whatever order reads best.
    auto constraints = object->constraints;
    // Uses the same plain string order as table_constraints, without which equal sets could still
    // compare as unequal.
    std::sort(constraints.begin(), constraints.end());
    EXPECT_EQ(found->second.constraints, constraints) << key;
  }
  // The first loop cannot see objects the list lacks, so this one goes through the file's side. An
  // index added to the schema and not to the list is reported here as unexpected.
  for (const auto& [key, object] : actual) EXPECT_TRUE(expected.count(key)) << "unexpected: " << key;
}

// Counted on the file itself, so a missing or extra object fails here too, whatever the list says.
TEST(SchemaInventory, CountsMatchTheSummaryOfVersion34) {
  // A directory and a file of its own, so this test does not depend on the one above and can run
  // alone or in any order.
  testing::TempDir dir;
  // Opened in the same way as above, so the totals cover what the numbered steps create and what
  // each open ensures.
  auto db = local_store::open_local_store(dir / "vexul.sqlite3");
  // Looking up a type that the query did not return inserts a zero, so a schema without views
  // would fail with 0 against 3 and not with a missing key. The totals are written as sums, such
  // as 59 + 18 + 1 for 78 tables, so that a new object changes the term of the group it belongs
  // to.
  std::map<std::string, std::int64_t> counts;
  auto stmt =
      db.prepare("SELECT type, count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex_%' GROUP BY type");
  while (stmt.step()) counts[stmt.column_text(0)] = stmt.column_int64(1);
  // 59 tables of the numbered steps, eighteen ensured on every open, and SQLite's sqlite_sequence.
  EXPECT_EQ(counts["table"], 59 + 18 + 1);
  // These are operational_stock, patch29_bank_movements and order_advance_superseded_proposals.
  // They all come from the numbered steps, so there is no second term here.
  EXPECT_EQ(counts["view"], 3);
  // Nine of the numbered steps and 116 ensured on every open.
  EXPECT_EQ(counts["trigger"], 9 + 116);
  // 18 of the numbered steps and thirteen ensured on every open.
  EXPECT_EQ(counts["index"], 18 + 13);
  // The lookups above have put the four known types into the map whether or not rows were found.
  // So this check does not prove that they exist, which the totals do, but that sqlite_master
  // returned no fifth type.
  EXPECT_EQ(counts.size(), 4u);
}

}  // namespace
}  // namespace vexul
