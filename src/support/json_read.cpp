#include "support/json_read.h"

#include "support/json_text.h"
#include "support/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>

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

namespace {

// The dump's bytes without its serializer for every value: strings, integers and the brackets are
// written here as it writes them; a float, binary or discarded value is handed to it.
void append_compact(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, child] : value.items()) {
        if (!first) out += ',';
        first = false;
        json_writer::append_string(out, key);
        out += ':';
        append_compact(out, child);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& child : value) {
        if (!first) out += ',';
        first = false;
        append_compact(out, child);
      }
      out += ']';
      return;
    }
    case Json::value_t::string: json_writer::append_string(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      char digits[24];
      const auto end = value.is_number_unsigned()
                           ? std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>()).ptr
                           : std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>()).ptr;
      out.append(digits, end);
      return;
    }
    default: out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

std::string compact_text(const Json& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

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
