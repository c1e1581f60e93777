#pragma once

// The finance sync's own state as the sync run records a failed finance step: the code kept as
// the store's last finance error, while the finance events stay queued as they were.

#include "support/sqlite.h"

#include <string>
#include <string_view>

namespace vexul::finance_sync_state {

// The text as it is stored: unchanged when it is a finance code (8 to 99 bytes, "finance_" first,
// ASCII letters, digits and underscores only), else "finance_transport_unavailable".
std::string finance_failure_code(std::string_view failure);

// Upserts the store's `last_error` with finance_failure_code(failure); a new row has cursor 0 and
// is inactive, an existing one keeps both. Throws sqlite::Error.
void record_finance_transport_unavailable(sqlite::Connection& db, std::string_view store, std::string_view failure);

}  // namespace vexul::finance_sync_state
