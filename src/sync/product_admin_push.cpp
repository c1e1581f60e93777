/*
 * Queued product edits go out in batches read under the gate, one remote call per edit, with each
 * answer applied before the next edit is sent.
 */
#include "sync/product_admin_push.h"

#include "access/operational.h"
#include "catalog/product_admin_sync.h"
#include "support/failure.h"
#include "sync/sync_steps.h"

#include <string>

namespace vexul::product_admin_push {

using sync_steps::under_gate;

void push_product_admin_operations(sqlite::Connection& db, const local_session::LocalSession& snapshot,
                                   local_session::SessionLock& sessions, database_gate::DatabaseGate& gate,
                                   std::string_view store, const cloud_rpc::CloudConnection& cloud) {
  // The permission is read once, before the first batch, and not again during the push.
  if (!under_gate(gate, [&] { return operational::has_permission(db, snapshot, "products.manage"); })) return;
  // Only an empty batch or a failure ends this loop, so it relies on each applied answer taking
  // its edit out of the pending ones.
  for (;;) {
    local_session::ensure_session_unchanged(sessions, snapshot);
    const auto batch = under_gate(gate, [&] { return product_admin::next_pending_product_admin_ops(db, store); });
    if (batch.empty()) return;
    for (const auto& event : batch) {
      local_session::ensure_session_unchanged(sessions, snapshot);
      const auto answer = cloud_rpc::call_cloud_rpc_json(cloud, "sync_product_admin_v1",
                                                         {{"_store", std::string(store)}, {"_event", event}});
      under_gate(gate, [&] { product_admin::apply_product_admin_receipt(db, store, event, answer); });
    }
  }
}

}  // namespace vexul::product_admin_push
