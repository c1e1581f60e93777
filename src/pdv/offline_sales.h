#pragma once

// The offline-sale queue. For now only its start-up step lives here; the queue itself comes with
// the point-of-sale operations.

#include "support/sqlite.h"

namespace vexul::offline_sales {

// Offline sales that a previous process had claimed for sending go back to pending with no lease,
// so the next sync sends them at once. Throws sqlite::Error.
void reset_syncing_offline_sales(sqlite::Connection& db);

}  // namespace vexul::offline_sales
