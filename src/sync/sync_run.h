#pragma once

// The sync run: one synchronous pass, on a blocking thread, that exchanges everything of one
// establishment between this terminal and the shop's cloud account for the signed-in operator. It
// pushes the local queues, pulls operators, catalogue, heads, snapshot, numbers and audit, reports
// its progress and answers a summary of what still waits, or one text. It decides which failures
// stop it, which are logged and passed over (the priority heads, the support tickets) and which
// are held back and answered at the end instead of the summary (product administration, then the
// preferences). It never retries; the interface schedules the next run. One run is alive per
// process, under the sync coordinator, which every way out releases (a fault leaves it poisoned).

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "cloud/cloud_settings.h"
#include "cloud/operator_status.h"
#include "engine/desktop_state.h"
#include "engine/sync_coordinator.h"
#include "storage/database_gate.h"
#include "sync/catalog_pull.h"
#include "sync/document_pulls.h"
#include "sync/priority_heads.h"
#include "sync/sync_steps.h"
#include "sync/sync_summary.h"
#include "sync/time_slice.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::sync_run {

using cloud_rpc::CloudConnection;
using database_gate::DatabaseGate;
using local_session::LocalSession;
using local_session::SessionLock;
using sync_steps::OperationSets;
using sync_steps::Progress;
using sync_summary::SyncSummary;

inline constexpr std::string_view other_operator = "Entre online com o mesmo operador da sessão local para sincronizar";

// What the run entry hands the run; the run owns it until it returns.
struct SyncRunContext {
  std::filesystem::path database;  // the establishment's file, as resolved for the store
  std::string store;
  std::string token;
  std::shared_ptr<sync_coordinator::SyncCoordinator> coordinator;
  std::shared_ptr<DatabaseGate> gate;
  std::shared_ptr<SessionLock> sessions;
  Progress progress;
  cloud_settings::CloudSettings settings;  // where the cloud account is
};

// The steps the run calls, in the order it calls them (the push phase holds its own table).
struct RunSteps {
  std::function<operator_status::OperatorStatus(const CloudConnection&, std::string_view)> fetch_operator_status;
  std::function<std::uint64_t(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&,
                              const CloudConnection&, const Progress&, OperationSets&)>
      push_pending_operations;
  std::function<void(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&, const CloudConnection&,
                     priority_heads::PriorityHeadCursors&, const Progress&)>
      pull_priority_heads;
  std::function<void(const std::filesystem::path&, DatabaseGate&, SessionLock&, std::string_view,
                     const CloudConnection&, std::uint64_t, const std::function<void()>&)>
      pull_product_admin_pages;
  std::function<void(time_slice::SyncTimeSlice&, SessionLock&, const LocalSession&, const CloudConnection&,
                     std::string_view, DatabaseGate&, sqlite::Connection&)>
      sync_ux_directory;
  std::function<void(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&, const CloudConnection&)>
      sync_cash_and_order_advances;
  std::function<void(const std::filesystem::path&, DatabaseGate&, SessionLock&, std::string_view,
                     const CloudConnection&, const std::optional<LocalSession>&, const catalog_pull::BetweenPages&)>
      pull_catalog;
  std::function<void(const document_pulls::PullContext&)> pull_pdv_snapshot;
  std::function<void(const document_pulls::PullContext&)> pull_document_numbers;
  std::function<void(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&, const CloudConnection&,
                     OperationSets&)>
      sync_operational_records;
  std::function<void(const document_pulls::PullContext&)> pull_remote_audit;
  std::function<void(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&, const CloudConnection&)>
      sync_support_tickets;
  // The monotonic clock of the time slice.
  std::function<time_slice::Clock::time_point()> now;
};

// The steps of this version, the steps still to come in their places.
const RunSteps& real_run_steps();

// The run. Failures: the coordinator's two texts, the database's, "Banco indisponível", the
// session guard's, the cloud connection's, "Entre online com o mesmo operador da sessão local para
// sincronizar" (before anything is sent, and again after the pulls), the texts of the steps that
// stop it, a held-back pull's text, the summary's.
SyncSummary sync_cycle(SyncRunContext context, const RunSteps& steps = real_run_steps());

// The run entry: the store's file resolved first (its refusal answered before the coordinator is
// tried), then the run with the state's own locks.
SyncSummary open_sync_run(const desktop_state::DesktopState& state, std::string_view store, std::string token,
                          Progress progress, cloud_settings::CloudSettings settings,
                          const RunSteps& steps = real_run_steps());

}  // namespace vexul::sync_run
