#include "support/json_read.h"

#include "support/json_text.h"
#include "support/json_writer.h"

#include <cmath>

#include <utility>
#include <vector>

namespace vexul::json_read {

bool nesting_reaches_budget(const Json& value) {
  // A call's argument kept as its text nests as the value it writes.
  if (value.is_binary()) return json_text::text_reaches_budget(json_text::kept_text(value));
  std::vector<std::pair<const Json*, int>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [v, depth] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    if (depth >= json_text::nesting_budget) return true;
    for (const auto& child : *v) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

std::string compact_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool compact_text_reads_back(const Json& value) {
  // The writer replaces bytes that are not UTF-8 and writes a number that is not finite as null.
  std::vector<std::pair<const Json*, int>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [v, depth] = pending.back();
    pending.pop_back();
    if (v->is_binary()) return false;
    if (v->is_string() && !json_writer::is_utf8(v->get_ref<const std::string&>())) return false;
    if (v->is_number_float() && !std::isfinite(v->get<double>())) return false;
    if (!v->is_structured()) continue;
    if (depth >= json_text::nesting_budget) return false;
    if (v->is_object()) {
      for (const auto& [key, child] : v->items()) {
        if (!json_writer::is_utf8(key)) return false;
        pending.emplace_back(&child, depth + 1);
      }
    } else {
      for (const auto& child : *v) pending.emplace_back(&child, depth + 1);
    }
  }
  return true;
}

}  // namespace vexul::json_read
