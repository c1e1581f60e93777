#pragma once

// The first step of the sync run's push phase: the session operator's access record as the cloud
// account holds it now, applied to the local records and stamped as the operator's latest online
// permission check, then the operator's standing. An operator whose access was withdrawn in the
// cloud loses it here before anything local is sent.

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "storage/database_gate.h"
#include "support/sqlite.h"

#include <string_view>

namespace vexul::operational_refresh {

// `operational_access_v26` {_store} without the gate, then under it: the answer applied only when
// it is the snapshot operator's user record ("Perfil da conta não confirmado", nothing applied or
// stamped), the stamp, the standing. Failure texts: the call's, "Banco indisponível", the apply's,
// "Relógio inválido", the database's, the standing's. What was applied and stamped stays when a
// later step fails.
void refresh_operational_access(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                                const local_session::LocalSession& snapshot, std::string_view store,
                                const cloud_rpc::CloudConnection& cloud);

}  // namespace vexul::operational_refresh
