/*
 * Sorts and filters lists of JSON entries without assuming their shape: lookups yield a null
 * pointer for a missing or mistyped member, and each caller decides what that means. Selected
 * entries are handed out as copies, while the lookups themselves borrow from the entry.
 */
#include "documents/json_entries.h"

#include <algorithm>
#include <string>

namespace vexul::json_entries {

namespace {

const Json* member(const Json& entry, const char* key) {
  if (!entry.is_object()) return nullptr;
  const auto it = entry.find(key);
  return it == entry.end() ? nullptr : &*it;
}

// A number or null under the key counts as absent; the pointer is valid only while the entry is
// unchanged.
const std::string* text_member(const Json& entry, const char* key) {
  const Json* v = member(entry, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

}  // namespace

bool created_at_newest_first(const Json& a, const Json& b) {
  const std::string* ka = text_member(a, "created_at");
  const std::string* kb = text_member(b, "created_at");
  // Two entries without the text compare false both ways, hence as equal, which the sort needs for
  // a consistent order.
  if (ka == nullptr) return false;
  if (kb == nullptr) return true;
  // Texts are compared, not times: "9" goes ahead of "10".
  return *kb < *ka;  // std::string compares bytes as unsigned
}

void sort_newest_first(std::vector<Json>& entries) {
  std::stable_sort(entries.begin(), entries.end(), created_at_newest_first);
}

std::vector<Json> select_customer_entries(std::span<const Json> entries, const CustomerMatcher& matches) {
  std::vector<Json> out;
  for (const auto& entry : entries) {
    const std::string* id = text_member(entry, "customer_id");
    const std::string* name = text_member(entry, "customer");
    const std::optional<std::string_view> customer_id =
        id != nullptr ? std::optional<std::string_view>(*id) : std::nullopt;
    if (matches(customer_id, name != nullptr ? std::string_view(*name) : std::string_view())) out.push_back(entry);
  }
  return out;
}

std::optional<Json> SyncedEntries::next() {
  while (position_ < entries_.size()) {
    // The position moves on before the test, so no entry is visited twice and an exhausted list
    // keeps giving no value.
    const Json& entry = entries_[position_++];
    const std::string* state = text_member(entry, "sync_state");
    if (state != nullptr && *state == "synced") return entry;
  }
  return std::nullopt;
}

std::optional<Json> find_synced_entry(SyncedEntries& entries) { return entries.next(); }

}  // namespace vexul::json_entries
