#pragma once

// What the pushes of sales and PDV operations ask the cash journal: the financial context that
// travels with an operation, and the review of its cash session when the cloud refuses it. Each
// runs on the caller's connection, inside whatever the caller holds (the database gate, a
// transaction), and opens no transaction of its own; a refusal is a Failure with its text, a
// database failure an sqlite::Error.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace vexul::cash {

// The stored financial context of the operation, parsed and unchanged; none without a row.
// "Vínculo inválido" when the stored text is not JSON.
std::optional<nlohmann::json> read_cash_financial_context(sqlite::Connection& db, std::string_view store,
                                                          std::string_view operation);

// An operation the cloud answered "conflict" or "error" puts the session of its financial context
// in review, with the answer's code as the reason when it is a plain lower-case code of at most 80
// characters, else "financial_conflict". Any other answer, or an operation without a context,
// changes nothing.
void flag_cash_review_on_rejection(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                   const nlohmann::json& answer);

}  // namespace vexul::cash
