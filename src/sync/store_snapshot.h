#pragma once

// The store's settings snapshot from the cloud, brought in before any local queue is pushed: the
// pricing defaults (through the pricing recovery, for an administrator), the store profile's remote
// base (for an administrator) and the interface preferences. The later steps of the push phase read
// the answer again.

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "storage/database_gate.h"
#include "support/sqlite.h"
#include "sync/sync_steps.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace vexul::store_snapshot {

inline constexpr std::string_view store_defaults_contract = "store_defaults_v1";

// The answer of `ux_snapshot_v4` (null while nothing was fetched) and whether the store's settings
// follow the store defaults.
struct StoreSnapshot {
  nlohmann::json answer;
  bool store_defaults = false;
};

// `ux_snapshot_v4` {_store}, then under the gate, each part in its own hold: the store defaults,
// the profile base ("Revisão remota ausente"), the preferences ("Preferências inválidas",
// "Preferência inválida", "Revisão inválida"). Progress: "pricing" when a repricing preference
// raised the stored pricing revision, "preferences" after the last one. What was applied before a
// failure stays.
StoreSnapshot apply_store_snapshot(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                                   local_session::SessionLock& sessions, const local_session::LocalSession& snapshot,
                                   std::string_view store, const cloud_rpc::CloudConnection& cloud,
                                   const sync_steps::Progress& progress);

}  // namespace vexul::store_snapshot
