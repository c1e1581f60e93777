#pragma once

// The push phase of a sync run: first what the local queues depend on (the operator's access,
// the store snapshot, the markup history), then every local queue of the establishment, one
// operation per remote call, each answer recorded as it comes. The run calls it once after the
// operator check; each time slice calls it again whole. Its sub-steps are a table, so the run's
// later steps plug into their places without the order changing.

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "storage/database_gate.h"
#include "support/sqlite.h"
#include "sync/store_snapshot.h"
#include "sync/sync_steps.h"

#include <cstdint>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vexul::push_phase {

using cloud_rpc::CloudConnection;
using database_gate::DatabaseGate;
using local_session::LocalSession;
using local_session::SessionLock;
using sync_steps::OperationSets;
using sync_steps::Progress;

// The sub-steps, in the order the phase runs them.
struct PushSteps {
  std::function<void(sqlite::Connection&, DatabaseGate&, const LocalSession&, std::string_view, const CloudConnection&)>
      refresh_operational_access;
  std::function<store_snapshot::StoreSnapshot(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&,
                                              std::string_view, const CloudConnection&, const Progress&)>
      apply_store_snapshot;
  std::function<void(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&, std::string_view,
                     const CloudConnection&, const Progress&, const nlohmann::json&)>
      refresh_store_markup_history;
  std::function<void(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&, std::string_view,
                     const CloudConnection&, const Progress&, const nlohmann::json&)>
      push_store_profile_operations;
  std::function<void(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&, const CloudConnection&,
                     OperationSets&)>
      sync_operational_records;
  std::function<void(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&, std::string_view,
                     const CloudConnection&)>
      probe_refused_operations;
  std::function<void(DatabaseGate&, SessionLock&, const LocalSession&, sqlite::Connection&, std::string_view, bool,
                     const CloudConnection&, const Progress&)>
      push_store_preference_operations;
  std::function<void(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&, const CloudConnection&)>
      sync_cash_and_order_advances;
  std::function<std::uint64_t(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&, std::string_view,
                              const CloudConnection&, const Progress&)>
      push_offline_sales;
  std::function<void(sqlite::Connection&, const LocalSession&, SessionLock&, DatabaseGate&, std::string_view,
                     const CloudConnection&)>
      push_product_admin_operations;
  std::function<std::uint64_t(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&, std::string_view,
                              const CloudConnection&, const Progress&)>
      push_pdv_operations;
  std::function<std::uint64_t(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&,
                              const CloudConnection&, const Progress&)>
      sync_finance;
};

// The steps of this version: the operational access refresh, the operational sync and the push of
// the local sales, and the steps still to come in their places.
const PushSteps& real_push_steps();

// The phase: the session check, then the sub-steps in order. The first failure of the access
// refresh, the snapshot, the markup history, the profile push, the operational sync, the retry
// probe, the cash sync, the offline sales or the PDV operations ends it with its text (the phase's
// answer); a failed store preference push or product administration push is answered only after
// every other step ran, the product administration's first; a failed finance sync is recorded as
// the finance state's last error and logged, and the phase goes on. Answers how many operations
// the cloud took: offline sales delivered, PDV operations accepted, finance events accepted.
// Progress: "preferences" after the store preference push, "cash" after the cash sync, "finance"
// after a finance failure was recorded (the sub-steps report their own).
std::uint64_t push_pending_operations(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions,
                                      const LocalSession& snapshot, const CloudConnection& cloud,
                                      const Progress& progress, OperationSets& sets,
                                      const PushSteps& steps = real_push_steps());

}  // namespace vexul::push_phase
