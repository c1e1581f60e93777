#include "commands/command_results.h"

#include "desktop/desktop.h"
#include "support/text.h"
#include "sync/engine_helpers.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>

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
    const auto now = progress.now ? progress.now() : SteadyClock::now();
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
  if (phase != "pricing") return;
  try {
    json payload = json::object();
    payload["store"] = progress.store;
    progress.app->emit(product_changed_event, payload);
  } catch (...) {
  }
}

namespace {

constexpr std::string_view customer_prefix = "CLIENTE:";

// Whether the full upper-case form of `line` begins with "CLIENTE:". Upper-casing with the root
// locale maps each character on its own, so only the first characters need mapping.
bool upper_form_starts_customer(std::string_view line) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
  const auto length = static_cast<int32_t>(std::min<std::size_t>(line.size(), INT32_MAX));
  std::string upper;
  int32_t i = 0;
  while (i < length && upper.size() < customer_prefix.size()) {
    UChar32 cp;
    U8_NEXT(bytes, i, length, cp);
    if (cp < 0) cp = 0xFFFD;
    UChar source[2];
    int32_t source_length = 0;
    U16_APPEND_UNSAFE(source, source_length, cp);
    UChar mapped[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t mapped_length = u_strToUpper(mapped, 8, source, source_length, "", &status);
    if (U_FAILURE(status)) {
      text::push_utf8(upper, static_cast<char32_t>(u_toupper(cp)));
      continue;
    }
    for (int32_t j = 0; j < mapped_length;) {
      UChar32 up;
      U16_NEXT(mapped, j, mapped_length, up);
      text::push_utf8(upper, static_cast<char32_t>(up));
    }
  }
  return upper.starts_with(customer_prefix);
}

}  // namespace

std::optional<std::size_t> find_customer_line(std::span<const std::string> lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (upper_form_starts_customer(lines[i])) return i;
  }
  return std::nullopt;
}

bool json_array_has_id(const json& array, std::string_view id) {
  if (!array.is_array()) return false;
  return std::any_of(array.begin(), array.end(),
                     [&](const json& element) { return text_member(element, "id") == std::optional(id); });
}

}  // namespace vexul::command_results
