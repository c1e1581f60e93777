#pragma once

// What the pushes of sales ask the cash journal: whether the cash work a sale depends on has
// reached the cloud, the sale's financial context that travels with it, and the review of its cash
// session when the cloud refuses it. Each runs on the caller's connection, inside whatever the
// caller holds (the database gate, a transaction), and opens no transaction of its own; a refusal
// is a Failure with its text, a database failure an sqlite::Error.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vexul::cash {

// The stored financial context of the operation, parsed and unchanged; none without a row.
// "Vínculo inválido" when the stored text is not JSON.
std::optional<nlohmann::json> read_cash_financial_context(sqlite::Connection& db, std::string_view store,
                                                          std::string_view operation);

// The state of the operation's "close" row of the cash journal; none without one.
std::optional<std::string> query_close_operation_state(sqlite::Connection& db, std::string_view store,
                                                       std::string_view operation);

// True when the sale may go now: it has no financial context, or its session's "open" rows of the
// journal are all synced (or there are none: opened elsewhere or before the journal) and the
// closing its context names, if any, is synced. "Campo inválido: session_id" for a context
// without a text session; the context's own refusal.
bool cash_dependencies_synced(sqlite::Connection& db, std::string_view store, std::string_view operation);

// A sale the cloud answered "conflict" or "error" puts the session of its financial context in
// review, with the answer's code as the reason when it is a plain lower-case code of at most 80
// characters, else "financial_conflict". Any other answer, or a sale without a context, changes
// nothing.
void flag_cash_review_on_rejection(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                   const nlohmann::json& answer);

}  // namespace vexul::cash
