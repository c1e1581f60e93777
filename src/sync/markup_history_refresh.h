#pragma once

// The store markup history refresh of the push phase: for an administrator holding
// `settings.manage`, the cloud's history of mass markup updates fetched again whenever the local
// copy was taken at a lower revision of the pricing preference than the one the store snapshot
// just announced, so each revision of the store markup is followed by one fetch and no more.

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "storage/database_gate.h"
#include "support/sqlite.h"
#include "sync/sync_steps.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

namespace vexul::markup_history_refresh {

// The revision of the first "pricing" entry of the snapshot's `preferences`; 0 without one, when
// `preferences` is no array, or when that revision is no integer.
std::int64_t pricing_revision(const nlohmann::json& snapshot_answer);

// A failed remote call ends the step with success (the copy stays stale, the next phase asks
// again); a refused answer, a changed session or a database failure ends the phase with its text.
// Reports "preferences" after a stored history.
void refresh_store_markup_history(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                                  local_session::SessionLock& sessions, const local_session::LocalSession& snapshot,
                                  std::string_view store, const cloud_rpc::CloudConnection& cloud,
                                  const sync_steps::Progress& progress, const nlohmann::json& snapshot_answer);

}  // namespace vexul::markup_history_refresh
