#pragma once

// The regularisation of an advance receipt the cloud refused: an administrator confirms the money
// was received and justifies it, and a resolution proposes the receipt's event to the cloud again
// with a fresh expected revision. The refused receipt itself is never rewritten.

#include "access/local_session.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

namespace vexul::order_advances {

// Records the resolution `operation` of the receipt `source` (a savepoint inside the caller's
// transaction) and answers {operation, pending}. A repeat of the same request answers whether it
// still waits for the cloud; `now` is whole Unix seconds.
nlohmann::json apply_order_advance_resolution(sqlite::Connection& db, const local_session::LocalSession& session,
                                              std::string_view operation, std::string_view source, bool confirmed,
                                              std::string_view reason, std::int64_t now);

}  // namespace vexul::order_advances
