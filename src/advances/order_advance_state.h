#pragma once

// The down-payment state of one order, replayed from its advance events: what was received, used,
// refunded, credited and retained, what is still held for the order and by which payment methods,
// and the customer credit its customer may use. Reads only, inside the caller's transaction when
// it holds one; database failures throw sqlite::Error, every other refusal is a Failure.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexul::order_advances {

using nlohmann::json;

inline constexpr std::string_view inconsistent_balance =
    "Saldo financeiro inconsistente; preserve o histórico para revisão";

// The text under `key`, else "Campo obrigatório: {key}".
std::string required_text_field(const json& object, std::string_view key);

// The display text of a database failure (SQLite's own English wording).
inline std::string sql_error_text(const sqlite::Error& error) { return sqlite::database_error_text(error); }

// The order's events (or the whole store's without an order) in replay order, each with
// `sync_state`, `sync_error` and `resolution_pending` set. "Histórico financeiro inválido" for a
// stored document that is not a JSON object.
json load_advance_history(sqlite::Connection& db, std::string_view store, std::optional<std::string_view> order);

// The allocations and credit uses of the whole store in replay order, with their `sync_state`:
// every entry the credit rules look at, read once and shared by one call's credit questions.
json load_credit_history(sqlite::Connection& db, std::string_view store);

// Sum of document[field] over the entries of `kind`; values that are not 64-bit integers add 0.
// A sum that leaves the 64-bit range is the inconsistent-balance refusal.
std::int64_t sum_advance_field(const json& entries, std::string_view kind, std::string_view field);

// The credit left of the allocation `source` for `customer`, negative or 0 when used up. Refusals:
// "Crédito não encontrado para este cliente", "Crédito em conflito; confira o histórico".
std::int64_t customer_credit_remaining(sqlite::Connection& db, std::string_view store, std::string_view source,
                                       std::string_view customer);
// The same over a history already read (the whole store's, or load_credit_history's).
std::int64_t customer_credit_remaining(const json& history, std::string_view source, std::string_view customer);

// The state object (keys in byte order) of the order; the head reader's refusals pass on.
json order_advance_state(sqlite::Connection& db, std::string_view store, std::string_view order);

// The money still held by the state's history, per payment slot in first-in first-out order:
// (method, cents ≥ 1). Refusals: "Histórico inválido", "Campo obrigatório: {}", "Valor inválido:
// {}", "Crédito sem origem", "Destinações sem cobertura".
std::vector<std::pair<std::string, std::int64_t>> advance_funding_components(const json& state);

// {snapshot: the state, components: method -> cents of the held money}.
json order_advance_summary(sqlite::Connection& db, std::string_view store, std::string_view order);

// Whether some entry's `sync_state` is "conflict" or "error".
bool any_entry_in_conflict_or_error(const json& history);

}  // namespace vexul::order_advances
