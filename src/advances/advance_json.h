#pragma once

// The small readers and checked sums the advance rules share over event and command documents.

#include "support/failure.h"
#include "support/uuid.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::order_advances::detail {

using nlohmann::json;

// Amounts the rules accept: whole cents from 0 to this.
inline constexpr std::int64_t cents_limit = 9'000'000'000'000;

inline const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The member, or null when the object has none (or is no object).
inline const json& member_or_null(const json& object, std::string_view key) {
  static const json none;
  const json* value = member(object, key);
  return value ? *value : none;
}

// Identifiers are taken only as the interface writes them, so that a braced or upper-case form of
// an id already used can never record a second event.
inline bool canonical_uuid(std::string_view text) { return uuid::parse_any_form(text) == text; }

inline std::optional<std::string> text_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A JSON integer (never a number with a fraction or an exponent) that fits a signed 64-bit value.
inline std::optional<std::int64_t> integer_value(const json& value) {
  if (value.is_number_unsigned()) {
    const auto wide = value.get<std::uint64_t>();
    if (wide > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(wide);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

inline std::optional<std::int64_t> integer_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value ? integer_value(*value) : std::nullopt;
}

// The entry's document object, or null when it has none.
inline const json& document_of(const json& entry) {
  static const json none;
  const json* document = member(entry, "document");
  return document ? *document : none;
}

inline std::int64_t checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    throw Failure("Saldo financeiro inconsistente; preserve o histórico para revisão");
  }
  return out;
}

inline std::int64_t checked_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    throw Failure("Saldo financeiro inconsistente; preserve o histórico para revisão");
  }
  return out;
}

}  // namespace vexul::order_advances::detail
