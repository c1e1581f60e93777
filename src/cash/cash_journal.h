#pragma once

// The cash journal's way to the cloud: which queued cash events are due and in which order, when
// an event may go because everything it depends on is already in the cloud, how the cloud's
// answer is written back, and the checks the sale pushes make against the journal. Every
// operation runs on the caller's connection inside whatever the caller holds; a refusal is a
// Failure with its text, a database failure an sqlite::Error.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::cash {

// The events of the pending rows in `sequence` order. "Outbox de caixa inválida" when one stored
// event is not JSON (no partial list).
std::vector<nlohmann::json> pending_cash_operation_events(sqlite::Connection& db, std::string_view store);

// True when every entry of the event's `dependencies` (absent or not an array: none) is already
// in the cloud. "Dependência inválida" for an entry that is not a text.
bool cash_operation_dependencies_ready(sqlite::Connection& db, std::string_view store, const nlohmann::json& event);

// Writes the cloud's answer to a pushed cash event: the operation's state (only while it is still
// pending) and, for "conflict" and "error", its session in review. Both updates go together in one
// savepoint. "Recibo de caixa inválido" for a status outside the three, nothing written.
void apply_cash_operation_receipt(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                  const nlohmann::json& answer);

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
