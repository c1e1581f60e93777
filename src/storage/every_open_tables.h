#pragma once

// The tables (and indexes) kept outside the numbered schema steps: each open of a read-write connection makes
// sure they exist (CREATE TABLE IF NOT EXISTS), leaving a table that is already there, and its
// rows, as they are. Each runs as its own batch outside any transaction.

#include "support/sqlite.h"

namespace vexul::every_open_tables {

// finance_sync_receipts and finance_sync_state, used by the finance sync.
void create_finance_sync_receipts_table(sqlite::Connection& db);

// commercial_numbers: the commercial numbers of sales and orders.
void create_commercial_numbers_table(sqlite::Connection& db);

// order_cash_links: the cash session and operation that took an order's payment.
void create_order_cash_links_table(sqlite::Connection& db);

// cash_membership_proofs, cash_closing_bank_intents, cash_closing_snapshots, cash_closing_fences
// and cash_closing_fence_history, used by the shared cash closing.
void create_cash_membership_proofs_table(sqlite::Connection& db);

// local_stock_movements_by_product, pdv_stock_movements_by_product,
// product_admin_movements_by_product, product_admin_outbox_by_product and
// local_stock_receipts_by_product: one product's movements, its edits' states and its receipts,
// read by each product save and each product's stock sum.
void create_stock_movement_indexes(sqlite::Connection& db);

// finance_entries_by_day: a store's ledger in the order the finance book lists it.
void create_finance_entry_index(sqlite::Connection& db);

// product_search_changes, product_search_origin and the triggers on products and product_admin_cache
// that note each write the product search would see in them (catalog/catalog_search_index.cpp).
void create_product_search_changes(sqlite::Connection& db);

// pdv_quote_conversion_queue, cash_movement_rewrites, cash_movement_stamps and their four triggers on
// cash_movements: what keeps two reads of a sale's commit from growing with the day; and
// cash_sessions_in_review and cash_operations_held: what keeps the commit's test of a cash held in
// review from reading every session and cash operation the store ever had.
void create_sale_commit_reads(sqlite::Connection& db);

// card_settlement_mark and its nine triggers on card_settlements, card_closing_settlements and
// card_settlement_outbox: what lets a connection keep the card totals of its sessions.
void create_card_settlement_mark(sqlite::Connection& db);

// stock_figure_notes, stock_figure_origin and the twenty-six triggers on the notes, the stock
// movements, the receipts, the products and the operations: the products, and their operations,
// whose stock figure a write may have changed (catalog/stock_figures.cpp).
void create_stock_figure_notes(sqlite::Connection& db);

// pdv_sale_heads_by_time: the sale heads by their `occurred_at`, for the reads of one day's sales;
// local_sales_by_cash_session: the local sales by their cash session, for the open session's list.
void create_sale_head_time_index(sqlite::Connection& db);

// sale_history_mark, sale_history_changes and their triggers on every table the sale history reads
// (storage/sale_history_changes.h): what keeps one sale's view, a page and a customer's sales from
// reading the whole history, and the history kept up to date by the sales a write touched.
void create_sale_history_mark(sqlite::Connection& db);

// Whether all seventeen tables, thirteen indexes and ninety-seven triggers above are there already: one read of the
// schema in place of parsing their definitions again on every open.
bool all_present(sqlite::Connection& db);

}  // namespace vexul::every_open_tables
