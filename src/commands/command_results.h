#pragma once

// The typed answers that the command layer writes itself, the stable orders of three JSON lists
// that several bodies return, the sync progress events, and two small helpers of the printing
// path. The local session's answer lives beside the session (access/local_session.h).
//
// Records are written as one compact JSON object with their members in declaration order, absent
// texts as null; invalid UTF-8 in a stored text is replaced, never thrown.

#include "catalog/catalog_rows.h"
#include "desktop_engine/engine_records.h"
#include "support/json_read.h"
#include "sync/sync_summary.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vexul::desktop {
class Application;
}

namespace vexul::command_results {

// ---------------------------------------------------------------------------------------------
// Typed answers

// The records of the catalogue commands live with the engine and the catalogue, which make them.
using engine_records::LookupResult;
using engine_records::SaleProductRow;
using LookupProduct = catalog::ProductRow;
using catalog::AppliedOperation;

// The answer of `sync_cycle`: what the run delivered and what is still waiting or blocked (the run
// computes it).
using sync_summary::SyncSummary;

// The answer of `create_offline_sale` once its transaction was tried (the engine's body makes it).
using engine_records::OfflineSaleOutcome;

// The compact answers, members in declaration order.
std::string to_json_text(const std::vector<SaleProductRow>& rows);
std::string to_json_text(const LookupResult& result);
std::string to_json_text(const SyncSummary& summary);
std::string to_json_text(const OfflineSaleOutcome& outcome);

// ---------------------------------------------------------------------------------------------
// Stable orders. Keys are compared byte by byte on their UTF-8 text; elements that compare equal
// keep their previous order.

// Sale views: `occurred_at` descending (missing or not a string counts as ""), then `id`
// descending (an element without a string `id` after every one that has one).
bool sale_view_before(const nlohmann::json& a, const nlohmann::json& b);
void sort_sale_views(std::vector<nlohmann::json>& views);

// Card payments awaiting reconciliation: `occurred_at` descending (without a string one: after
// all), then `sale` ascending (without a string one: before all).
bool card_payment_before(const nlohmann::json& a, const nlohmann::json& b);
void sort_card_payments(std::vector<nlohmann::json>& payments);

// Card settlements of both settlement tables: `received_on` descending, then `id` descending;
// a missing or non-string value comes last in each.
bool card_settlement_before(const nlohmann::json& a, const nlohmann::json& b);
void sort_card_settlements(std::vector<nlohmann::json>& settlements);

// ---------------------------------------------------------------------------------------------
// Sync progress

inline constexpr std::string_view sync_progress_event = "vexul-sync-progress";
inline constexpr std::string_view product_changed_event = "vexul-product-changed";

using SteadyClock = std::chrono::steady_clock;

// The progress reporter of one sync job: the application, the `store` text of the call and the
// instant the job started. `now` reads the monotonic clock (tests set their own).
struct SyncProgress {
  desktop::Application* app = nullptr;
  std::string store;
  SteadyClock::time_point started{};
  std::function<SteadyClock::time_point()> now = [] { return SteadyClock::now(); };
};

// Sends `vexul-sync-progress` {elapsed_ms, phase, store} to every window and, for the phase
// "pricing" exactly, `vexul-product-changed` {store}. A failure to send is dropped.
void emit_sync_progress(const SyncProgress& progress, std::string_view phase);

}  // namespace vexul::command_results
