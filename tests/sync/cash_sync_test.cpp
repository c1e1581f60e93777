// The cash step of a sync run against the loopback cloud and central service sharing one ledger:
// who may push what and in which order, the pages of the cash view, and the shared closings this
// terminal follows, whose failure is logged while the step succeeds.

#include "sync/cash_sync.h"

#include "cash/commercial_device.h"
#include "finance/card_fees.h"
#include "platform/clock.h"
#include "support/uuid.h"

#include "fakes/fake_central.h"
#include "sync/sync_fixture.h"

#include <gtest/gtest.h>

namespace vexul::cash_sync_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::FakeReply;
using testing::op;
using testing::operator_1;
using testing::operator_2;
using testing::store_a;

constexpr const char* session_id = "5e550000-0000-4000-8000-000000000001";

// Takes base by value, so the caller's object stays as it was and can be reused. Keys in changes
// overwrite those already in base, and new keys are added.
json with_fields(json base, const json& changes) {
  base.update(changes);
  return base;
}

// Runs the cash step against one fake cloud and a fake central service built on that same cloud.
// Tests queue local operations, call run(), then compare what the central received with the state
// left in the local database.
class CashSync : public testing::SyncFixture {
 protected:
  testing::FakeCentral central{cloud, store_a};
  std::string terminal;
  cloud_rpc::CloudConnection cloud_connection = connect();

  // The base set-up comes first because the terminal id and the device key both need its database.
  void SetUp() override {
    SyncFixture::SetUp();
    terminal = text("SELECT installation_id FROM installation_identity");
    commercial_device::create_device_key(db, commercial_device::native_identity(db, store_a));
  }
  // The session as an operator without administrator standing.
  void sign_in_operator() {
    // The result replaces the fixture's own session as well as the shared state. run() passes both
    // to the step, so they have to describe the same operator.
    session = state.session_state->with_lock("x", [](local_session::SessionState& s) {
      return local_session::install_local_session(s, store_a, "Loja Centro", operator_1, false);
    });
  }
  // Built afresh on each call, so a test can change one member of its copy, as the closed request
  // test does with the card closing.
  cash_sync::ClosingReach reach() { return {central.settings(), card_fees::card_bank_closing()}; }
  // Gives the text of the failure, or "" when the step succeeds. A part of the step that fails but
  // is only logged therefore also gives "".
  std::string run() {
    return failure_of([&] {
      cash_sync::sync_cash_and_order_advances(db, *state.database_gate, *state.session_state, session, cloud_connection,
                                              reach());
    });
  }
  // Adds one pending operation. The sequence is the current maximum plus one, so the order of the
  // calls sets the queue order, not n. The author goes into the event and may differ from the
  // signed-in operator. The session parameter hides the fixture member of that name: here it is
  // the id of a cash session, written both to the row and to the event.
  void queue(int n, const std::string& action, const std::string& author, json dependencies = json::array(),
             std::optional<std::string> session = std::nullopt) {
    const json event = {{"operation", op(n)},
                        {"action", action},
                        {"operator", author},
                        {"terminal", terminal},
                        {"session", session ? json(*session) : json(nullptr)},
                        {"document", {{"amount_cents", 100 * n}, {"description", "troco"}}},
                        {"captured_at", "2026-05-01T10:00:00Z"},
                        {"dependencies", dependencies}};
    db.prepare(
          "INSERT INTO cash_operations(establishment_id,operation_id,session_id,action,event,state,sequence) "
          "VALUES(?1,?2,?3,?4,?5,'pending',(SELECT coalesce(max(sequence),0)+1 FROM cash_operations))")
        .bind_all(store_a, op(n), session, action, event.dump())
        .run();
  }
  // Lists operations as the central received them, in order of arrival. An event without an
  // operation shows as "" instead of throwing.
  std::vector<std::string> pushed() {
    std::vector<std::string> out;
    for (const auto& event : central.pushed_cash_events()) out.push_back(event.value("operation", ""));
    return out;
  }
  std::string state_of(int n) { return text("SELECT state FROM cash_operations WHERE operation_id='" + op(n) + "'"); }
  // A session the central knows, open, with this terminal a member.
  void open_shared_session() { central.open_session(session_id, "outro-terminal"); }
  // The INSERT names no columns, so its values must match the table's column count and order; a
  // column added to cash_sessions breaks it.
  void add_session_row(const char* id, const char* status) {
    db.prepare("INSERT INTO cash_sessions VALUES(?1,?2,?3,?4,1,'{}','')").bind_all(store_a, id, terminal, status).run();
  }
};

TEST_F(CashSync, WithoutCashManageNothingIsAsked) {
  put_user(operator_1, {{"active", true}, {"role", "operator"}, {"permissions", {{"sales.read", true}}}});
  queue(1, "supply", operator_1);
  // Drops what the set-up asked of the cloud, so the zero below counts the step alone.
  cloud.clear_requests();
  EXPECT_EQ(run(), "");
  EXPECT_EQ(cloud.request_count(), 0u);
  EXPECT_TRUE(central.commands().empty());
  EXPECT_EQ(state_of(1), "pending");
}

TEST_F(CashSync, PushesInSequenceOrderWithPassesUntilNothingMoves) {
  // 2 waits for 3, which comes later in the queue: a second pass sends it.
  central.open_session(session_id, terminal, 10'000);
  queue(1, "configure", operator_1);
  queue(2, "withdrawal", operator_1, {op(3)}, session_id);
  queue(3, "supply", operator_1, json::array(), session_id);
  queue(4, "supply", operator_2, json::array(), session_id);
  queue(5, "supply", operator_1, {op(99)}, session_id);  // never ready
  queue(6, "order_advance", operator_1);                 // to the order advances' own procedure
  std::vector<std::string> advances;
  // Records each operation that reaches this procedure and answers with a conflict inside a
  // successful reply. That settles the row without failing the step: status becomes its state and
  // code its last_error.
  shop.script("sync_order_advance_v1", [&](int, const json& body) -> std::optional<FakeReply> {
    advances.push_back(body["_event"].value("operation", ""));
    return FakeReply::json({{"operation", op(6)}, {"status", "conflict"}, {"code", "advance_revision_conflict"}});
  });
  // The first pass sends 1, 3 and 4, passing over 2 because 3 had not gone yet and 5 because 99 is
  // unknown. With 3 sent, the next pass sends 2. After that nothing more can move, so the passes
  // end with 5 still pending.
  EXPECT_EQ(run(), "");
  // The administrator sends another operator's event and the configuration.
  EXPECT_EQ(pushed(), (std::vector<std::string>{op(1), op(3), op(4), op(2)}));
  EXPECT_EQ(advances, std::vector<std::string>{op(6)});
  EXPECT_EQ(state_of(2), "synced");
  EXPECT_EQ(state_of(5), "pending");
  EXPECT_EQ(text("SELECT state||'/'||last_error FROM cash_operations WHERE operation_id='" + op(6) + "'"),
            "conflict/advance_revision_conflict");
  const auto bodies_sent = bodies("sync_cash_operation_zip22");
  // Guards the index below, which would be undefined on an empty vector.
  ASSERT_FALSE(bodies_sent.empty());
  EXPECT_EQ(bodies_sent[0]["_store"], store_a);
}

TEST_F(CashSync, AnOperationIsSentAtMostOncePerStep) {
  // An event naming another operation than its row: its receipt cannot move the row, which stays
  // pending; the passes still end.
  const json event = {{"operation", op(2)}, {"action", "supply"}, {"operator", operator_1}, {"session", nullptr}};
  db.prepare(
        "INSERT INTO cash_operations(establishment_id,operation_id,action,event,state,sequence) "
        "VALUES(?1,?2,'supply',?3,'pending',1)")
      .bind_all(store_a, op(1), event.dump())
      .run();
  // The row is still pending and has no dependencies, so it looks ready again on every pass. One
  // push in the list below shows that readiness alone does not cause a resend.
  EXPECT_EQ(run(), "");
  EXPECT_EQ(pushed(), (std::vector<std::string>{op(2)}));
  EXPECT_EQ(state_of(1), "pending");
}

TEST_F(CashSync, AnOperatorSendsOnlyItsOwnEventsAndNoConfigurationWithoutSettings) {
  sign_in_operator();
  queue(1, "configure", operator_1);
  queue(2, "supply", operator_2);
  queue(3, "supply", operator_1);
  EXPECT_EQ(run(), "");
  // Operation 1 is the operator's own but is a configuration, and 2 belongs to someone else. Both
  // are passed over and not refused, so their rows stay pending.
  EXPECT_EQ(pushed(), (std::vector<std::string>{op(3)}));
  EXPECT_EQ(state_of(1), "pending");
  EXPECT_EQ(state_of(2), "pending");
}

TEST_F(CashSync, ReceiptsAndAFailedPushThatStopsTheStep) {
  // The session is open in the local table only, so the first push comes back as a conflict, which
  // also moves the local session to review.
  add_session_row(session_id, "open");
  queue(1, "supply", operator_1, json::array(), session_id);  // the cloud has no such open session
  queue(2, "supply", operator_1);
  // Calls count from 1. Returning nullopt leaves the call to the fake's usual answer, so operation
  // 1 gets a real receipt and operation 2 meets the server error.
  shop.script("sync_cash_operation_zip22", [](int call, const json&) -> std::optional<FakeReply> {
    if (call == 2) return FakeReply::error(500, "XX000", "falha");
    return std::nullopt;
  });
  cloud.clear_requests();
  EXPECT_NE(run(), "");
  EXPECT_EQ(state_of(1), "conflict");
  EXPECT_EQ(text("SELECT status||'/'||review_reason FROM cash_sessions"), "review/session_not_open");
  // A conflict receipt settles its row, while a server error settles nothing: the operation keeps
  // its place for a later run.
  EXPECT_EQ(state_of(2), "pending");
  // Nothing after the failed push ran.
  EXPECT_TRUE(bodies("cash_page_zip22").empty());
  EXPECT_TRUE(central.commands().empty());
}

TEST_F(CashSync, PagesFromTheFirstWithTwoHundredRows) {
  central.configure(terminal, json::array({{{"id", terminal}, {"name", "Caixa Frente"}}}));
  for (int n = 1; n <= 200; ++n) {
    // 36 characters of id plus the terminating null.
    char id[37];
    // Zero padding to twelve digits makes text order equal numeric order, which paging by id
    // depends on.
    std::snprintf(id, sizeof id, "5e550000-0000-4000-8000-%012d", 1000 + n);
    central.put_cloud_session({{"id", id}, {"terminal_id", "outro"}, {"status", "closed"}, {"revision", 1}});
  }
  EXPECT_EQ(run(), "");
  const auto pages = bodies("cash_page_zip22");
  // A page of exactly 200 rows cannot be told from one with more behind it, so a further request
  // is needed to find the end.
  ASSERT_EQ(pages.size(), 4u);  // configuration once, sessions 200 + 0, movements 0
  EXPECT_EQ(pages[0], (json{{"_store", store_a}, {"_kind", "configuration"}, {"_after", ""}, {"_limit", 200}}));
  EXPECT_EQ(pages[1]["_after"], "");
  EXPECT_EQ(pages[2]["_kind"], "sessions");
  // The cursor is the id of the last row received: 1000 + 200 gives the ending 1200.
  EXPECT_EQ(pages[2]["_after"], "5e550000-0000-4000-8000-000000001200");
  EXPECT_EQ(pages[3]["_kind"], "movements");
  EXPECT_EQ(count("SELECT count(*) FROM cash_sessions"), 200);
  EXPECT_EQ(count("SELECT revision FROM cash_configuration"), 1);
  EXPECT_EQ(bodies("order_advances_page_v1").size(), 1u);
}

TEST_F(CashSync, ACursorThatDoesNotMoveEndsTheStep) {
  // The page is full, which asks for a next one, yet its last id is "", the same cursor the kind
  // started from. Following it would repeat one request without end. The other kinds answer with
  // an empty list so that the step gets as far as the sessions.
  shop.script("cash_page_zip22", [](int, const json& body) -> std::optional<FakeReply> {
    if (body["_kind"] != "sessions") return FakeReply::json(json::array());
    json rows = json::array();
    for (int n = 0; n < 200; ++n)
      rows.push_back({{"id", ""}, {"terminal_id", "t"}, {"status", "closed"}, {"revision", 1}});
    return FakeReply::json(rows);
  });
  EXPECT_EQ(run(), "Cursor repetido");
  // An object where a list of rows is expected is refused with a message of its own, so it is told
  // apart from a cursor that stands still.
  shop.script("cash_page_zip22", [](int, const json&) -> std::optional<FakeReply> {
    return FakeReply::json({{"x", 1}});
  });
  EXPECT_EQ(run(), "Snapshot inválido");
}

TEST_F(CashSync, AnOrderAdvanceJournalItCannotApplyIsLoggedAndTheCashPagesStillRun) {
  // The journal entry has nothing but an operation id, too little to apply. Unlike a failed push,
  // this costs a log line and the step goes on.
  central.put_order_advance({{"event", {{"operation", op(7)}}}});
  EXPECT_EQ(run(), "");
  EXPECT_TRUE(log.contains(cash_sync::advances_unavailable_line));
  EXPECT_EQ(count("SELECT count(*) FROM order_advance_events"), 0);
  EXPECT_FALSE(bodies("cash_page_zip22").empty());
}

TEST_F(CashSync, AnOpenSessionIsReadAndBringsItsMembershipProof) {
  open_shared_session();
  EXPECT_EQ(run(), "");
  ASSERT_EQ(central.actions(), (std::vector<std::string>{"read"}));
  EXPECT_EQ(central.commands()[0]["terminal_id"], terminal);
  EXPECT_EQ(count("SELECT revision FROM cash_membership_proofs"), 1);
  EXPECT_EQ(run(), "");
  EXPECT_EQ(central.actions().size(), 2u);  // read on every run
  // The lines of both runs are searched, so neither the token nor the signature field may be
  // logged on a first or a repeated read.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("token-da-ana"), std::string::npos) << line;
    EXPECT_EQ(line.find("signature_hex"), std::string::npos) << line;
  }
}

TEST_F(CashSync, AFailingClosingLogsOnlyThatItWasUnavailableAndTheStepSucceeds) {
  open_shared_session();
  // The refusal reaches the log only as the fixed line; its translated message must stay out, as
  // the negative check below requires.
  central.fail_next(FakeReply::json({{"code", "cash_terminal_not_authorized"}}, 403));
  EXPECT_EQ(run(), "");
  EXPECT_TRUE(log.contains(cash_sync::closing_unavailable_line));
  EXPECT_FALSE(log.contains("Este computador precisa ter sua autorização conferida"));
  EXPECT_EQ(count("SELECT count(*) FROM cash_membership_proofs"), 0);
}

TEST_F(CashSync, AClockBefore1970StopsTheClosingBeforeAnythingIsSent) {
  open_shared_session();
  // A negative time lies before the epoch. The empty list of actions shows that the clock is
  // checked ahead of the first command, not after an answer to it.
  clock::FixedTime before_1970{-10};
  EXPECT_EQ(run(), "");
  EXPECT_TRUE(central.actions().empty());
  EXPECT_TRUE(log.contains(cash_sync::closing_unavailable_line));
  EXPECT_FALSE(log.contains("Relógio inválido"));
}

TEST_F(CashSync, SessionsAreVisitedByIdPastOneWhoseExchangeFailed) {
  const std::string first = "5e550000-0000-4000-8000-000000000000";  // sorts before session_id
  central.open_session(session_id, "outro-terminal");
  // Both rows are written straight to the database: a session closed here whose closing fence is
  // still frozen. It is visited first, so it meets the failure set up below.
  db.prepare("INSERT INTO cash_sessions VALUES(?1,?2,'t','closed',1,'{}','')").bind_all(store_a, first).run();
  db.prepare("INSERT INTO cash_closing_fences VALUES(?1,?2,'7e000000-0000-4000-8000-000000000001',1,1,'frozen')")
      .bind_all(store_a, first)
      .run();
  // The failure is used up by one command. The second session then gets a normal answer, which
  // shows that the loop goes on after a failed exchange.
  central.fail_next(FakeReply::json({{"code", "cash_request_changed"}}, 409));
  EXPECT_EQ(run(), "");
  EXPECT_EQ(central.actions(), (std::vector<std::string>{"<falha>", "read"}));
  EXPECT_EQ(central.commands()[1]["command"]["session_id"], session_id);
  EXPECT_EQ(count("SELECT count(*) FROM cash_membership_proofs WHERE session_id='" + std::string(session_id) + "'"), 1);
  EXPECT_TRUE(log.contains(cash_sync::closing_unavailable_line));
  EXPECT_FALSE(log.contains("A conferência mudou. Consulte a situação atual antes de continuar"));
}

TEST_F(CashSync, AClosedRequestAppliesTheBankCheckOnceAndReconcilesWhenNothingIsLeft) {
  const std::string request = "7e000000-0000-4000-8000-000000000001";
  central.open_session(session_id, "outro-terminal");
  EXPECT_EQ(run(), "");  // the session arrives and is read
  // Leaves a bank intent waiting for this request, the work that the closed answer should trigger
  // once.
  db.prepare(
        "INSERT INTO cash_closing_bank_intents(establishment_id,request_id,session_id,operator_id,document) "
        "VALUES(?1,?2,?3,?4,?5)")
      .bind_all(store_a, request, session_id, operator_1,
                json({{"bank_counted_cents", 10'000}, {"bank_expected_basis", "closing_cards"}}).dump())
      .run();
  // The first state of the request, epoch 1 and frozen. The closed state is derived from it with
  // epoch 2, so history and current request agree on every other field.
  const json fence = {{"establishment_id", store_a},
                      {"session_id", session_id},
                      {"request_id", request},
                      {"revision", 1},
                      {"epoch", 1},
                      {"state", "frozen"}};
  // The answer lists this terminal as deferred with reconciled_at null, which is why it still owes
  // a reconciliation.
  const json closed = {
      {"session", {{"id", session_id}, {"revision", 2}, {"status", "closed"}, {"closed_at", "2026-05-01T20:00:00Z"}}},
      {"request", with_fields(fence, {{"epoch", 2}, {"state", "closed"}})},
      {"history", json::array({fence})},
      {"deferred_terminals", json::array({{{"terminal_id", terminal}, {"reconciled_at", nullptr}}})}};
  int card_closings = 0;
  auto closing_reach = reach();
  // Stands in for the card closing, counting its calls and returning a fixed amount. The expected
  // 12'500 differs from the counted 10'000, and the check is recorded all the same.
  closing_reach.card_bank_closing = [&](sqlite::Connection&, const local_session::LocalSession&, std::string_view,
                                        std::string_view, const json&, std::string_view) -> json {
    ++card_closings;
    return {{"expected_cents", 12'500}, {"settlement", json::object()}};
  };
  // Does what run() does, but with the altered reach, which run() cannot take because it builds
  // its own.
  const auto run_with = [&] {
    return failure_of([&] {
      cash_sync::sync_cash_and_order_advances(db, *state.database_gate, *state.session_state, session, cloud_connection,
                                              closing_reach);
    });
  };
  for (int visit = 1; visit <= 2; ++visit) {
    // Despite its name, this sets whatever reply comes next, here a successful one. It serves one
    // command, so each visit has to set it again.
    central.fail_next(FakeReply::json(closed));
    EXPECT_EQ(run_with(), "") << visit;
  }
  // The first visit marks the intent as applied; the second gets the same closed answer and must
  // not compute or record the check again.
  EXPECT_EQ(card_closings, 1);
  EXPECT_EQ(count("SELECT count(*) FROM cash_bank_checks"), 1);
  EXPECT_EQ(count("SELECT applied FROM cash_closing_bank_intents"), 1);
  EXPECT_EQ(text("SELECT state FROM cash_closing_fences"), "closed");
  // Nothing of the session is left on this terminal: each visit owes the reconciliation.
  const auto sent = central.commands();
  int reconciles = 0;
  for (const auto& command : sent) {
    // The null test must come first: reading a key with [] from a const json that is not an object
    // is undefined.
    if (!command.is_null() && command["command"]["action"] == "reconcile") {
      ++reconciles;
      EXPECT_EQ(command["command"]["pending_operations"], json::array());
      EXPECT_EQ(command["command"]["epoch"], 2);
    }
  }
  // One for each visit, since the scripted answer still shows reconciled_at as null the second
  // time.
  EXPECT_EQ(reconciles, 2);
}

}  // namespace
}  // namespace vexul::cash_sync_test
