#pragma once

// The postal address of a document's customer as printed lines, read from the local customer
// replica (an alias resolved to its customer first).

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::receipt_printing {

// Street, number and complement; district, city and state; "CEP: " and the postal code; each only
// when present. No lines without a customer id, a customer row or a stored record. Refusals:
// "Cadastro do cliente inválido para impressão"; database failures throw sqlite::Error.
std::vector<std::string> customer_address_lines(sqlite::Connection& db, std::string_view store,
                                                const std::optional<std::string>& customer_id);

// The member as collapsed text when `value` is an object holding it as a string, else "".
std::string normalized_text_field(const nlohmann::json& value, std::string_view member);

}  // namespace vexul::receipt_printing
