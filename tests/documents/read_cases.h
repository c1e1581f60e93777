#pragma once

// Table helpers: run a reader over JSON written as text and give its refusal message, or ""
// when it read. The value form gets the text parsed by the system's own JSON reader.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/json_messages.h"
#include "support/json_text.h"

namespace vexul::test_cases {

struct Case {
  std::string name;
  std::string json;
  std::string message;  // "" when the read succeeds
};

template <class Read>
std::string refusal(Read&& read, std::string_view json) {
  try {
    read(json_text::parse(json));
    return "";
  } catch (const json_messages::ReadError& e) {
    return e.message();
  }
}

template <class Read>
std::string text_refusal(Read&& read, std::string_view text) {
  try {
    read(text);
    return "";
  } catch (const json_messages::ReadError& e) {
    return e.message();
  }
}

}  // namespace vexul::test_cases
