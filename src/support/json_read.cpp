#include "support/json_read.h"

#include "support/json_text.h"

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

}  // namespace vexul::json_read
