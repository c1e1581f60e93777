/*
 * Turns typed answers into JSON text, puts three kinds of JSON list in order and tells the windows
 * how a sync run is going. The text forms pass straight to json_read. Each sort is a stable sort
 * over one comparison function, so malformed elements get a fixed place instead of stopping the
 * sort. The progress sender stands apart from these and keeps its own failures to itself.
 */
#include "commands/command_results.h"

#include "desktop/desktop.h"
#include "storage/engine_helpers.h"
#include "support/text.h"

#include <algorithm>

namespace vexul::command_results {

using nlohmann::json;

std::string to_json_text(const std::vector<SaleProductRow>& rows) { return json_read::to_json_text(rows); }
std::string to_json_text(const LookupResult& result) { return json_read::to_json_text(result); }
std::string to_json_text(const SyncSummary& summary) { return json_read::to_json_text(summary); }
std::string to_json_text(const OfflineSaleOutcome& outcome) { return json_read::to_json_text(outcome); }

namespace {

// The member as text when the element is an object holding a string there; none otherwise.
// Optional ordering puts none below every text, and string_view compares bytes as unsigned.
std::optional<std::string_view> text_member(const json& element, std::string_view key) {
  if (!element.is_object()) return std::nullopt;
  const auto it = element.find(key);
  if (it == element.end() || !it->is_string()) return std::nullopt;
  // The view borrows the string held inside the element, so it is valid only while that element
  // stays unchanged; the comparisons use it at once.
  return std::string_view(it->get_ref<const std::string&>());
}

void stable_sort(std::vector<json>& list, bool (*before)(const json&, const json&)) {
  std::stable_sort(list.begin(), list.end(), before);
}

}  // namespace

bool sale_view_before(const json& a, const json& b) { return engine_helpers::newest_first(a, b); }

void sort_sale_views(std::vector<json>& views) { stable_sort(views, &sale_view_before); }

bool card_payment_before(const json& a, const json& b) {
  const auto at_a = text_member(a, "occurred_at");
  const auto at_b = text_member(b, "occurred_at");
  // Two elements that both lack a text compare equal here, as two empty optionals do, and go on to
  // the second key. Testing for inequality first keeps this a strict weak ordering, which
  // std::stable_sort requires.
  if (at_a != at_b) return at_a > at_b;
  return text_member(a, "sale") < text_member(b, "sale");
}

void sort_card_payments(std::vector<json>& payments) { stable_sort(payments, &card_payment_before); }

bool card_settlement_before(const json& a, const json& b) {
  const auto on_a = text_member(a, "received_on");
  const auto on_b = text_member(b, "received_on");
  if (on_a != on_b) return on_a > on_b;
  return text_member(a, "id") > text_member(b, "id");
}

void sort_card_settlements(std::vector<json>& settlements) { stable_sort(settlements, &card_settlement_before); }

void emit_sync_progress(const SyncProgress& progress, std::string_view phase) {
  if (progress.app == nullptr) return;
  // Progress is advisory: nothing here may disturb the run that reports it.
  try {
    // An empty `now` falls back to the steady clock, since calling an empty std::function throws.
    const auto now = progress.now ? progress.now() : SteadyClock::now();
    // A start later than the present counts as zero. Without this, -5 ms would become
    // 18446744073709551611 in the unsigned cast.
    const auto elapsed = std::max(now - progress.started, SteadyClock::duration::zero());
    const auto elapsed_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    json payload = json::object();
    payload["store"] = progress.store;
    payload["phase"] = std::string(phase);
    payload["elapsed_ms"] = elapsed_ms;
    progress.app->emit(sync_progress_event, payload);
  } catch (...) {
  }
  // This event has its own try block, so a failed progress event does not hold it back.
  if (phase != "pricing") return;
  try {
    json payload = json::object();
    payload["store"] = progress.store;
    progress.app->emit(product_changed_event, payload);
  } catch (...) {
  }
}

}  // namespace vexul::command_results
