#pragma once

// What the cloud says about order advances, applied: its answer to a pushed advance event, its
// answer to a pushed resolution, and one page of the account's advance journal. Each runs in a
// transaction of its own on a connection that holds none (a savepoint), so a refused answer or
// page leaves nothing of itself and the pushed operation stays pending.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace vexul::order_advances {

// The answer of `sync_order_advance_v1` to the event `operation`.
void apply_order_advance_confirmations(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                       const nlohmann::json& answer);

// The answer of `sync_order_advance_resolution_v1` to the resolution `operation`.
void apply_order_advance_resolution_receipts(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                             const nlohmann::json& answer);

// One page of `order_advances_page_v1`, whole or not at all.
void import_order_advances_page(sqlite::Connection& db, std::string_view store, const nlohmann::json& page);

}  // namespace vexul::order_advances
