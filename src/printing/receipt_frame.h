#pragma once

// The frame of every printed receipt: the store header of a sale, order or quote (title and print
// time centred, the sale heading centred, a separator) and the brand footer. Applied again to
// lines that carry them, neither adds a second one.

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::receipt_printing {

// "Sistema de Zaduza Duzivuzed", the product word "VEXUL" and the maker's web address.
std::array<std::string, 3> footer_texts();

std::vector<std::string> apply_receipt_header(std::vector<std::string> lines, const nlohmann::json& profile,
                                              std::string_view print_time, std::size_t columns);
inline std::vector<std::string> apply_store_header(std::vector<std::string> lines, const nlohmann::json& profile,
                                                   std::string_view print_time, std::size_t columns) {
  return apply_receipt_header(std::move(lines), profile, print_time, columns);
}

std::vector<std::string> append_brand_footer(std::vector<std::string> lines, std::size_t columns);

}  // namespace vexul::receipt_printing
