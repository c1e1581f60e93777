#include "pdv/offline_sales.h"

#include "engine/outbox.h"

namespace vexul::offline_sales {

void reset_syncing_offline_sales(sqlite::Connection& db) { outbox::reset_claimed(db, outbox::local_sale_sync_control); }

}  // namespace vexul::offline_sales
