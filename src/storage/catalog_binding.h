#pragma once

// Whether this computer may work with an establishment: the binding made at sign-in and the
// readiness it grants once a full catalogue pull completed. Refusals are the invalid-query error
// ("Query is not read-only"); callers treat a failure of the readiness question like false.

#include "support/sqlite.h"

#include <string_view>

namespace vexul::catalog {

// Binds this terminal (`terminal_id` must be this file's installation id) to `store` under the
// terminal's `name` (stored untrimmed; blank refused), and creates the establishment's catalogue
// state with default cursors unless it exists. Binding again keeps `terminal_id` and `bound_at`,
// replaces the name and clears a revocation. Refused when this terminal is bound (even revoked)
// to another establishment of the file, or another terminal to `store`. One transaction.
void bind_terminal_to_establishment(sqlite::Connection& db, std::string_view store, std::string_view terminal_id,
                                    std::string_view name);

// True once this computer holds an unrevoked binding to `store` and a full pass completed; false
// while bound but never completed; refused without a binding, and "Query returned no rows"
// without a `catalog_state` row.
bool catalog_sync_completed(sqlite::Connection& db, std::string_view store);

}  // namespace vexul::catalog
