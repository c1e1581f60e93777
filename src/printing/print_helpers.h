#pragma once

// Small helpers of the printed documents: where the customer block goes in a receipt's lines, and
// whether a document list already holds an id.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexul::print_helpers {

// Position of the first line whose full Unicode upper-case form begins with "CLIENTE:".
std::optional<std::size_t> find_customer_line(std::span<const std::string> lines);

// Whether some element of the array is an object whose `id` is a string equal to `id` (bytes).
// Anything that is not an array holds no such element.
bool json_array_has_id(const nlohmann::json& array, std::string_view id);

}  // namespace vexul::print_helpers
