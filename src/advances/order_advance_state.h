#pragma once

// The down-payment state of one order, replayed from its advance events: what was received, used,
// refunded, credited and retained, and what is still held for the order. Reads only; database
// failures throw sqlite::Error, an inconsistent ledger is the Failure "Saldo financeiro
// inconsistente; preserve o histórico para revisão".
//
// This is the part the printed documents and the print window need; the customer's open credits
// (`credits`) are left empty here.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vexul::order_advances {

// The order's events (or the whole store's without an order) in replay order, each with
// `sync_state`, `sync_error` and `resolution_pending` set. "Histórico financeiro inválido".
nlohmann::json load_advance_history(sqlite::Connection& db, std::string_view store,
                                    std::optional<std::string_view> order);

// Sum of document[field] over the entries of `kind`; values that are not 64-bit integers add 0.
std::int64_t sum_advance_field(const nlohmann::json& entries, std::string_view kind, std::string_view field);

// The state object (keys in byte order) of the order; the head reader's refusals pass on.
nlohmann::json order_advance_state(sqlite::Connection& db, std::string_view store, std::string_view order);

}  // namespace vexul::order_advances
