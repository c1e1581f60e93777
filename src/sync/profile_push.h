#pragma once

// The queued store-profile edits of the signed-in administrator on this terminal, sent to the
// cloud one remote call each, in the order the profile module gives, each answer recorded by it.
// An edit left unconfirmed keeps its outcome and the push goes on with the next one; the first
// failure ends it.

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "storage/database_gate.h"
#include "support/sqlite.h"
#include "sync/sync_steps.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace vexul::profile_push {

// Nothing for a session without the administrator flag or without `settings.manage`. A common
// event is passed over (it stays due) unless the snapshot announced the common contract. The gate
// is held to read the list and to record each answer, never during a call. Failures: the call's
// text, "Banco indisponível", the session's and the profile module's texts.
void push_store_profile_operations(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                                   local_session::SessionLock& sessions, const local_session::LocalSession& snapshot,
                                   std::string_view store, const cloud_rpc::CloudConnection& cloud,
                                   const sync_steps::Progress& progress, const nlohmann::json& snapshot_answer);

}  // namespace vexul::profile_push
