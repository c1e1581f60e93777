// The sync run against the stateful loopback cloud: its steps and progress in their order, the
// failures it stops on, logs and passes over, or holds back; the operator checks before and after
// the pulls; one run at a time under the coordinator, released on every way out and poisoned by a
// fault; a connection dropped mid-run; the time slices and what they deliver.

#include "sync/sync_run.h"

#include "desktop_engine/catalog_bodies.h"
#include "desktop_engine/offline_sale_bodies.h"
#include "desktop_engine/session_bodies.h"
#include "sync/push_phase.h"

#include "fakes/fake_finance.h"
#include "sync/step_recorder.h"
#include "sync/sync_fixture.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace vexul::sync_run_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::fake_head;
using testing::fake_id;
using testing::FakeReply;
using testing::operator_2;
using testing::store_a;

constexpr std::string_view heads_line = "priority heads: snapshot unavailable; queues preserved";
constexpr std::string_view product_admin_line = "product-admin: sync failed; local edits preserved";
constexpr std::string_view ux_line = "ux: synchronization failed; pending metadata preserved";
constexpr std::string_view support_line = "support: transport unavailable; local tickets preserved";
constexpr std::string_view other_operator = "Entre online com o mesmo operador da sessão local para sincronizar";

// The push phase as the run calls it, each sub-step written down.
const std::vector<std::string> push_phase_steps = {
    "push_pending_operations",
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
    "progress:finance",
};

std::vector<std::string> whole_run() {
  std::vector<std::string> order = {"fetch_operator_status"};
  order.insert(order.end(), push_phase_steps.begin(), push_phase_steps.end());
  for (const char* step : {"pull_priority_heads", "progress:snapshot", "pull_product_admin_pages", "progress:products",
                           "sync_ux_directory", "progress:preferences", "sync_cash_and_order_advances", "progress:cash",
                           "pull_catalog", "progress:products", "pull_pdv_snapshot", "progress:snapshot",
                           "pull_document_numbers", "progress:numbers", "progress:numbers", "sync_operational_records",
                           "fetch_operator_status", "pull_remote_audit", "sync_support_tickets"}) {
    order.emplace_back(step);
  }
  return order;
}

class SyncRun : public testing::SyncFixture {
 protected:
  testing::StepRecorder recorder;
  testing::FakeFinance finance{cloud};  // an account whose finance pages are empty
  push_phase::PushSteps push_steps = push_phase::real_push_steps();
  sync_run::RunSteps steps = sync_run::real_run_steps();
  time_slice::Clock::time_point now{};
  std::chrono::seconds tick{0};  // how far the slice's clock moves at each reading

  void SetUp() override {
    SyncFixture::SetUp();
    shop.put_head(fake_head("sale", 1));
    shop.numbering.number("sale", fake_id(1), 10);
    shop.numbering.number("order", fake_id(2), 11);
    auto& r = recorder;
    r.wrap(push_steps.refresh_operational_access, "refresh_operational_access");
    r.wrap(push_steps.apply_store_snapshot, "apply_store_snapshot");
    r.wrap(push_steps.refresh_store_markup_history, "refresh_store_markup_history");
    r.wrap(push_steps.push_store_profile_operations, "push_store_profile_operations");
    r.wrap(push_steps.sync_operational_records, "sync_operational_records");
    r.wrap(push_steps.probe_refused_operations, "probe_refused_operations");
    r.wrap(push_steps.push_store_preference_operations, "push_store_preference_operations");
    r.wrap(push_steps.sync_cash_and_order_advances, "sync_cash_and_order_advances");
    r.wrap(push_steps.push_offline_sales, "push_offline_sales");
    r.wrap(push_steps.push_product_admin_operations, "push_product_admin_operations");
    r.wrap(push_steps.push_pdv_operations, "push_pdv_operations");
    r.wrap(push_steps.sync_finance, "sync_finance");
    steps.push_pending_operations =
        [this](sqlite::Connection& db, database_gate::DatabaseGate& gate, local_session::SessionLock& sessions,
               const local_session::LocalSession& snapshot, const cloud_rpc::CloudConnection& cloud,
               const sync_steps::Progress& progress, sync_steps::OperationSets& sets) {
          return push_phase::push_pending_operations(db, gate, sessions, snapshot, cloud, progress, sets, push_steps);
        };
    r.wrap(steps.fetch_operator_status, "fetch_operator_status");
    r.wrap(steps.push_pending_operations, "push_pending_operations");
    r.wrap(steps.pull_priority_heads, "pull_priority_heads");
    r.wrap(steps.pull_product_admin_pages, "pull_product_admin_pages");
    r.wrap(steps.sync_ux_directory, "sync_ux_directory");
    r.wrap(steps.sync_cash_and_order_advances, "sync_cash_and_order_advances");
    r.wrap(steps.pull_catalog, "pull_catalog");
    r.wrap(steps.pull_pdv_snapshot, "pull_pdv_snapshot");
    r.wrap(steps.pull_document_numbers, "pull_document_numbers");
    r.wrap(steps.sync_operational_records, "sync_operational_records");
    r.wrap(steps.pull_remote_audit, "pull_remote_audit");
    r.wrap(steps.sync_support_tickets, "sync_support_tickets");
    steps.now = [this] {
      now += tick;
      return now;
    };
  }

  sync_summary::SyncSummary summary;
  std::string run() {
    return failure_of([&] {
      summary = sync_run::open_sync_run(state, store_a, "token-da-ana", recorder.progress(), cloud.settings(), steps);
    });
  }
  std::vector<std::string> fixed_lines() {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
      for (auto fixed : {heads_line, product_admin_line, ux_line, support_line}) {
        if (line == fixed) out.push_back(line);
      }
    }
    return out;
  }
  // The answers of every other sync-like operation tried now: a run, a catalogue refresh, the
  // terminal binding, the offline-sale push and exclusion.
  std::vector<std::pair<std::string, std::string>> other_tries() {
    const std::vector<std::string> sales = {testing::fake_id(9)};
    return {
        {"sync_cycle", run()},
        {"refresh", failure_of([&] { catalog_bodies::refresh(state, store_a, "token-da-ana", cloud.settings()); })},
        {"connect", failure_of([&] {
           session_bodies::connect(state, {store_a, "Caixa Frente", "token-da-ana", "codigo-do-caixa"},
                                   cloud.settings());
         })},
        {"sync_offline_sales", failure_of([&] {
           offline_sale_bodies::sync_offline_sales(state, store_a, "", "token-da-ana", sales, cloud.settings());
         })},
        {"exclude_offline_sales", failure_of([&] {
           offline_sale_bodies::exclude_offline_sales(state, store_a, "", "token-da-ana", sales, "motivo",
                                                      cloud.settings());
         })},
    };
  }
  std::string last_step() {
    for (auto it = recorder.order.rbegin(); it != recorder.order.rend(); ++it) {
      if (!it->starts_with("progress:")) return *it;
    }
    return "";
  }
};

TEST_F(SyncRun, RunsItsStepsAndTheStepsToComeInTheirOrderAndAnswersTheSummary) {
  save_seller(1, 1);  // a queued change reaches the cloud in the push phase
  EXPECT_EQ(run(), "");
  EXPECT_EQ(recorder.order, whole_run());
  EXPECT_EQ(summary, sync_summary::SyncSummary{});
  EXPECT_EQ(shop.applied(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM operational_outbox WHERE state='synced'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM pdv_heads"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM commercial_numbers"), 2);
  EXPECT_TRUE(fixed_lines().empty());
  // The heads pull and the slices use the second connection; the rest the first. Both carry the
  // same token, and nothing of it reaches the log.
  for (const auto& request : cloud.requests()) EXPECT_EQ(request.header("Authorization"), "Bearer token-da-ana");
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("token-da-ana"), std::string::npos) << line;

  // The audit only for an administrator holding reports.read.
  recorder.clear();
  grant({"sales.read", "users.manage", "sellers.manage"});
  EXPECT_EQ(run(), "");
  EXPECT_EQ(std::count(recorder.order.begin(), recorder.order.end(), "pull_remote_audit"), 0);
  recorder.clear();
  grant({"reports.read", "users.manage", "sellers.manage"});
  shop.catalog.set_operator_status({{"operator_id", testing::operator_1}, {"admin", false}, {"store_name", "Loja"}});
  EXPECT_EQ(run(), "");
  EXPECT_EQ(std::count(recorder.order.begin(), recorder.order.end(), "pull_remote_audit"), 0);
}

TEST_F(SyncRun, FailuresStopTheRunAreLoggedAndPassedOverOrAreHeldBack) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> failures;
    const char* answer;  // "" for the summary
    std::vector<std::string_view> lines;
    const char* last_step;
  };
  const std::vector<Case> cases = {
      {"priority heads", {{"pull_priority_heads", "cabeças"}}, "", {heads_line}, "sync_support_tickets"},
      {"product administration",
       {{"pull_product_admin_pages", "produtos"}},
       "produtos",
       {product_admin_line},
       "sync_support_tickets"},
      {"preferences", {{"sync_ux_directory", "preferências"}}, "preferências", {ux_line}, "sync_support_tickets"},
      {"both held back",
       {{"pull_product_admin_pages", "produtos"}, {"sync_ux_directory", "preferências"}},
       "produtos",
       {product_admin_line},
       "sync_support_tickets"},
      {"support tickets", {{"sync_support_tickets", "suporte"}}, "", {support_line}, "sync_support_tickets"},
      {"the cash sync drops what was held back",
       {{"pull_product_admin_pages", "produtos"}, {"sync_cash_and_order_advances#2", "caixa"}},
       "caixa",
       {},
       "sync_cash_and_order_advances"},
      {"the catalogue", {{"pull_catalog", "Terminal revogado"}}, "Terminal revogado", {}, "pull_catalog"},
      {"the PDV snapshot",
       {{"pull_pdv_snapshot", "Snapshot de PDV inválido"}},
       "Snapshot de PDV inválido",
       {},
       "pull_pdv_snapshot"},
      {"the numbers",
       {{"pull_document_numbers", "Cursor de numeração inválido"}},
       "Cursor de numeração inválido",
       {},
       "pull_document_numbers"},
      {"the operational sync",
       {{"sync_operational_records#2", "operacional"}},
       "operacional",
       {},
       "sync_operational_records"},
      {"the audit", {{"pull_remote_audit", "Auditoria inválida"}}, "Auditoria inválida", {}, "pull_remote_audit"},
      {"the push phase", {{"push_offline_sales", "vendas"}}, "vendas", {}, "push_offline_sales"},
  };
  for (const auto& c : cases) {
    recorder.clear();
    recorder.failures = c.failures;
    log.clear();
    summary = sync_summary::SyncSummary{7};
    EXPECT_EQ(run(), c.answer) << c.name;
    if (std::string(c.answer).empty()) {
      EXPECT_EQ(summary, sync_summary::SyncSummary{}) << c.name;
    }
    EXPECT_EQ(fixed_lines(), std::vector<std::string>(c.lines.begin(), c.lines.end())) << c.name;
    EXPECT_EQ(last_step(), c.last_step) << c.name;
    const auto products = std::count(recorder.order.begin(), recorder.order.end(), "progress:products");
    if (c.failures.count("pull_product_admin_pages") && std::string(c.last_step) == "sync_support_tickets") {
      EXPECT_EQ(products, 1) << c.name << ": products reported after the catalogue only";
    }
  }
}

TEST_F(SyncRun, AnotherOnlineOperatorStopsTheRunBeforeAnythingIsSentOrAfterThePulls) {
  save_seller(1, 1);
  shop.script("desktop_operator_status", [](int call, const json&) -> std::optional<FakeReply> {
    if (call == 1) return FakeReply::json({{"operator_id", operator_2}, {"admin", true}, {"store_name", "Loja"}});
    return std::nullopt;
  });
  EXPECT_EQ(run(), other_operator);
  EXPECT_EQ(recorder.order, (std::vector<std::string>{"fetch_operator_status"}));
  EXPECT_EQ(procedures(), (std::vector<std::string>{"desktop_operator_status"}));

  // The fourth status call is the run's second check (the operational step makes its own two).
  recorder.clear();
  shop.script("desktop_operator_status", [](int call, const json&) -> std::optional<FakeReply> {
    if (call == 4) return FakeReply::json({{"operator_id", operator_2}, {"admin", true}, {"store_name", "Loja"}});
    return std::nullopt;
  });
  EXPECT_EQ(run(), other_operator);
  EXPECT_EQ(last_step(), "fetch_operator_status");
  EXPECT_EQ(std::count(recorder.order.begin(), recorder.order.end(), "pull_document_numbers"), 1);
  EXPECT_EQ(std::count(recorder.order.begin(), recorder.order.end(), "pull_remote_audit"), 0);
}

TEST_F(SyncRun, ASessionClosedDuringThePullsStopsTheRunAfterTheSecondOperatorCheck) {
  const auto operational = steps.sync_operational_records;
  steps.sync_operational_records =
      [&, operational](sqlite::Connection& db, database_gate::DatabaseGate& gate, local_session::SessionLock& sessions,
                       const local_session::LocalSession& snapshot, const cloud_rpc::CloudConnection& cloud,
                       sync_steps::OperationSets& sets) {
        operational(db, gate, sessions, snapshot, cloud, sets);
        local_session::close_local_session(sessions);  // the cashier locks the terminal meanwhile
      };
  EXPECT_EQ(run(), "Sessão encerrada ou operador alterado");
  EXPECT_EQ(last_step(), "fetch_operator_status");
  EXPECT_EQ(std::count(recorder.order.begin(), recorder.order.end(), "pull_remote_audit"), 0);
  EXPECT_EQ(std::count(recorder.order.begin(), recorder.order.end(), "sync_support_tickets"), 0);
}

TEST_F(SyncRun, TheRunNeedsTheStoresFileTheUnlockedSessionAndASignedInAccount) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string store;
    const char* token;
    const char* answer;
  };
  const std::vector<Case> cases = {
      {"a store that is no UUID", [] {}, "loja", "token-da-ana", "Estabelecimento inválido"},
      {"no token", [] {}, store_a, "", "Entre na conta para sincronizar"},
      {"a poisoned gate", [&] { state.database_gate->poison(); }, store_a, "token-da-ana", "Banco indisponível"},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(failure_of([&] {
                sync_run::open_sync_run(state, c.store, c.token, recorder.progress(), cloud.settings(), steps);
              }),
              c.answer)
        << c.name;
  }
  EXPECT_TRUE(recorder.order.empty());
  EXPECT_EQ(cloud.request_count(), 0u);
  EXPECT_FALSE(state.sync_coordinator->poisoned()) << "refusals are no faults";
}

TEST_F(SyncRun, ALockedTerminalIsRefusedByTheGuard) {
  local_session::close_local_session(*state.session_state);
  EXPECT_EQ(run(), "Desbloqueie o terminal com sua conta ou código local");
  EXPECT_EQ(cloud.request_count(), 0u);
}

TEST_F(SyncRun, OneRunAtATimeAndTheCoordinatorComesBackAfterEveryWayOut) {
  save_seller(1, 1);
  shop.hold("operational_access_v26");
  std::promise<std::string> first;
  std::thread running([&] {
    first.set_value(failure_of([&] {
      sync_run::open_sync_run(state, store_a, "token-da-ana", {}, cloud.settings(), sync_run::real_run_steps());
    }));
  });
  shop.wait_until_held();
  const auto requests = cloud.request_count();
  const auto rows = text("SELECT group_concat(state) FROM operational_outbox");
  // Each sync-like try is answered at once, while the first run still waits for its answer.
  for (const auto& [name, answer] : other_tries()) EXPECT_EQ(answer, "Sincronização já em andamento") << name;
  EXPECT_TRUE(recorder.order.empty());
  EXPECT_EQ(cloud.request_count(), requests) << "the second try sent nothing";
  EXPECT_EQ(text("SELECT group_concat(state) FROM operational_outbox"), rows);
  shop.release();
  running.join();
  EXPECT_EQ(first.get_future().get(), "");
  EXPECT_EQ(count("SELECT count(*) FROM operational_outbox WHERE state='synced'"), 1);

  // Released after a refusal too: the next run starts.
  recorder.failures = {{"pull_catalog", "Terminal revogado"}};
  EXPECT_EQ(run(), "Terminal revogado");
  recorder.failures.clear();
  EXPECT_EQ(run(), "");

  // A fault unwinding through the run poisons the coordinator for good.
  recorder.faults = {{"pull_pdv_snapshot", true}};
  EXPECT_THROW(run(), std::runtime_error);
  recorder.faults.clear();
  const std::string restart =
      "Coordenador de sincronização indisponível. Reinicie o aplicativo para restabelecer o serviço; os dados locais "
      "foram preservados";
  recorder.clear();
  const auto before = cloud.request_count();
  for (int attempt = 0; attempt < 2; ++attempt) {  // the lock is free again after each answer
    for (const auto& [name, answer] : other_tries()) EXPECT_EQ(answer, restart) << name << " " << attempt;
  }
  EXPECT_TRUE(recorder.order.empty());
  EXPECT_EQ(cloud.request_count(), before);
}

TEST_F(SyncRun, ADroppedConnectionKeepsWhatWasAppliedAndTheNextRunStarts) {
  save_seller(1, 1);
  shop.script("vexul_document_numbers_page_v1", [](int call, const json&) -> std::optional<FakeReply> {
    if (call == 2) return FakeReply::dropped();
    return std::nullopt;
  });
  EXPECT_EQ(run(), "Resposta de rede incerta");
  EXPECT_EQ(count("SELECT count(*) FROM pdv_heads"), 1) << "pages applied before stay";
  EXPECT_EQ(text("SELECT group_concat(entity_kind) FROM commercial_numbers"), "sale");
  EXPECT_EQ(last_step(), "pull_document_numbers");

  shop.script("vexul_document_numbers_page_v1", {});
  EXPECT_EQ(run(), "");
  EXPECT_EQ(count("SELECT count(*) FROM commercial_numbers"), 2);
}

TEST_F(SyncRun, AnAnswerLostAfterTheCloudTookThePushIsSentAgainAndTakenOnce) {
  save_seller(1, 1);
  shop.lose_next_push_answer();
  EXPECT_EQ(run(), "Resposta de rede incerta");
  EXPECT_EQ(count("SELECT count(*) FROM operational_outbox WHERE state='pending' AND last_error IS NULL"), 1)
      << "the queued row is as it was";
  EXPECT_EQ(last_step(), "sync_operational_records");
  EXPECT_EQ(run(), "");
  EXPECT_EQ(shop.pushed().size(), 2u);
  EXPECT_EQ(shop.applied(), 1u) << "the same operation id is taken once";
  EXPECT_EQ(count("SELECT count(*) FROM operational_outbox WHERE state='synced'"), 1);
}

TEST_F(SyncRun, TimeSlicesPushAndPullHeadsDuringTheLongPullsAndCountWhatTheyDeliver) {
  push_steps.push_pdv_operations = [](auto&&...) -> std::uint64_t { return 1; };
  tick = std::chrono::seconds(3);  // every second reading of the slice's clock is due
  EXPECT_EQ(run(), "");
  const auto pushes = std::count(recorder.order.begin(), recorder.order.end(), "push_pending_operations");
  const auto heads = std::count(recorder.order.begin(), recorder.order.end(), "pull_priority_heads");
  EXPECT_GT(pushes, 1);
  EXPECT_EQ(heads, pushes) << "each slice pulls the heads after its push";
  EXPECT_EQ(summary.delivered, static_cast<std::uint64_t>(pushes)) << "the run's push and every slice's";

  // A slice whose push fails inside the product administration pull stops the run.
  recorder.clear();
  steps.pull_product_admin_pages = [](const std::filesystem::path&, database_gate::DatabaseGate&,
                                      local_session::SessionLock&, std::string_view, const cloud_rpc::CloudConnection&,
                                      std::uint64_t, const std::function<void()>& between_pages) { between_pages(); };
  tick = std::chrono::seconds(6);
  recorder.failures = {{"push_offline_sales#2", "vendas"}};
  EXPECT_EQ(run(), "vendas");
  EXPECT_FALSE(log.contains(product_admin_line));
}

}  // namespace
}  // namespace vexul::sync_run_test
