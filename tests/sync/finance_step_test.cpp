// The finance step of the sync run against the loopback cloud over TLS: one event pushed and one
// page read with the cursor taken before the push, the same receipt as answer and as page row,
// who pushes and who only pulls, the answers and pages the finance module refuses, the server
// codes stored for a failed call, and the run going on past a failed step.

#include "sync/finance_step.h"
#include "sync/push_phase.h"

#include "access/terminal_queries.h"
#include "fakes/fake_finance.h"
#include "finance/finance_actions.h"
#include "sync/sync_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace vexul::finance_step_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::failure_of;
using testing::FakeFinance;
using testing::FakeReply;
using testing::op;
using testing::operator_1;
using testing::store_a;
using testing::user_document;

constexpr const char* account_1 = "ac000000-0000-4000-8000-000000000001";

json with(json value, const json& changes) {
  for (auto it = changes.begin(); it != changes.end(); ++it) value[it.key()] = *it;
  return value;
}
constexpr const char* account_2 = "ac000000-0000-4000-8000-000000000002";

class FinanceStep : public testing::SyncFixture {
 protected:
  FakeFinance finance{cloud};
  std::vector<std::string> phases;

  void SetUp() override {
    SyncFixture::SetUp();
    put_user(operator_1, user_document("admin", {"cash.manage", "settings.manage", "reports.read"}));
  }
  void save_account(int operation, const std::string& id) {
    finance::Command command{
        op(operation), "save", "account", id, 0, json{{"name", "Banco"}, {"opening_cents", 0}, {"active", true}}};
    finance::commit_finance_action(db, session, command, 1'777'636'800);
  }
  std::uint64_t run() {
    const auto connection = connect();
    return finance_step::sync_finance(db, *state.database_gate, *state.session_state, session, connection,
                                      [this](std::string_view phase) { phases.emplace_back(phase); });
  }
  std::string run_failure() {
    return failure_of([&] { run(); });
  }
  std::string outbox(int operation) {
    return text("SELECT state||'/'||coalesce(error,'-') FROM finance_outbox WHERE operation='" + op(operation) + "'");
  }
  std::string terminal() { return terminal_queries::read_installation_id(db); }
  std::string state_row() {
    return text("SELECT cursor||'/'||active||'/'||coalesce(last_error,'-') FROM finance_sync_state");
  }
};

TEST_F(FinanceStep, OneEventPushedThenOnePageFromTheCursorReadBeforeThePush) {
  save_account(1, account_1);
  save_account(2, account_2);
  EXPECT_EQ(run(), 1u);
  EXPECT_EQ(procedures(), (std::vector<std::string>{"vexul_finance_sync_v1", "vexul_finance_page_v1"}));
  const json event = json::parse(text("SELECT event FROM finance_outbox WHERE operation='" + op(1) + "'"));
  const auto push = bodies("vexul_finance_sync_v1").at(0);
  EXPECT_EQ(push, (json{{"_event", event}, {"_store", store_a}, {"_terminal", terminal()}}));
  EXPECT_EQ(bodies("vexul_finance_page_v1").at(0),
            (json{{"_after", 0}, {"_limit", 2}, {"_store", store_a}, {"_terminal", terminal()}}));
  // The answer confirmed the event; the same receipt as a page row moved only the cursor.
  EXPECT_EQ(outbox(1), "synced/-");
  EXPECT_EQ(outbox(2), "pending/-");
  EXPECT_EQ(state_row(), "1/1/-");
  EXPECT_EQ(text("SELECT receipt FROM finance_sync_receipts"), finance::compact(finance.receipts().at(0)));
  EXPECT_EQ(phases, (std::vector<std::string>{"finance", "finance"}));

  // The next run pushes the second event and pages from cursor 1, also past its new receipt.
  EXPECT_EQ(run(), 1u);
  EXPECT_EQ(bodies("vexul_finance_page_v1").at(1)["_after"], 1);
  EXPECT_EQ(outbox(2), "synced/-");
  EXPECT_EQ(state_row(), "2/1/-");
  // Nothing left to push: a page alone.
  cloud.clear_requests();
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(procedures(), (std::vector<std::string>{"vexul_finance_page_v1"}));
  EXPECT_EQ(state_row(), "2/1/-");
}

TEST_F(FinanceStep, ReceiptsWithAndWithoutNullEntryMembersApplyOnceAndAgain) {
  std::int64_t sequence = 0;
  for (const auto nulls : {FakeFinance::EntryNulls::written, FakeFinance::EntryNulls::left_out}) {
    SCOPED_TRACE(nulls == FakeFinance::EntryNulls::written ? "written" : "left out");
    // Another computer's transfer, which this terminal meets in its pages.
    const std::string operation = op(90 + static_cast<int>(++sequence));
    const json transfer = {
        {"action", "transfer"},
        {"kind", "account"},
        {"id", account_1},
        {"expected", 1},
        {"operation", operation},
        {"document",
         {{"from_account", account_1}, {"to_account", account_2}, {"amount_cents", 700}, {"date", "2026-05-02"}}}};
    const json remote = {{"before", nullptr},
                         {"captured_at", "2026-05-02T08:00:00Z"},
                         {"intent",
                          {{"command", transfer},
                           {"operator", testing::operator_2},
                           {"terminal", "7e770000-0000-4000-8000-000000000001"}}},
                         {"operation", operation},
                         {"protocol", "finance_local_patch29"},
                         {"store", store_a}};
    finance.keep(FakeFinance::accepted_receipt(remote, sequence, nulls));
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(count("SELECT count(*) FROM finance_entries WHERE operation='" + operation +
                    "' AND title_kind IS NULL AND title_id IS NULL AND reverses IS NULL"),
              2);
    // With the cursor set back (a copy restored, say), the same row comes again and changes nothing.
    db.exec("UPDATE finance_sync_state SET cursor=cursor-1");
    const std::string before = text("SELECT group_concat(id||amount_cents) FROM finance_entries");
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(state_row(), std::to_string(sequence) + "/1/-");
    EXPECT_EQ(text("SELECT group_concat(id||amount_cents) FROM finance_entries"), before);
  }
}

TEST_F(FinanceStep, WhoPushesAndWhoOnlyPulls) {
  save_account(1, account_1);
  const struct {
    const char* name;
    json user;
    std::vector<std::string> procedures;
  } cases[] = {
      {"no reports.read", user_document("admin", {"cash.manage", "settings.manage"}), {}},
      {"not an administrator",
       user_document("manager", {"cash.manage", "settings.manage", "reports.read"}),
       {"vexul_finance_page_v1"}},
      {"without settings.manage", user_document("admin", {"cash.manage", "reports.read"}), {"vexul_finance_page_v1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_user(operator_1, c.user);
    cloud.clear_requests();
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(procedures(), c.procedures);
    EXPECT_EQ(outbox(1), "pending/-");
  }
  EXPECT_EQ(count("SELECT count(*) FROM finance_sync_state WHERE cursor<>0"), 0);

  // Another operator's events on this terminal are never pushed by this session, however many.
  put_user(operator_1, user_document("admin", {"cash.manage", "settings.manage", "reports.read"}));
  db.exec("UPDATE finance_outbox SET event=json_set(event,'$.intent.operator','" + std::string(testing::operator_2) +
          "')");
  for (int i = 2; i <= 27; ++i) {
    db.prepare(
          "INSERT INTO finance_outbox(operation,establishment_id,event,sequence) SELECT ?1,establishment_id,"
          "json_set(event,'$.operation',?1),sequence+?2 FROM finance_outbox WHERE operation=?3")
        .bind_all(op(i), i, op(1))
        .run();
  }
  save_account(40, account_2);
  cloud.clear_requests();
  EXPECT_EQ(run(), 1u);
  EXPECT_EQ(bodies("vexul_finance_sync_v1").at(0)["_event"]["operation"], op(40));
}

TEST_F(FinanceStep, AnswersAndPagesTheFinanceModuleRefuses) {
  const auto page_of = [](json rows) {
    return json{{"protocol", "vexul_finance_page_v1"}, {"store", store_a}, {"rows", std::move(rows)}};
  };
  const auto answer = [](json reply) {
    return [reply](const json&, const json&) -> std::optional<FakeReply> { return FakeReply::json(reply); };
  };
  const auto changed = [](json changes) {
    return [changes](const json&, const json& standard) -> std::optional<FakeReply> {
      return FakeReply::json(with(standard, changes));
    };
  };
  const struct {
    const char* name;
    FakeFinance::Script push;
    FakeFinance::Script page;
    const char* message;
    const char* state;
  } cases[] = {
      {"a receipt of another store",
       changed({{"store", testing::store_b}}),
       {},
       "Recibo financeiro pertence a outro contrato/estabelecimento",
       "pending/-"},
      {"a receipt of another operation",
       changed({{"operation", op(77)}}),
       {},
       "Tentativa financeira divergente",
       "pending/-"},
      {"a refusal without a code", changed({{"status", "rejected"}}), {}, "Recusa financeira inválida", "pending/-"},
      {"a receipt of another event",
       changed({{"event", {{"protocol", "x"}}}}),
       {},
       "Recibo não corresponde à operação financeira original",
       "pending/-"},
      {"a sequence as text", changed({{"sequence", "1"}}), {}, "Sequência financeira inválida", "pending/-"},
      {"the answer not JSON",
       [](const json&, const json&) -> std::optional<FakeReply> { return FakeReply::raw("{"); },
       {},
       "finance_transport_unavailable",
       "pending/-"},
      {"a page of another protocol", {}, changed({{"protocol", "x"}}), "Página financeira divergente", "synced/-"},
      {"a page of another store",
       {},
       changed({{"store", testing::store_b}}),
       "Página financeira divergente",
       "synced/-"},
      {"21 rows",
       {},
       answer(page_of(json(std::vector<json>(21, json::object())))),
       "Página financeira inválida",
       "synced/-"},
      {"no rows",
       {},
       answer({{"protocol", "vexul_finance_page_v1"}, {"store", store_a}}),
       "Página financeira inválida",
       "synced/-"},
      {"a falling sequence",
       {},
       [](const json&, const json& page) -> std::optional<FakeReply> {
         json rows = page["rows"];
         rows.push_back(rows[0]);
         return FakeReply::json(with(page, {{"rows", rows}}));
       },
       "Sequência financeira regressiva",
       "synced/-"},
      {"a row whose receipt has another sequence",
       {},
       [](const json&, const json& page) -> std::optional<FakeReply> {
         json rows = page["rows"];
         rows[0]["sequence"] = rows[0]["sequence"].get<std::int64_t>() + 100;
         return FakeReply::json(with(page, {{"rows", rows}}));
       },
       "Sequência financeira não corresponde ao recibo",
       "synced/-"},
  };
  int n = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    save_account(n, "ac000000-0000-4000-8000-000000000" + std::to_string(n));
    finance.on_push(c.push);
    finance.on_page(c.page);
    EXPECT_EQ(run_failure(), c.message);
    EXPECT_EQ(outbox(n), c.state);
    // A failed step leaves the cursor where the last applied row put it.
    db.exec("UPDATE finance_outbox SET state='synced'");
    finance.on_push({});
    finance.on_page({});
    run();
  }
  // The conflict the cloud answers marks the event and the step goes on to its page.
  save_account(200, account_2);
  finance.on_push([](const json&, const json& standard) -> std::optional<FakeReply> {
    return FakeReply::json({{"protocol", standard["protocol"]},
                            {"store", standard["store"]},
                            {"operation", standard["operation"]},
                            {"status", "conflict"},
                            {"code", "finance_revision_conflict"}});
  });
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(outbox(200), "conflict/finance_revision_conflict");
  EXPECT_EQ(procedures().back(), "vexul_finance_page_v1");
}

TEST_F(FinanceStep, ServerCodesOfAFailedCallAndTheRunGoingOn) {
  const struct {
    const char* name;
    FakeReply reply;
    const char* code;
  } cases[] = {
      {"PGRST202", FakeReply::error(404, "PGRST202", "Could not find the function"), "finance_server_not_deployed"},
      {"42883", FakeReply::error(404, "42883", "function does not exist"), "finance_server_not_deployed"},
      {"a redirect", FakeReply::raw("", 302).with_header("Location", "https://127.0.0.1:1/"),
       "finance_transport_unavailable"},
      {"another refusal", FakeReply::error(500, "XX000"), "finance_transport_unavailable"},
      {"a reply after 6 s", FakeReply::json(json::object()).delayed(6s), "finance_transport_unavailable"},
  };
  // Every step of the push phase but the finance one does nothing here.
  push_phase::PushSteps steps = push_phase::real_push_steps();
  steps.refresh_operational_access = [](auto&&...) {};
  steps.apply_store_snapshot = [](auto&&...) { return store_snapshot::StoreSnapshot{}; };
  steps.sync_operational_records = [](auto&&...) {};
  steps.sync_cash_and_order_advances = [](auto&&...) {};
  steps.push_offline_sales = [](auto&&...) -> std::uint64_t { return 0; };
  steps.push_pdv_operations = [](auto&&...) -> std::uint64_t { return 3; };
  sync_steps::OperationSets sets;
  const auto connection = connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    finance.on_page([reply = c.reply](const json&, const json&) -> std::optional<FakeReply> { return reply; });
    log.clear();
    std::uint64_t delivered = 0;
    EXPECT_EQ(failure_of([&] {
                delivered = push_phase::push_pending_operations(db, *state.database_gate, *state.session_state, session,
                                                                connection, {}, sets, steps);
              }),
              "");
    EXPECT_EQ(delivered, 3u);
    EXPECT_EQ(state_row(), std::string("0/0/") + c.code);
    const auto lines = log.lines();
    const auto fixed =
        std::find(lines.begin(), lines.end(), "finance: transport not confirmed; local events preserved");
    ASSERT_NE(fixed, lines.end());
    // What really failed follows it, never the code alone.
    ASSERT_NE(fixed + 1, lines.end());
    EXPECT_TRUE((fixed + 1)->starts_with("finance: vexul_finance_page_v1: ")) << *(fixed + 1);
  }
}

}  // namespace
}  // namespace vexul::finance_step_test
