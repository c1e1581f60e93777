#include "sync/sync_run.h"

#include "access/operational.h"
#include "access/session_guard.h"
#include "pdv/local_sale_status.h"
#include "profile/historical_profile.h"
#include "storage/establishment_storage.h"
#include "storage/local_store.h"
#include "support/failure.h"
#include "support/log_sink.h"
#include "sync/cash_sync.h"
#include "sync/operational_sync.h"
#include "sync/preference_pull.h"
#include "sync/product_admin_pull.h"
#include "sync/push_phase.h"
#include "sync/support_sync.h"

namespace vexul::sync_run {

namespace {

using sync_steps::under_gate;

constexpr std::string_view heads_unavailable = "priority heads: snapshot unavailable; queues preserved";

// A held-back step: its refusal kept for the end of the run.
template <class F>
std::optional<std::string> held_back(F&& step) {
  try {
    std::forward<F>(step)();
  } catch (const Failure& failure) {
    return std::string(failure.what());
  }
  return std::nullopt;
}

void check_operator(const operator_status::OperatorStatus& status, const LocalSession& snapshot) {
  if (status.operator_id != snapshot.operator_id) throw Failure(std::string(other_operator));
}

SyncSummary run(SyncRunContext& context, const RunSteps& steps) {
  DatabaseGate& gate = *context.gate;
  SessionLock& sessions = *context.sessions;
  const std::string& store = context.store;
  const Progress& progress = context.progress;
  const auto report = [&](std::string_view phase) {
    if (progress) progress(phase);
  };

  // The store is opened (and its schema brought up to date) and the session guarded under one
  // hold of the gate, as every command body opens its store.
  sqlite::Connection db;
  const LocalSession snapshot = under_gate(gate, [&] {
    db = local_store::open_local_store(context.database, /*refuse_links=*/true);
    return session_guard::require_operating_session(db, sessions, store, {});
  });

  const auto cloud = cloud_rpc::open_cloud_connection(context.settings, context.token);
  check_operator(steps.fetch_operator_status(cloud, store), snapshot);

  OperationSets sets;
  const std::uint64_t pushed = steps.push_pending_operations(db, gate, sessions, snapshot, cloud, progress, sets);

  const auto second = cloud_rpc::open_cloud_connection(context.settings, cloud.token());
  priority_heads::PriorityHeadCursors cursors;
  try {
    steps.pull_priority_heads(db, gate, sessions, snapshot, second, cursors, progress);
  } catch (const Failure&) {
    log_sink::write_log_line(heads_unavailable);
  }

  time_slice::SyncTimeSlice slice(
      context.database,
      {[&](sqlite::Connection& own) {
         return steps.push_pending_operations(own, gate, sessions, snapshot, second, progress, sets);
       },
       [&](sqlite::Connection& own) {
         steps.pull_priority_heads(own, gate, sessions, snapshot, second, cursors, progress);
       }},
      steps.now ? steps.now : std::function<time_slice::Clock::time_point()>([] { return time_slice::Clock::now(); }));

  // The product administration pull is held back, but a time slice failing inside it stops the
  // run like a slice inside any other pull.
  std::optional<std::string> slice_failure;
  const auto product_admin = held_back([&] {
    steps.pull_product_admin_pages(context.database, gate, sessions, store, cloud, snapshot.generation, [&] {
      try {
        slice.refresh_priority_heads_if_due();
      } catch (const Failure& failure) {
        slice_failure = failure.what();
        throw;
      }
    });
  });
  if (slice_failure) throw Failure(*slice_failure);
  if (!product_admin) report("products");
  const auto preferences =
      held_back([&] { steps.sync_ux_directory(slice, sessions, snapshot, cloud, store, gate, db); });
  report("preferences");

  steps.sync_cash_and_order_advances(db, gate, sessions, snapshot, cloud);
  report("cash");
  steps.pull_catalog(context.database, gate, sessions, store, cloud, snapshot, slice.between_pages());
  report("products");

  const document_pulls::PullContext pull{db, store, gate, sessions, snapshot, cloud, slice.between_pages(), progress};
  steps.pull_pdv_snapshot(pull);
  steps.pull_document_numbers(pull);
  steps.sync_operational_records(db, gate, sessions, snapshot, cloud, sets);

  const auto status = steps.fetch_operator_status(cloud, store);
  check_operator(status, snapshot);
  local_session::ensure_session_unchanged(sessions, snapshot);
  if (status.admin && under_gate(gate, [&] { return operational::has_permission(db, snapshot, "reports.read"); })) {
    steps.pull_remote_audit(pull);
  }

  // Every run tries the support step and logs each failure; the run goes on.
  try {
    steps.sync_support_tickets(db, gate, sessions, snapshot, cloud);
  } catch (const Failure&) {
    log_sink::write_log_line("support: transport unavailable; local tickets preserved");
  }

  // Held until the answer: the counts of the summary describe one moment of the database.
  return under_gate(gate, [&] {
    const auto sales = offline_sales::list_terminal_local_sales(db, store);
    // Only the first held-back failure is logged and answered.
    if (product_admin) {
      log_sink::write_log_line("product-admin: sync failed; local edits preserved");
      throw Failure(*product_admin);
    }
    if (preferences) {
      log_sink::write_log_line("ux: synchronization failed; pending metadata preserved");
      throw Failure(*preferences);
    }
    return sync_summary::build_sync_summary(db, store, sales, pushed, slice.delivered(), sets.blocked);
  });
}

}  // namespace

const RunSteps& real_run_steps() {
  static const RunSteps steps{
      .fetch_operator_status = &operator_status::fetch_operator_status,
      .push_pending_operations =
          [](sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions, const LocalSession& snapshot,
             const CloudConnection& cloud, const Progress& progress, OperationSets& sets) {
            return push_phase::push_pending_operations(db, gate, sessions, snapshot, cloud, progress, sets);
          },
      .pull_priority_heads = &priority_heads::pull_priority_heads,
      .pull_product_admin_pages = &product_admin_pull::pull_product_admin_pages,
      .sync_ux_directory =
          [](time_slice::SyncTimeSlice& slice, SessionLock& sessions, const LocalSession& snapshot,
             const CloudConnection& cloud, std::string_view store, DatabaseGate& gate, sqlite::Connection& db) {
            preference_pull::sync_ux_directory(slice, sessions, snapshot, cloud, store, gate, db,
                                               &historical_profile::rebuild_profile_history);
          },
      .sync_cash_and_order_advances =
          [](sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions, const LocalSession& snapshot,
             const CloudConnection& cloud) {
            cash_sync::sync_cash_and_order_advances(db, gate, sessions, snapshot, cloud);
          },
      .pull_catalog = &catalog_pull::pull_catalog,
      .pull_pdv_snapshot = &document_pulls::pull_pdv_snapshot,
      .pull_document_numbers = &document_pulls::pull_document_numbers,
      .sync_operational_records = &operational_sync::sync_operational_records,
      .pull_remote_audit = &document_pulls::pull_remote_audit,
      .sync_support_tickets = &support_sync::sync_support_tickets,
      .now = [] { return time_slice::Clock::now(); },
  };
  return steps;
}

SyncSummary sync_cycle(SyncRunContext context, const RunSteps& steps) {
  const auto coordinator = sync_coordinator::try_sync_coordinator(*context.coordinator);
  try {
    return run(context, steps);
  } catch (const Failure&) {
    throw;
  } catch (...) {
    coordinator.poison();  // a fault inside the run: every later sync-like try is told to restart
    throw;
  }
}

SyncSummary open_sync_run(const desktop_state::DesktopState& state, std::string_view store, std::string token,
                          Progress progress, cloud_settings::CloudSettings settings, const RunSteps& steps) {
  auto database = establishment_storage::resolve_establishment_database(state.database_path, store);
  return sync_cycle(SyncRunContext{std::move(database), std::string(store), std::move(token), state.sync_coordinator,
                                   state.database_gate, state.session_state, std::move(progress), std::move(settings)},
                    steps);
}

}  // namespace vexul::sync_run
