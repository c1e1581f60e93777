#pragma once

// One record type through both entries of the readers: from the value the JSON reader makes of
// the text, and straight from the text. Whatever either entry reads must be what the other reads
// when both read, and must read back the same once written, through both entries again.

#include "fuzz_check.h"
#include "support/json_read.h"
#include "support/json_text.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::fuzz {

template <class R>
struct RecordEntries {
  std::function<R(const nlohmann::json&)> from_value = [](const nlohmann::json& v) {
    return json_read::from_value<R>(v);
  };
  std::function<R(std::string_view)> from_text = [](std::string_view t) { return json_read::from_json_text<R>(t); };
  std::function<std::string(const R&)> to_text = [](const R& r) { return json_read::to_json_text(r); };
};

template <class R>
void check_round_trip(std::string_view text, const RecordEntries<R>& entries = {}) {
  using json_messages::ReadError;
  std::optional<R> by_value;
  try {
    by_value = entries.from_value(json_text::parse(text));
  } catch (const ReadError&) {
  }
  std::optional<R> by_text;
  try {
    by_text = entries.from_text(text);
  } catch (const ReadError&) {
  }
  if (by_value && by_text) VEXUL_FUZZ_CHECK(*by_value == *by_text, text.substr(0, 400));
  for (const std::optional<R>* read : {&by_value, &by_text}) {
    if (!*read) continue;
    const std::string written = entries.to_text(**read);
    try {
      VEXUL_FUZZ_CHECK(entries.from_text(written) == **read, written.substr(0, 400));
      VEXUL_FUZZ_CHECK(entries.from_value(json_text::parse(written)) == **read, written.substr(0, 400));
    } catch (const ReadError& e) {
      fail("a written record reads again", std::string(e.message()) + "\n" + written.substr(0, 400));
    }
  }
}

}  // namespace vexul::fuzz
