#pragma once

// The steps of the sync run whose modules are not in this version yet, each in its place in the
// run's order with the name and arguments it will keep. Each answers success (or a count of 0)
// and touches nothing, local or remote; the module that brings the step replaces its body here
// and the run calls it unchanged.

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "storage/database_gate.h"
#include "support/sqlite.h"
#include "sync/sync_steps.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::time_slice {
class SyncTimeSlice;
}

namespace vexul::steps_to_come {

using cloud_rpc::CloudConnection;
using database_gate::DatabaseGate;
using local_session::LocalSession;
using local_session::SessionLock;
using sync_steps::Progress;

// What the store snapshot hands the later steps of the push phase: the answer of `ux_snapshot_v4`
// (null while the step does nothing) and whether the store's settings follow the store defaults.
struct StoreSnapshot {
  nlohmann::json answer;
  bool store_defaults = false;
};

// Push phase, in its order.

// The store's defaults, profile base and preferences from `ux_snapshot_v4`.
StoreSnapshot apply_store_snapshot(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions,
                                   const LocalSession& snapshot, std::string_view store, const CloudConnection& cloud,
                                   const Progress& progress);
// The store profile's queued operations.
void push_store_profile_operations(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions,
                                   const LocalSession& snapshot, std::string_view store, const CloudConnection& cloud,
                                   const Progress& progress, const nlohmann::json& snapshot_answer);
// The retry probe of operations the cloud refused before.
void probe_refused_operations(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions,
                              const LocalSession& snapshot, std::string_view store, const CloudConnection& cloud);

// Pulls of the run.

// The support tickets and their messages with the central service.
void sync_support_tickets(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions,
                          const LocalSession& snapshot, const CloudConnection& cloud);

// Counts of the closing summary.

// Store-profile operations in conflict or error that the profile history does not clear.
std::uint64_t count_unresolved_profile_operations(sqlite::Connection& db, std::string_view store);

}  // namespace vexul::steps_to_come
