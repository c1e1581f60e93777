/*
 * Integer helpers that answer with no value when a result does not fit a signed 64-bit integer, or
 * an input is not such an integer, so callers must test the optional before using it.
 */
#include "support/json_numbers.h"

#include <limits>

namespace vexul::json_numbers {

std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // The builtin returns true on overflow and leaves the wrapped result in out, which is then
  // dropped.
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::optional<std::int64_t> checked_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::optional<std::int64_t> json_int64(const nlohmann::json& value) {
  // Tested first because is_number_integer is also true for unsigned values: 9223372036854775808
  // would otherwise reach the signed read and turn negative.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> milliunits_times_cents(std::int64_t quantity_milliunits, std::int64_t unit_price_cents) {
  // The product of two 64-bit values fits in 127 bits, so the sum and quotient are exact.
  const __int128 product = static_cast<__int128>(quantity_milliunits) * unit_price_cents;
  // For a product that is not negative, adding 500 rounds halves up: 1500 milliunits at 333 cents
  // make 499500, then 500000 / 1000 = 500.
  const __int128 result = (product + 500) / 1000;
  if (result < std::numeric_limits<std::int64_t>::min() || result > std::numeric_limits<std::int64_t>::max())
    return std::nullopt;
  return static_cast<std::int64_t>(result);
}

}  // namespace vexul::json_numbers
