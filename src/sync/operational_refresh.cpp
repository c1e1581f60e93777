#include "sync/operational_refresh.h"

#include "access/operational.h"
#include "access/operational_store.h"
#include "platform/clock.h"
#include "support/failure.h"

namespace vexul::operational_refresh {

void refresh_operational_access(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                                const local_session::LocalSession& snapshot, std::string_view store,
                                const cloud_rpc::CloudConnection& cloud) {
  const auto access = cloud_rpc::call_cloud_rpc_json(cloud, "operational_access_v26", {{"_store", store}});
  const auto hold = gate.hold(database_gate::database_unavailable);
  try {
    // Only the operator's own user record may change what this terminal lets the operator do.
    if (!operational::is_operator_user_record(access, snapshot.operator_id)) {
      throw Failure("Perfil da conta não confirmado");
    }
    operational::apply_remote_operational_records(db, store, access);
    const auto checked_at = clock::unix_seconds_now();
    sqlite::errors_as_failure([&] { operational::stamp_online_check(db, store, snapshot.operator_id, checked_at); });
    operational::check_operator_standing(db, snapshot, clock::unix_seconds_now());
  } catch (const Failure&) {
    throw;
  } catch (...) {
    hold.poison();  // a fault while holding the gate: every later body is told so
    throw;
  }
}

}  // namespace vexul::operational_refresh
