#pragma once

// The bodies of the customer commands inside the engine frame (no local code): the directory
// search, one customer's sales, orders and quotes, and the review of a refused customer or comment
// change. Each throws Failure with its one message.

#include "engine/desktop_state.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vexul::customer_bodies {

using desktop_state::DesktopState;

// Whether a record (its optional customer id and its customer name) belongs to the customer: by
// the canonical id when the record carries one (an empty id never matches, an id that cannot be
// resolved does not match), else by the trimmed lower-cased names.
struct CustomerMatch {
  sqlite::Connection& db;
  std::string_view store;
  std::string_view customer;  // the requested id
  std::string_view name;      // its stored name
};
bool customer_matches(const CustomerMatch& match, const std::optional<std::string>& record_customer_id,
                      std::string_view record_name);

// `ux_customers`, with `sales.read`: the answer's compact JSON text.
std::string ux_customers(const DesktopState& state, std::string_view store, std::string_view term);

// `customer_history`, with `sales.read`: {sales, orders, quotes} of the customer.
nlohmann::json customer_history(const DesktopState& state, std::string_view store, std::string_view customer);

// `ux_conflict_preview`: `clients.manage` for a customer (administrators only), `sales.edit` for a
// comment.
nlohmann::json ux_conflict_preview(const DesktopState& state, std::string_view store, std::string_view key);

// `ux_resolve_conflict`, under the sync coordinator ("Aguarde a sincronização em andamento e
// confirme novamente" while a run holds it), with the preview's permissions.
void ux_resolve_conflict(const DesktopState& state, std::string_view store, std::string_view key,
                         const nlohmann::json& request);

}  // namespace vexul::customer_bodies
