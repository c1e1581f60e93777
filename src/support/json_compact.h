#pragma once

// Compact JSON text written straight into an answer, byte for byte as nlohmann's compact dump
// (replacing bytes that are not UTF-8) writes the same values: for answers too large to build as
// a value tree first and write out after. Object members are the caller's to write in key order.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexul::json_compact {

// `text` as a JSON string: json_writer::append_string, which every answer written as text shares.
void append_string(std::string& out, std::string_view text);

// A value, as its compact dump.
void append(std::string& out, const nlohmann::json& value);

void append_integer(std::string& out, std::int64_t value);

// Whether the compact dump of what json_text::parse reads from `text` is `text` itself: no
// space, members in key order without repeats, integers within 64 bits and not -0, strings with
// only the escapes the dump writes, and nesting well inside the readers' budget. A text that
// fails this may still be one the readers take.
bool is_compact_form(std::string_view text);

// The same check, listing as it goes the members of a top-level object (each key as written and
// its value's text, in the text's order) and those of each of their values that is an object
// (`nested`, listed just before the member whose value holds them): for a reader that looks up
// several of them. The list means nothing when the text fails.
struct FoundMember {
  std::string_view key;
  std::string_view value;
  bool nested = false;
};
bool is_compact_form(std::string_view text, std::vector<FoundMember>& members);

// The value json_text::parse reads from the stored `text`, as its compact dump (the text itself
// when it is in that form already); false, with nothing appended, when the readers refuse it.
bool append_stored(std::string& out, std::string_view text);

}  // namespace vexul::json_compact
