#pragma once

// Helpers over lists of JSON entries that command bodies assemble (history rows, advance
// events, sale rows). A member of an entry that is absent, or of an entry that is no object,
// reads as null.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexul::json_entries {

using Json = nlohmann::json;

// Stable-sort comparison: entries with a text `created_at` first, greater (newer) text first
// by bytes; entries without one keep their order at the end.
bool created_at_newest_first(const Json& a, const Json& b);

// Orders the entries newest first with the comparison above (stable).
void sort_newest_first(std::vector<Json>& entries);

// Decides whether an entry belongs to the customer: `customer_id` as text when it is one
// (absent otherwise), `customer` as text or the empty text. The rule and the alias lookup are
// the engine's.
using CustomerMatcher = std::function<bool(std::optional<std::string_view> customer_id, std::string_view customer)>;

// Copies of the entries that belong to the customer, in list order.
std::vector<Json> select_customer_entries(std::span<const Json> entries, const CustomerMatcher& matches);

// Yields, in list order, copies of the entries whose `sync_state` is exactly "synced".
class SyncedEntries {
 public:
  explicit SyncedEntries(std::span<const Json> entries) : entries_(entries) {}
  std::optional<Json> next();

 private:
  std::span<const Json> entries_;
  std::size_t position_ = 0;
};

std::optional<Json> find_synced_entry(SyncedEntries& entries);

}  // namespace vexul::json_entries
