// The push phase of a sync run: its sub-steps in their order, the steps to come in their places,
// which failures end it, the two answered at its end, the finance failure recorded and passed over,
// and the operations it counts as delivered.

#include "sync/push_phase.h"

#include "sync/step_recorder.h"
#include "sync/sync_fixture.h"

#include <gtest/gtest.h>

namespace vexul::push_phase_test {
namespace {

using testing::failure_of;
using testing::store_a;

// Runs push_pending_operations over a table of steps that a recorder has wrapped, so a test can
// compare the names written down, the failure text that comes back and the delivered count. SetUp
// wraps the table, with a stub in the finance place; a test then sets failures in the recorder or
// overwrites single entries before it calls push(). The list here is the full order of a run in
// which nothing fails. A step's name is written before its body runs, so progress reported by the
// step itself comes after that name.
const std::vector<std::string> all_steps = {
    "refresh_operational_access",
    "apply_store_snapshot",
    "progress:preferences",
    "refresh_store_markup_history",
    "push_store_profile_operations",
    "sync_operational_records",
    "probe_refused_operations",
    "push_store_preference_operations",
    "progress:preferences",
    "sync_cash_and_order_advances",
    "progress:cash",
    "push_offline_sales",
    "push_product_admin_operations",
    "push_pdv_operations",
    "sync_finance",
};

class PushPhase : public testing::SyncFixture {
 protected:
  testing::StepRecorder recorder;
  // A table of this fixture's own. GoogleTest builds a new fixture for each test, so an entry that
  // one test overwrites is back in place for the next.
  push_phase::PushSteps steps = push_phase::real_push_steps();
  sync_steps::OperationSets sets;
  // Made while the fixture is constructed, before SetUp runs, so connect() can rely only on what
  // the base class has set up by then.
  cloud_rpc::CloudConnection cloud_connection = connect();
  std::uint64_t delivered = 0;

  void SetUp() override {
    SyncFixture::SetUp();
    recorder.wrap(steps.refresh_operational_access, "refresh_operational_access");
    recorder.wrap(steps.apply_store_snapshot, "apply_store_snapshot");
    recorder.wrap(steps.refresh_store_markup_history, "refresh_store_markup_history");
    recorder.wrap(steps.push_store_profile_operations, "push_store_profile_operations");
    recorder.wrap(steps.sync_operational_records, "sync_operational_records");
    recorder.wrap(steps.probe_refused_operations, "probe_refused_operations");
    recorder.wrap(steps.push_store_preference_operations, "push_store_preference_operations");
    recorder.wrap(steps.sync_cash_and_order_advances, "sync_cash_and_order_advances");
    recorder.wrap(steps.push_offline_sales, "push_offline_sales");
    recorder.wrap(steps.push_product_admin_operations, "push_product_admin_operations");
    recorder.wrap(steps.push_pdv_operations, "push_pdv_operations");
    // The finance step talks to the cloud on its own; finance_step_test tries it.
    steps.sync_finance = [](auto&&...) -> std::uint64_t { return 0; };
    // wrap() copies the function the entry holds at that moment, so the stub has to be assigned
    // first. Assigned afterwards it would replace the wrapper, and the step would be neither
    // written down nor made to fail.
    recorder.wrap(steps.sync_finance, "sync_finance");
  }

  // Gives the failure's text, or an empty string when the phase goes through. delivered is
  // assigned only when the call returns, so after a failure it still holds the value from before.
  std::string push() {
    return failure_of([&] {
      delivered = push_phase::push_pending_operations(db, *state.database_gate, *state.session_state, session,
                                                      cloud_connection, recorder.progress(), sets, steps);
    });
  }
};

TEST_F(PushPhase, RunsEverySubStepInItsOrderAndWithNothingQueuedCallsOnlyTheAccessAndOperationalProcedures) {
  EXPECT_EQ(push(), "");
  EXPECT_EQ(recorder.order, all_steps);
  EXPECT_EQ(delivered, 0u);
  // The access check, the store snapshot, then the operational step's own: no profile edit, no
  // refused operation to ask about, and the steps to come touch nothing remote.
  EXPECT_EQ(procedures(), (std::vector<std::string>{"operational_access_v26", "ux_snapshot_v4",
                                                    "desktop_operator_status", "operational_snapshot_v26"}));
}

TEST_F(PushPhase, WhichFailuresEndThePhaseAndWhichAreAnsweredAtItsEnd) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> failures;
    const char* answer;
    // The last entry in the recorder. A failing step is written down before it throws, so a
    // failure that ends the phase leaves its own step last, while a deferred one lets the run go
    // on to sync_finance.
    const char* last_step;
  };
  // With G and H both set the run reaches sync_finance and answers H. Add K on the PDV push and
  // the run stops there with K, and neither G nor H is reported.
  const std::vector<Case> cases = {
      {"the access refresh", {{"refresh_operational_access", "A"}}, "A", "refresh_operational_access"},
      {"the store snapshot", {{"apply_store_snapshot", "B"}}, "B", "apply_store_snapshot"},
      {"the markup history", {{"refresh_store_markup_history", "C"}}, "C", "refresh_store_markup_history"},
      {"the profile push", {{"push_store_profile_operations", "D"}}, "D", "push_store_profile_operations"},
      {"the operational sync", {{"sync_operational_records", "E"}}, "E", "sync_operational_records"},
      {"the retry probe", {{"probe_refused_operations", "F"}}, "F", "probe_refused_operations"},
      {"the preference push, deferred", {{"push_store_preference_operations", "G"}}, "G", "sync_finance"},
      {"the product push, deferred", {{"push_product_admin_operations", "H"}}, "H", "sync_finance"},
      {"both deferred: the product push first",
       {{"push_store_preference_operations", "G"}, {"push_product_admin_operations", "H"}},
       "H",
       "sync_finance"},
      {"the cash sync drops the deferred preference failure",
       {{"push_store_preference_operations", "G"}, {"sync_cash_and_order_advances", "I"}},
       "I",
       "sync_cash_and_order_advances"},
      {"the offline sales", {{"push_offline_sales", "J"}}, "J", "push_offline_sales"},
      {"the PDV push drops both deferred failures",
       {{"push_store_preference_operations", "G"},
        {"push_product_admin_operations", "H"},
        {"push_pdv_operations", "K"}},
       "K",
       "push_pdv_operations"},
  };
  for (const auto& c : cases) {
    recorder.clear();
    // clear() forgets the order and the call counts but keeps the failures, so the whole map is
    // replaced for each case.
    recorder.failures = c.failures;
    EXPECT_EQ(push(), c.answer) << c.name;
    ASSERT_FALSE(recorder.order.empty()) << c.name;
    EXPECT_EQ(recorder.order.back(), c.last_step) << c.name;
  }
  EXPECT_FALSE(log.contains("finance:"));
}

TEST_F(PushPhase, AFinanceFailureIsRecordedLoggedAndPassedOver) {
  struct Case {
    const char* failure;
    const char* stored;
  };
  // A text that starts with "finance_" is stored as it stands, even with nothing after the
  // underscore. "finance" lacks the underscore and "finance_a-b" has a hyphen, so both are stored
  // as the general transport code, like free text.
  const std::vector<Case> cases = {
      {"finance_server_not_deployed", "finance_server_not_deployed"},
      {"Resposta de rede incerta", "finance_transport_unavailable"},
      {"finance_", "finance_"},
      {"finance", "finance_transport_unavailable"},
      {"finance_a-b", "finance_transport_unavailable"},
  };
  // This takes the place of the wrapper too, so the PDV step is no longer written down here. Its 2
  // must still be counted when finance fails after it.
  steps.push_pdv_operations = [](auto&&...) -> std::uint64_t { return 2; };
  for (const auto& c : cases) {
    recorder.clear();
    recorder.failures = {{"sync_finance", c.failure}};
    EXPECT_EQ(push(), "") << c.failure;
    EXPECT_EQ(delivered, 2u);
    // The stub reports no progress, so this entry comes from the handling of the failure; in a
    // clean run sync_finance itself is last.
    EXPECT_EQ(recorder.order.back(), "progress:finance") << c.failure;
    EXPECT_EQ(text("SELECT last_error||'/'||cursor||'/'||active FROM finance_sync_state"),
              std::string(c.stored) + "/0/0");
  }
  EXPECT_TRUE(log.contains("finance: transport not confirmed; local events preserved"));

  // A poisoned gate while recording ends the phase.
  recorder.failures = {{"sync_finance", "finance_x_y"}};
  // Offline sales run before finance, so the gate is already poisoned when the finance failure has
  // to be recorded. The step itself returns normally.
  steps.push_offline_sales = [this](auto&&...) -> std::uint64_t {
    state.database_gate->poison();
    return 0;
  };
  EXPECT_EQ(push(), "Banco indisponível");
}

TEST_F(PushPhase, DeliveredCountsOfflineSalesPdvOperationsAndFinanceEvents) {
  steps.push_offline_sales = [](auto&&...) -> std::uint64_t { return 3; };
  steps.push_pdv_operations = [](auto&&...) -> std::uint64_t { return 4; };
  steps.sync_finance = [](auto&&...) -> std::uint64_t { return 1; };
  EXPECT_EQ(push(), "");
  // 3 + 4 + 1: leaving out one of the three would give 5, 4 or 7.
  EXPECT_EQ(delivered, 8u);
}

TEST_F(PushPhase, AClosedSessionStopsThePhaseBeforeAnything) {
  local_session::close_local_session(*state.session_state);
  EXPECT_EQ(push(), "Sessão encerrada ou operador alterado");
  // An empty order shows that the session is checked before the first step is called, since the
  // recorder would have written down even a step that failed at once.
  EXPECT_TRUE(recorder.order.empty());
  EXPECT_EQ(cloud.request_count(), 0u);
}

}  // namespace
}  // namespace vexul::push_phase_test
