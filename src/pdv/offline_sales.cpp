#include "pdv/offline_sales.h"

namespace vexul::offline_sales {

void reset_syncing_offline_sales(sqlite::Connection& db) {
  db.exec(
      "UPDATE local_sale_sync_control SET display_state='pending',lease_until=0,claim_id=NULL "
      "WHERE display_state='syncing' AND excluded=0");
}

}  // namespace vexul::offline_sales
