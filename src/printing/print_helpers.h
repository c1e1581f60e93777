#pragma once

// Small helpers of the printed documents: where the customer block goes in a receipt's lines.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexul::print_helpers {

// Position of the first line whose full Unicode upper-case form begins with "CLIENTE:".
std::optional<std::size_t> find_customer_line(std::span<const std::string> lines);

}  // namespace vexul::print_helpers
