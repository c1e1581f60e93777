#pragma once

// The answer of a sync run that reached its end: what it delivered and, queue by queue added up,
// what is still waiting or stopped. Computed once, as the run's last step, under the database gate,
// so its counts describe one moment of the database; nothing is stored.

#include "pdv/local_sale_status.h"
#include "support/json_read.h"
#include "support/sqlite.h"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace vexul::sync_summary {

struct SyncSummary {
  std::uint64_t delivered = 0;
  std::uint64_t pending = 0;
  std::uint64_t pending_sales = 0;
  std::uint64_t blocked_operational = 0;
  std::uint64_t note_reviews = 0;
  std::uint64_t conflicts = 0;
  bool operator==(const SyncSummary&) const = default;
};

constexpr auto json_record(std::type_identity<SyncSummary>) {
  using namespace json_read;
  using R = SyncSummary;
  return record<R>("SyncSummary", field<&R::delivered>("delivered"), field<&R::pending>("pending"),
                   field<&R::pending_sales>("pending_sales"), field<&R::blocked_operational>("blocked_operational"),
                   field<&R::note_reviews>("note_reviews"), field<&R::conflicts>("conflicts"));
}

// The rows of a statement that is being stepped, read one sale id at a time.
struct PendingSaleIds {
  sqlite::Statement& rows;
  bool ended = false;
};

// The next row's first column as a text, or none at the end of the rows (the statement is then
// reset and stays ended). A column that is not text, NULL included, is the invalid-column-type
// error; a failed step ends the iteration and throws its error (sqlite::Error).
std::optional<std::string> next_pending_sale_id(PendingSaleIds& iteration);

// Listed local sales whose display state is "pending" or "syncing" (exactly), and "error" or
// "conflict".
std::uint64_t count_pending_local_sales(std::span<const offline_sales::LocalSaleStatus> sales);
std::uint64_t count_blocked_local_sales(std::span<const offline_sales::LocalSaleStatus> sales);

// The summary, its counts read in the order that decides which failure is answered: the pending
// sale ids (the listed pending or syncing sales and the sales of pending PDV operations, a convert
// or quote-to-sale counted through its `converted_sale_id`), the operation-note reviews, the
// pending counts, the blocked counts. A failing count answers its database text (the profile and
// pricing counts their own).
SyncSummary build_sync_summary(sqlite::Connection& db, std::string_view store,
                               std::span<const offline_sales::LocalSaleStatus> sales, std::uint64_t push_delivered,
                               std::uint64_t slices_delivered, const std::set<std::string>& blocked_operational);

}  // namespace vexul::sync_summary
