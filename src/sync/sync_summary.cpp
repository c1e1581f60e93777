#include "sync/sync_summary.h"

#include "catalog/pricing_recovery.h"
#include "customers/ux_recovery.h"
#include "profile/historical_profile.h"
#include "storage/engine_queries.h"
#include "support/failure.h"
#include "support/single_row.h"

#include <array>
#include <initializer_list>

namespace vexul::sync_summary {

namespace {

namespace q = engine_queries;

constexpr std::string_view pending_sale_ids_sql =
    "SELECT CASE WHEN action IN ('convert','quote_sale') THEN json_extract(after_document,'$.converted_sale_id') "
    "ELSE entity_id END FROM pdv_operations WHERE establishment_id=?1 AND state IN ('pending','syncing') AND "
    "(entity_kind='sale' OR action IN ('convert','quote_sale'))";

bool has_state(const offline_sales::LocalSaleStatus& sale, std::string_view a, std::string_view b) {
  return sale.status == a || sale.status == b;
}

using CountQuery = sqlite::RowQuery<1, sqlite::Count>;

std::uint64_t count(sqlite::Connection& db, const CountQuery& query, std::string_view store) {
  return sqlite::read_single_row(db, query, store);
}

// The counts one after the other, so the first failing one is the one answered.
std::uint64_t sum_in_order(sqlite::Connection& db, std::string_view store,
                           std::initializer_list<const CountQuery*> queries) {
  std::uint64_t total = 0;
  for (const CountQuery* query : queries) total += count(db, *query, store);
  return total;
}

}  // namespace

std::optional<std::string> next_pending_sale_id(PendingSaleIds& iteration) {
  if (iteration.ended) return std::nullopt;
  bool row = false;
  try {
    row = iteration.rows.step();
  } catch (const sqlite::Error&) {
    iteration.ended = true;
    sqlite3_reset(iteration.rows.handle());
    throw;
  }
  if (row) {
    constexpr std::array<sqlite::ColumnKind, 1> text = {sqlite::ColumnKind::text};
    return std::get<std::string>(sqlite::read_current_row(iteration.rows, text)[0]);
  }
  iteration.ended = true;
  if (const int rc = sqlite3_reset(iteration.rows.handle()); rc != SQLITE_OK) {
    throw sqlite::Error(rc, sqlite3_errmsg(sqlite3_db_handle(iteration.rows.handle())));
  }
  return std::nullopt;
}

std::uint64_t count_pending_local_sales(std::span<const offline_sales::LocalSaleStatus> sales) {
  std::uint64_t n = 0;
  for (const auto& sale : sales) n += has_state(sale, "pending", "syncing") ? 1 : 0;
  return n;
}

std::uint64_t count_blocked_local_sales(std::span<const offline_sales::LocalSaleStatus> sales) {
  std::uint64_t n = 0;
  for (const auto& sale : sales) n += has_state(sale, "error", "conflict") ? 1 : 0;
  return n;
}

SyncSummary build_sync_summary(sqlite::Connection& db, std::string_view store,
                               std::span<const offline_sales::LocalSaleStatus> sales, std::uint64_t push_delivered,
                               std::uint64_t slices_delivered, const std::set<std::string>& blocked_operational) {
  SyncSummary summary;
  sqlite::errors_as_failure([&] {
    std::set<std::string> sale_ids;
    for (const auto& sale : sales) {
      if (has_state(sale, "pending", "syncing")) sale_ids.insert(sale.id);
    }
    auto rows = db.prepare(pending_sale_ids_sql);
    rows.bind(1, store);
    // A sale id that is not text is the invalid-column-type error, answered as the summary's.
    PendingSaleIds pending{rows};
    while (auto id = next_pending_sale_id(pending)) sale_ids.insert(std::move(*id));
    summary.pending_sales = sale_ids.size();

    summary.delivered = push_delivered + slices_delivered;
    summary.note_reviews = count(db, q::count_invalid_operation_notes, store);
    summary.pending = sum_in_order(db, store,
                                   {&q::count_open_support_and_profile_items, &q::count_pending_operational_records,
                                    &q::count_pending_cash_operations, &q::count_pending_product_admin_edits,
                                    &q::count_pending_ux_edits, &q::count_pending_pdv_operations}) +
                      count_pending_local_sales(sales);
    summary.blocked_operational = blocked_operational.size();
  });
  // The conflicts, queried in their order; the profile and pricing counts answer their own texts.
  std::uint64_t conflicts = sqlite::errors_as_failure([&] {
    return sum_in_order(db, store,
                        {&q::count_blocked_operational_records, &q::count_blocked_cash_operations,
                         &q::count_blocked_product_admin_edits});
  });
  conflicts += historical_profile::count_unresolved_profile_operations(db, store);
  conflicts += pricing_recovery::select_pricing_recovery_operations(db, store, std::nullopt, "blocked",
                                                                    &ux_recovery::load_ux_conflict_resolution)
                   .size();
  conflicts += sqlite::errors_as_failure([&] { return count(db, q::count_blocked_pdv_operations, store); });
  summary.conflicts = conflicts + count_blocked_local_sales(sales);
  return summary;
}

}  // namespace vexul::sync_summary
