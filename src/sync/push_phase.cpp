/*
 * Runs the sub-steps of a table one after another and adds up what three of them delivered. The
 * snapshot step feeds later ones: its answer goes to the markup and profile steps, its defaults
 * flag to the preference push. A failure takes one of three paths: it leaves at once, it is held
 * as text and thrown at the end, or, for finance, it is stored and logged.
 */
#include "sync/push_phase.h"

#include "finance/finance_sync_state.h"
#include "support/failure.h"
#include "support/log_sink.h"
#include "sync/cash_sync.h"
#include "sync/finance_step.h"
#include "sync/markup_history_refresh.h"
#include "sync/offline_sale_push.h"
#include "sync/operational_refresh.h"
#include "sync/operational_sync.h"
#include "sync/pdv_operation_push.h"
#include "sync/preference_push.h"
#include "sync/product_admin_push.h"
#include "sync/profile_push.h"
#include "sync/retry_probe.h"
#include "sync/store_snapshot.h"

#include <optional>
#include <string>

namespace vexul::push_phase {

namespace {

// A deferred sub-step: its refusal kept, to be answered once the rest of the phase has run.
template <class F>
std::optional<std::string> deferred(F&& step) {
  // Only a Failure is held back; any other exception passes through and ends the phase. The text
  // is copied because what() points into the exception, which is gone once the handler ends.
  try {
    std::forward<F>(step)();
  } catch (const Failure& failure) {
    return std::string(failure.what());
  }
  return std::nullopt;
}

}  // namespace

// Built on the first call and kept for the life of the program, so the reference stays valid. The
// entries are matched to the fields of PushSteps by position: the markup history and the profile
// push share a signature, so swapping them would still compile.
const PushSteps& real_push_steps() {
  static const PushSteps steps{
      &operational_refresh::refresh_operational_access,
      &store_snapshot::apply_store_snapshot,
      &markup_history_refresh::refresh_store_markup_history,
      &profile_push::push_store_profile_operations,
      &operational_sync::sync_operational_records,
      &retry_probe::probe_refused_operations,
      &preference_push::push_store_preference_operations,
      [](sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions, const LocalSession& snapshot,
         const CloudConnection& cloud) {
        cash_sync::sync_cash_and_order_advances(db, gate, sessions, snapshot, cloud);
      },
      &offline_sale_push::push_offline_sales,
      &product_admin_push::push_product_admin_operations,
      &pdv_operation_push::push_pdv_operations,
      &finance_step::sync_finance,
  };
  return steps;
}

std::uint64_t push_pending_operations(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions,
                                      const LocalSession& snapshot, const CloudConnection& cloud,
                                      const Progress& progress, OperationSets& sets, const PushSteps& steps) {
  const auto report = [&](std::string_view phase) {
    if (progress) progress(phase);
  };
  local_session::ensure_session_unchanged(sessions, snapshot);
  const std::string store = snapshot.store_id;
  std::uint64_t delivered = 0;

  steps.refresh_operational_access(db, gate, snapshot, store, cloud);
  const auto store_snapshot = steps.apply_store_snapshot(db, gate, sessions, snapshot, store, cloud, progress);
  steps.refresh_store_markup_history(db, gate, sessions, snapshot, store, cloud, progress, store_snapshot.answer);
  steps.push_store_profile_operations(db, gate, sessions, snapshot, store, cloud, progress, store_snapshot.answer);
  steps.sync_operational_records(db, gate, sessions, snapshot, cloud, sets);
  // Must stay ahead of the pushes below, or the rows it turns back to pending would wait for
  // another phase.
  steps.probe_refused_operations(db, gate, sessions, snapshot, store, cloud);

  const auto preferences = deferred([&] {
    steps.push_store_preference_operations(gate, sessions, snapshot, db, store, store_snapshot.store_defaults, cloud,
                                           progress);
  });
  // Reported after a refused push too, since the refusal is only held in `preferences` at this
  // point.
  report("preferences");

  steps.sync_cash_and_order_advances(db, gate, sessions, snapshot, cloud);
  report("cash");

  delivered += steps.push_offline_sales(db, gate, sessions, snapshot, store, cloud, progress);
  const auto product_admin =
      deferred([&] { steps.push_product_admin_operations(db, snapshot, sessions, gate, store, cloud); });
  delivered += steps.push_pdv_operations(db, gate, sessions, snapshot, store, cloud, progress);

  // When finance throws, nothing is added to the count: with 3 offline sales and 2 PDV operations
  // delivered before, the phase still answers 5.
  try {
    delivered += steps.sync_finance(db, gate, sessions, snapshot, cloud, progress);
  } catch (const Failure& failure) {
    const std::string text = failure.what();
    sync_steps::under_gate(gate, [&] {
      finance_sync_state::record_finance_transport_unavailable(db, store, text);
      log_sink::write_log_line("finance: transport not confirmed; local events preserved");
      // What really failed follows: the stored code alone would hide it.
      const auto* call = dynamic_cast<const finance_step::FinanceCallFailure*>(&failure);
      log_sink::write_log_line("finance: " + (call ? call->detail() : text));
      report("finance");
    });
  }

  // With both refusals held, only the product administration's text is thrown and the other is
  // dropped. Either throw also means the delivered count is not returned, though those operations
  // were sent.
  if (product_admin) throw Failure(*product_admin);
  if (preferences) throw Failure(*preferences);
  return delivered;
}

}  // namespace vexul::push_phase
