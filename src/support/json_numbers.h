#pragma once

// Checked arithmetic on the 64-bit amounts that records carry (cents, milliunits, basis
// points): a result outside the signed 64-bit range is refused (no value), never undefined.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace vexul::json_numbers {

std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b);
std::optional<std::int64_t> checked_sub(std::int64_t a, std::int64_t b);
std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b);

// (quantity_milliunits × unit_price_cents + 500) / 1000, the division truncating toward zero,
// computed exactly in 128 bits; no value when the result leaves the 64-bit range.
// The value of a JSON integer (a number written without fraction or exponent) that fits a signed
// 64-bit value; none for anything else (2500.0, 2.5e3, 2^63, text, null).
std::optional<std::int64_t> json_int64(const nlohmann::json& value);

std::optional<std::int64_t> milliunits_times_cents(std::int64_t quantity_milliunits, std::int64_t unit_price_cents);

}  // namespace vexul::json_numbers
