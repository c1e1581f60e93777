// A damaged cloud answer never poisons the database gate: every remote procedure a whole sync run
// calls is answered in turn with a page of another shape, rows of the wrong kind, members of the
// wrong type or a value nested far past the readers' budget. The run ends with a refusal or goes
// on, and the next command still reaches the database.

#include "engine/engine_frame.h"
#include "sync/sync_run.h"

#include "sync_fixture.h"

#include <string>
#include <vector>

namespace vexul::damaged_answers_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::FakeReply;
using testing::operator_1;
using testing::store_a;

const std::vector<std::string> remote_procedures = {
    "cash_page_zip22",          "catalog_page_v3",           "operational_snapshot_v26",
    "order_advances_page_v1",   "pdv_audit_page_v3",         "pdv_page_v3",
    "product_admin_page_v1",    "ux_customers_page_v4",      "ux_directory_page_v1",
    "ux_snapshot_v4",           "vexul_finance_page_v1",     "vexul_store_markup_history_v1",
    "sync_operational_v26",     "sync_ux_operation_zip14",   "sync_product_admin_v1",
    "sync_pdv_operation_zip23", "sync_cash_operation_zip22", "vexul_finance_sync_v1",
    "desktop_operator_status",  "catalog_terminal_status",   "store_defaults_v1"};

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A row that looks like any page's until its document, nested `depth` deep.
std::string deep_row(std::size_t depth) {
  const std::string id = "\"0e000000-0000-4000-8000-000000000077\"";
  const std::string deep = "{\"a\":" + nested(depth) + "}";
  return "[{\"id\":" + id + ",\"entity_id\":" + id + ",\"operation\":" + id +
         ",\"entity_kind\":\"sale\",\"kind\":\"seller\",\"revision\":1,\"status\":\"open\","
         "\"created_at\":\"2026-05-01T10:00:00Z\",\"establishment_id\":\"" +
         std::string(store_a) + "\",\"document\":" + deep + ",\"event\":" + deep + ",\"snapshot\":" + deep + "}]";
}

// Members the pages and receipts carry, each of a type no reader takes for it.
const json mistyped = {{"id", json::array()},
                       {"revision", "3"},
                       {"document", 5},
                       {"kind", json::array()},
                       {"status", json::array()},
                       {"operation", json::array()},
                       {"state", 7},
                       {"entity_id", 5},
                       {"entity_kind", 5},
                       {"created_at", 5},
                       {"updated_at", 5},
                       {"name", json::array()},
                       {"event", 5},
                       {"session_id", 5},
                       {"order_id", 5},
                       {"establishment_id", 5},
                       {"operator_id", 5},
                       {"admin", "sim"},
                       {"store_name", 5},
                       {"receipt", 5},
                       {"code", json::array()},
                       {"snapshot", 5},
                       {"rows", 5},
                       {"records", 5},
                       {"allowed", "sim"},
                       {"profile_base", 5},
                       {"preferences", 5}};

const std::vector<FakeReply> damages = {
    FakeReply::json(5),
    FakeReply::json("texto"),
    FakeReply::json({{"x", 1}}),
    FakeReply::json(json::array({5, "x", nullptr})),
    FakeReply::json(json::array({json::array({1})})),
    FakeReply::json(json::array({json::object()})),
    FakeReply::json(json::array({mistyped})),
    FakeReply::json(mistyped),
    FakeReply::raw(deep_row(100'000)),
    FakeReply::raw(nested(100'000)),
};

class DamagedAnswers : public testing::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    grant({"sales.read", "sales.write", "sales.edit", "users.manage", "sellers.manage", "reports.read", "cash.manage",
           "orders.manage", "products.manage", "settings.manage", "clients.manage", "finance.manage"});
  }
  std::string run() {
    return failure_of([&] {
      sync_run::open_sync_run(state, store_a, "token-da-ana", {}, cloud.settings(), sync_run::real_run_steps());
    });
  }
  // A fresh process state with the same session, after a run that poisoned the gate.
  void restart() {
    state = desktop_state::make_desktop_state(legacy, nullptr);
    state.session_state->with_lock("x", [](local_session::SessionState& s) {
      return local_session::install_local_session(s, store_a, "Loja Centro", operator_1, true);
    });
  }
};

TEST_F(DamagedAnswers, NoAnswerOfAnyShapePoisonsTheGate) {
  ASSERT_EQ(run(), "") << "the undamaged run";
  for (const auto& procedure : remote_procedures) {
    for (std::size_t d = 0; d < damages.size(); ++d) {
      const FakeReply damage = damages[d];
      shop.script(procedure, [damage](int, const json&) -> std::optional<FakeReply> { return damage; });
      const std::string answer = run();
      shop.script(procedure, {});
      if (state.database_gate->poisoned()) {
        ADD_FAILURE() << procedure << " answered with damage " << d << " poisoned the gate (" << answer << ")";
        restart();
        continue;
      }
      // The next command reaches the database.
      EXPECT_EQ(failure_of([&] { engine_frame::in_store(state, store_a, {}, [](engine_frame::Frame&) {}); }), "")
          << procedure << " " << d;
    }
  }
}

// An answer nested past the readers' budget is refused by the transport as the answer it is not,
// before any step copies it: the step ends with the invalid answer's text.
TEST_F(DamagedAnswers, AnAnswerNestedPastTheBudgetIsAnInvalidAnswer) {
  shop.script("operational_snapshot_v26",
              [](int, const json&) -> std::optional<FakeReply> { return FakeReply::raw(nested(128)); });
  EXPECT_EQ(run(), "Resposta inválida");
  shop.script("operational_snapshot_v26",
              [](int, const json&) -> std::optional<FakeReply> { return FakeReply::raw(nested(127)); });
  EXPECT_NE(run(), "Resposta inválida") << "within the budget the answer is read (and refused by its step)";
  EXPECT_FALSE(state.database_gate->poisoned());
}

}  // namespace
}  // namespace vexul::damaged_answers_test
