#pragma once

// How the shared closing reads the central service's answers and its own stored conferences:
// members by key, absent and null alike where it says so, whole numbers as the cash register
// takes them, and each failed expectation a refusal with its text.

#include "cash/cash_records.h"
#include "support/failure.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::closing_json {

using json = nlohmann::json;

inline const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// Absent and null read alike.
inline const json* present(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

inline std::optional<std::string> text_of(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

inline bool text_equals(const json& object, std::string_view key, std::string_view expected) {
  const auto value = text_of(object, key);
  return value && *value == expected;
}

inline std::optional<std::int64_t> integer_of(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value == nullptr ? std::nullopt : cash::whole_number(*value);
}

inline std::string canonical(const json& value) { return value.dump(); }

inline void require(bool condition, const char* refusal) {
  if (!condition) throw Failure(refusal);
}

}  // namespace vexul::closing_json
