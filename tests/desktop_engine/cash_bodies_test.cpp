// The cash bodies inside the engine frame: which permission each needs, what the commit refuses
// before the cash command sees it, and the sale-ready answer.

#include "desktop_engine/cash_bodies.h"

#include "documents/command_records.h"
#include "platform/clock.h"

#include "access/access_fixture.h"

#include <gtest/gtest.h>

namespace vexul::cash_bodies_test {
namespace {

using engine_frame::Frame;
using nlohmann::json;
using testing::failure_of;
using testing::operator_1;
using testing::store_a;

constexpr const char* session_1 = "a1111111-1111-4111-8111-111111111111";

// Each test picks the operator's permissions, opens a cash session if it needs one, and reads the
// refusal text that run() or commit() returns.
class CashBodies : public testing::StoreFixture {
 protected:
  void SetUp() override {
    bind(store_a);
    // The stamp lies 60 before the fixed time the fixture installs, so the check is recent by the
    // clock the bodies read.
    stamp_check(operator_1, now - 60);
  }
  // Stores the operator with exactly these permission keys and then installs a local session for
  // that same operator; the frame needs both before it can judge a permission.
  void operator_with(std::initializer_list<const char*> keys) {
    put_user(operator_1, testing::user_document("operator", keys));
    state.session_state->with_lock("x", [&](local_session::SessionState& s) {
      local_session::install_local_session(s, store_a, "Loja", operator_1, false);
    });
  }
  // The row and its JSON document both carry revision 2, the value command() sends as
  // expected_revision. Change them together, or the supply that should be accepted no longer
  // matches.
  void open_session() {
    exec("INSERT INTO cash_sessions VALUES('" + std::string(store_a) + "','" + session_1 +
         "','t','open',2,'{\"id\":\"" + session_1 + "\",\"revision\":2}','')");
  }

  // Returns the refusal's text, or an empty string when the body finished, so "" is the expected
  // value for success.
  template <class Body>
  std::string run(std::string_view permission, Body body) {
    return failure_of([&] { engine_frame::in_store(state, store_a, {.permission = permission}, body); });
  }
  std::string commit(const json& command) {
    // The record is built outside run(), so a command that cannot be parsed throws out of this
    // helper instead of coming back as a refusal to compare.
    const auto record = command_records::cash_command_from_json_value(command);
    return run("cash.manage", [&](Frame& frame) { cash_bodies::commit(frame, record); });
  }
  static json command(const char* action) {
    return {{"operation", "0c0c0001-0000-4000-8000-000000000001"},
            {"action", action},
            {"session", session_1},
            {"expected_revision", 2},
            {"document", {{"amount_cents", 100}, {"description", "Troco"}}}};
  }
  // Sums both tables so one number shows whether a command wrote anything: 0 after refusals, 2
  // after one accepted supply.
  std::int64_t rows() {
    auto db = open();
    auto read = db.prepare("SELECT (SELECT count(*) FROM cash_operations)+(SELECT count(*) FROM cash_movements)");
    read.step();
    return read.column_int64(0);
  }

  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  const std::int64_t now = 1'777'000'000;
  // Initialised from now, so it must stay declared after it.
  clock::FixedTime time{now};
};

TEST_F(CashBodies, TheCommitRefusesOpeningAndClosingBeforeAnythingElse) {
  operator_with({"cash.manage"});
  // With a session already open, the refusals below cannot be blamed on a missing one.
  open_session();
  // The Central text even without settings.manage and with nothing else checked.
  EXPECT_EQ(commit(command("open")), cash_bodies::central_only);
  EXPECT_EQ(commit(command("close")), cash_bodies::central_only);
  // Only the exact words: another case reaches the cash command.
  EXPECT_EQ(commit(command("Open")), "Ação de caixa inválida");
  // The operator holds cash.manage, so the frame lets this through and the refusal comes from a
  // later check for the second permission.
  EXPECT_EQ(commit(command("configure")), "Sem permissão: settings.manage");
  EXPECT_EQ(rows(), 0);
  // The same operation id was used by the four refused commands; it is accepted here because none
  // of them left a row.
  EXPECT_EQ(commit(command("supply")), "");
  EXPECT_EQ(rows(), 2);
}

TEST_F(CashBodies, CashManageComesFirstWhateverTheAction) {
  operator_with({"sales.write"});
  // An "open" that got into the body would answer with central_only, so the permission text shows
  // that the frame refuses first.
  EXPECT_EQ(commit(command("open")), "Sem permissão: cash.manage");
  EXPECT_EQ(run("cash.manage", [](Frame& frame) { cash_bodies::overview(frame); }), "Sem permissão: cash.manage");
}

TEST_F(CashBodies, SaleReadyNeedsOnlySalesWrite) {
  operator_with({"sales.write"});
  // The answer is assigned only when sale_ready returns normally; after a refusal it keeps its
  // earlier value, which is why it is compared only after a success.
  const auto sale_ready = [&](json* out) {
    return run("sales.write", [&](Frame& frame) { *out = cash_bodies::sale_ready(frame); });
  };
  json answer;
  EXPECT_EQ(sale_ready(&answer), "cash_closed");
  open_session();
  EXPECT_EQ(sale_ready(&answer), "");
  EXPECT_EQ(answer, (json{{"id", session_1}}));
  // One operation in conflict is enough to block sales, even though the session is still open and
  // was accepted a moment ago.
  exec("INSERT INTO cash_operations VALUES('" + std::string(store_a) +
       "','0c0c0009-0000-4000-8000-000000000009',NULL,'supply','{}','conflict',NULL,1)");
  EXPECT_EQ(sale_ready(&answer), "Caixa em revisão; consulte o histórico e a sincronização");
}

TEST_F(CashBodies, TheClockIsReadBeforeTheCommand) {
  operator_with({"cash.manage"});
  open_session();
  // A time before zero is refused. The permission and session are in order, so the clock is the
  // only thing wrong with this supply.
  time.set(-5);
  EXPECT_EQ(commit(command("supply")), "Relógio inválido");
  EXPECT_EQ(rows(), 0);
}

TEST_F(CashBodies, DetailsOfTheSessionAsNamed) {
  operator_with({"cash.manage"});
  open_session();
  json answer;
  EXPECT_EQ(run("cash.manage", [&](Frame& frame) { answer = cash_bodies::details(frame, session_1); }), "");
  EXPECT_EQ(answer["movements"], json::array());
  EXPECT_EQ(answer["status"], "open");
  // Kept exactly as received: an upper-case id names no session.
  std::string upper = session_1;
  // Only the leading "a" changes, giving "A1111111-…", so a single letter's case decides the
  // result. toupper needs the unsigned char cast because a negative char is undefined input.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(run("cash.manage", [&](Frame& frame) { cash_bodies::details(frame, upper); }),
            "Sessão de caixa indisponível");
}

}  // namespace
}  // namespace vexul::cash_bodies_test
