#pragma once

// The rules of each of the five advance actions: the amounts it accepts, who may do it, the
// earlier event it names, the payment method money comes in or goes out by and which methods paid
// for a customer credit. Reads the order's state and the store's advance history; writes nothing.

#include "access/local_session.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexul::order_advances {

using nlohmann::json;

// What the event of an action carries: the final action document, the drawer's signed cents per
// method (at most one entry: positive in, negative out) and whether the open cash session is needed.
struct AdvanceActionOutcome {
  json document;
  std::map<std::string, std::int64_t> components;
  bool needs_cash_session = false;
};

using FundingList = std::vector<std::pair<std::string, std::int64_t>>;

// Whole cents from 0 to 9,000,000,000,000 under `key`, else "Valor inválido: {key}".
std::int64_t required_cents_field(const json& object, std::string_view key);

// Takes `amount` from the pairs in list order, lowering them in place; the pieces taken.
// "Origem financeira insuficiente" when the list holds less (or the amount is below 0).
FundingList draw_funding(FundingList& list, std::int64_t amount);

// The entries of a history compared by their top-level `operation` and `kind` and their
// document's `source`; null when none.
const json* find_receive_entry_by_operation(const json& history, std::string_view operation);
const json* find_allocate_entry_by_operation(const json& history, std::string_view operation);
const json* find_entry_by_operation(const json& history, std::string_view operation);
bool any_reverse_event_for_source(const json& history, std::string_view source);
bool any_refund_execute_event_for_source(const json& history, std::string_view source);

// The rules of `action` ("receive", "credit_use", "reverse", "allocate", "refund_execute") for
// `document` (its note already trimmed) against the order's `state`.
AdvanceActionOutcome evaluate_advance_action(sqlite::Connection& db, std::string_view store, std::string_view action,
                                             const json& document, const json& state,
                                             const local_session::LocalSession& session);

}  // namespace vexul::order_advances
