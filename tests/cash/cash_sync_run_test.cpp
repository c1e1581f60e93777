// The cash journal as the sync run's cash step and the manual push of offline sales drive it,
// against the loopback cloud and central service sharing one ledger: which queued events a run
// sends for each dependency rule, what each receipt leaves behind, how the pages are cut, how the
// merge reviews, resolves and takes movements, and the sales waiting for their cash work.

#include "sync/cash_sync.h"

#include "cash/commercial_device.h"
#include "cloud/commercial_transport.h"
#include "desktop_engine/offline_sale_bodies.h"
#include "finance/card_fees.h"
#include "pdv/offline_sales.h"
#include "platform/clock.h"
#include "support/json_read.h"
#include "support/uuid.h"

#include "fakes/fake_central.h"
#include "sync/sync_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <functional>

namespace vexul::cash_sync_run_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::FakeReply;
using testing::op;
using testing::operator_1;
using testing::store_a;

constexpr const char* session_x = "5e550000-0000-4000-8000-0000000000a1";
constexpr const char* session_y = "5e550000-0000-4000-8000-0000000000b2";
constexpr const char* product = "0a000001-0000-4000-8000-000000000001";

// The twelve zero-padded digits bring the 24-character prefix to 36, and the buffer's 37th place
// takes the terminator; sale_id(3) ends in 000000000003.
std::string sale_id(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "5a1e0000-0000-4000-8000-%012d", n);
  return text;
}

// The n-th id of a page row, in ascending byte order.
std::string row_id(const char* prefix, int n) {
  // The prefix must be eight characters long: with the sixteen fixed ones and twelve digits that
  // makes 36, and a longer prefix would have snprintf cut off the last digits. Zero padding makes
  // text order follow n, so row 9 sorts before row 10, which the cursor cases rely on.
  char text[37];
  std::snprintf(text, sizeof text, "%s-0000-4000-8000-%012d", prefix, n);
  return text;
}

// A test writes rows into the local tables, sets what the cloud or the central answers, calls
// run() and reads both sides back: the row helpers show the local state, and the pushes and page
// requests show what left the terminal.
class CashSyncRun : public testing::SyncFixture {
 protected:
  testing::FakeCentral central{cloud, store_a};
  std::string terminal;
  cloud_rpc::CloudConnection cloud_connection = connect();

  void SetUp() override {
    SyncFixture::SetUp();
    db.exec("PRAGMA foreign_keys=OFF");  // loose rows of the sale queues, without their documents
    terminal = text("SELECT installation_id FROM installation_identity");
    commercial_device::create_device_key(db, commercial_device::native_identity(db, store_a));
  }
  // Gives the failure text of one cash step, or an empty text when it completes. An event that has
  // to wait is no failure, so a test must still look at the operation's row to know whether it
  // went. The fixture's session is read at each call, so replacing it changes whom the next run
  // acts for.
  std::string run() {
    return failure_of([&] {
      cash_sync::sync_cash_and_order_advances(db, *state.database_gate, *state.session_state, session, cloud_connection,
                                              {central.settings(), card_fees::card_bank_closing()});
    });
  }
  // The sequence is one above the table's highest, or 1 when the table is empty, so events are
  // numbered in the order a test queues them. The row's columns and the event's own members come
  // from separate arguments and nothing here makes them agree, which lets a test queue an event
  // whose operation id is unlike its row's.
  void queue_event(const std::string& operation_id, const json& event, const std::optional<std::string>& session_id,
                   const std::string& action) {
    db.prepare(
          "INSERT INTO cash_operations(establishment_id,operation_id,session_id,action,event,state,sequence) "
          "VALUES(?1,?2,?3,?4,?5,'pending',(SELECT coalesce(max(sequence),0)+1 FROM cash_operations))")
        .bind_all(store_a, operation_id, session_id, action, event.dump())
        .run();
  }
  // Without a session the member is still present, as a JSON null. The operator is operator_1
  // until the caller overwrites it, as the rights test does for a supply of somebody else.
  json event(const std::string& operation, const std::string& action, const std::optional<std::string>& session_id,
             json dependencies = json::array()) {
    return {{"operation", operation},
            {"action", action},
            {"operator", operator_1},
            {"terminal", terminal},
            {"session", session_id ? json(*session_id) : json(nullptr)},
            {"document", {{"amount_cents", 500}, {"description", "troco"}}},
            {"captured_at", "2026-05-01T10:00:00Z"},
            {"dependencies", std::move(dependencies)}};
  }
  // Fills the row's columns and the event from the same arguments, so the two agree; tests that
  // need a changed event call queue_event directly.
  void queue(const std::string& operation, const std::string& action, const std::optional<std::string>& session_id,
             json dependencies = json::array()) {
    queue_event(operation, event(operation, action, session_id, std::move(dependencies)), session_id, action);
  }
  // The count covers what the central has recorded so far in the test. The case loops clear the
  // local tables but not that record, so each case needs fresh ids. A recorded operation that is a
  // number would make value() throw instead of being skipped.
  std::size_t pushes_of(const std::string& operation) {
    std::size_t n = 0;
    for (const auto& pushed : central.pushed_cash_events()) n += pushed.value("operation", "") == operation;
    return n;
  }
  // In SQL, joining text with NULL gives NULL, so without coalesce the state would be lost
  // whenever there is no error.
  std::string operation_row(const std::string& operation) {
    return text("SELECT state||'/'||coalesce(last_error,'<null>') FROM cash_operations WHERE operation_id='" +
                operation + "'");
  }
  // Outside a review the reason is empty and the text ends in a slash: an open session at revision
  // 1 reads open/1/, and one held for a movement reads review/1/movement_mismatch.
  std::string session_row(const std::string& id) {
    return text("SELECT status||'/'||revision||'/'||review_reason FROM cash_sessions WHERE id='" + id + "'");
  }
  // A session written locally as the cloud's copy would be: its document holds the identity members.
  json local_session_document(const std::string& id, const std::string& status) {
    return {{"id", id},
            {"terminal_id", terminal},
            {"status", status},
            {"revision", 1},
            {"opened_by", operator_1},
            {"opened_at", "2026-05-01T08:00:00Z"},
            {"opening_cents", 5000},
            {"configuration_revision", 1}};
  }
  // The values go in by position, with no column list, so they must follow the table's column
  // order. The revision is written twice, as the literal 1 here and inside the document, and the
  // two have to be changed together.
  void add_local_session(const std::string& id, const std::string& status) {
    db.prepare("INSERT INTO cash_sessions VALUES(?1,?2,?3,?4,1,?5,'')")
        .bind_all(store_a, id, terminal, status, local_session_document(id, status).dump())
        .run();
  }
  // The cash pages asked for, as "kind:after".
  std::vector<std::string> pages_asked() const {
    // Besides listing the requests, this checks that each one asks for 200 rows of this store. A
    // first page has an empty cursor, so it reads as the kind and a colon with nothing after it.
    std::vector<std::string> out;
    for (const auto& body : bodies("cash_page_zip22")) {
      out.push_back(body.value("_kind", "?") + ":" + body.value("_after", "?"));
      EXPECT_EQ(body["_limit"], 200) << body;
      EXPECT_EQ(body["_store"], store_a) << body;
    }
    return out;
  }
};

// An event goes when the work it depends on is found and settled among the sale controls, local
// sales, cash operations or PDV operations. An id found nowhere counts as unsettled, and a bad row
// outweighs a good one: a synced control whose local sale is in error still holds the event back.
TEST_F(CashSyncRun, EachDependencyRuleDecidesWhetherTheRunSendsTheEvent) {
  central.open_session(session_x, terminal, 10'000);
  const auto control = [&](const std::string& id, const char* state) {
    db.prepare("INSERT INTO local_sale_sync_control(establishment_id,operation_id,display_state) VALUES(?1,?2,?3)")
        .bind_all(store_a, id, state)
        .run();
  };
  const auto pdv = [&](const std::string& id, const char* state) {
    db.prepare(
          "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
          "expected_revision,action,before_document,after_document,state) VALUES(?1,?2,?3,'o','sale','e',0,'commit',"
          "'{}','{}',?4)")
        .bind_all(store_a, id, terminal, state)
        .run();
  };
  const auto local_sale = [&](const std::string& id, const char* status) {
    db.prepare(
          "INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents,status) "
          "VALUES(?1,?2,?3,'o',100,?4)")
        .bind_all(store_a, id, terminal, status)
        .run();
  };
  const auto cash_row = [&](const std::string& id, const char* state) {
    db.prepare(
          "INSERT INTO cash_operations(establishment_id,operation_id,session_id,action,event,state,sequence) "
          "VALUES(?1,?2,NULL,'supply','{}',?3,(SELECT coalesce(max(sequence),0)+1 FROM cash_operations))")
        .bind_all(store_a, id, state)
        .run();
  };
  struct Case {
    const char* name;
    // Writes what the local tables hold under the dependency's id; it runs before the event itself
    // is queued.
    std::function<void(const std::string& dependency)> rows;
    bool sent;
  };
  const Case cases[] = {
      {"found nowhere", [](const std::string&) {}, false},
      {"a sale control still pending", [&](const std::string& d) { control(d, "pending"); }, false},
      {"a synced sale control whose local sale is in error",
       [&](const std::string& d) { control(d, "synced"), local_sale(d, "error"); }, false},
      {"a synced sale control and a synced local sale",
       [&](const std::string& d) { control(d, "synced"), local_sale(d, "synced"); }, true},
      {"a synced cash operation", [&](const std::string& d) { cash_row(d, "synced"); }, true},
      {"a cash operation in conflict", [&](const std::string& d) { cash_row(d, "conflict"); }, false},
      {"a refused proposal superseded by a later resolution",
       [&](const std::string& d) {
         // A refused operation counts as settled once this view lists it. SQLite looks in the temp
         // schema first for a name given without one, so the view made here is the one found on
         // this connection.
         cash_row(d, "error");
         db.exec("CREATE TEMP VIEW order_advance_superseded_proposals AS SELECT '" + std::string(store_a) +
                 "' AS establishment_id,'" + d + "' AS operation_id");
       },
       true},
      {"a synced PDV operation", [&](const std::string& d) { pdv(d, "synced"); }, true},
      {"a PDV operation in error", [&](const std::string& d) { pdv(d, "error"); }, false},
      {"a PDV operation still syncing", [&](const std::string& d) { pdv(d, "syncing"); }, false},
      {"a local sale still pending", [&](const std::string& d) { local_sale(d, "pending"); }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    // The temp qualifier limits the drop to the view this test creates and leaves the main schema
    // alone. Clearing the tables keeps rows of an earlier case from mixing with the next one's.
    db.exec(
        "DROP VIEW IF EXISTS temp.order_advance_superseded_proposals; DELETE FROM local_sale_sync_control; DELETE "
        "FROM cash_operations; DELETE FROM pdv_operations; DELETE FROM local_sales");
    const std::string dependency = row_id("d0000000", n);
    // The dependency's rows go in first, so when it is a cash operation it has sequence 1 and the
    // event that depends on it has 2.
    c.rows(dependency);
    queue(op(n), "supply", session_x, {dependency});
    // Holding an event back does not fail the step: the run completes and the row stays pending,
    // with no error written, for a later run.
    EXPECT_EQ(run(), "") << c.name;
    EXPECT_EQ(pushes_of(op(n)), c.sent ? 1u : 0u) << c.name;
    EXPECT_EQ(operation_row(op(n)), c.sent ? "synced/<null>" : "pending/<null>") << c.name;
  }
  db.exec("DROP VIEW IF EXISTS temp.order_advance_superseded_proposals");

  // A dependency that is not an id ends the step before anything is sent or pulled.
  db.exec("DELETE FROM cash_operations");
  // The braces build a JSON array holding the number 5, where the cases above pass an array with
  // one text id.
  queue(op(50), "supply", session_x, {5});
  // The runs above asked for pages too; without clearing them the check that this run asked for
  // none would fail.
  cloud.clear_requests();
  EXPECT_EQ(run(), "Dependência inválida");
  EXPECT_EQ(pushes_of(op(50)), 0u);
  EXPECT_TRUE(bodies("cash_page_zip22").empty());
}

// The conditions add up. Nothing goes without cash.manage, even for an administrator. Another
// operator's event also needs an administrator, and a configuration event also needs
// settings.manage, which being an administrator does not replace. An event that may not go is left
// out without failing the run.
TEST_F(CashSyncRun, TheOperatorsStandingAndRightsChooseWhichEventsGo) {
  central.open_session(session_x, terminal, 10'000);
  struct Case {
    const char* name;
    bool admin;
    std::initializer_list<const char*> rights;
    std::vector<bool> sent;  // own supply, another operator's supply, configuration
  };
  const Case cases[] = {
      {"an operator with both rights", false, {"cash.manage", "settings.manage"}, {true, false, true}},
      {"an operator without settings.manage", false, {"cash.manage"}, {true, false, false}},
      {"an administrator without settings.manage", true, {"cash.manage"}, {true, true, false}},
      {"an administrator with both rights", true, {"cash.manage", "settings.manage"}, {true, true, true}},
      {"an administrator without cash.manage", true, {"settings.manage"}, {false, false, false}},
  };
  int n = 0;
  for (const auto& c : cases) {
    db.exec("DELETE FROM cash_operations");
    // The standing is set in two places, the session here and the user document below, and both
    // take it from c.admin; the rights are in the document alone. Assigning the result to the
    // fixture's session is what makes run() act with it.
    session = state.session_state->with_lock("x", [&](local_session::SessionState& s) {
      return local_session::install_local_session(s, store_a, "Loja Centro", operator_1, c.admin);
    });
    put_user(operator_1, testing::user_document(c.admin ? "admin" : "operator", c.rights));
    // Each case takes three new ids, so the second one uses 4, 5 and 6 and an earlier case's
    // pushes are not counted again.
    const std::string own = op(++n), others = op(++n), configure = op(++n);
    queue(own, "supply", session_x);
    // Apart from its id, this supply differs from the operator's own in the operator member alone,
    // so that member decides whether it goes.
    json foreign = event(others, "supply", session_x);
    foreign["operator"] = testing::operator_2;
    queue_event(others, foreign, session_x, "supply");
    queue(configure, "configure", std::nullopt);
    EXPECT_EQ(run(), "") << c.name;
    EXPECT_EQ((std::vector<bool>{pushes_of(own) == 1, pushes_of(others) == 1, pushes_of(configure) == 1}), c.sent)
        << c.name;
  }
}

// Accepted, conflict and error are the statuses taken as receipts, and a code that comes with one
// is kept as last_error. A refusal also puts the session in review, with the code as the reason or
// cash_conflict when a conflict has none. Accepted leaves the session open even when it carries a
// code.
TEST_F(CashSyncRun, EachReceiptLeavesItsStateAndReviewReason) {
  struct Case {
    const char* name;
    FakeReply answer;
    const char* step;       // the step's answer
    const char* operation;  // state/last_error afterwards
    const char* session;    // status/revision/review_reason afterwards
  };
  const Case cases[] = {
      {"accepted with a code", FakeReply::json({{"status", "accepted"}, {"code", "x"}}), "", "synced/x", "open/1/"},
      {"conflict without a code", FakeReply::json({{"status", "conflict"}}), "", "conflict/<null>",
       "review/1/cash_conflict"},
      {"error with a code", FakeReply::json({{"status", "error"}, {"code", "limite"}}), "", "error/limite",
       "review/1/limite"},
      {"a status outside the three", FakeReply::json({{"status", "ok"}}), "Recibo de caixa inválido", "pending/<null>",
       "open/1/"},
      {"an answer that is not an object", FakeReply::json(json::array({"accepted"})), "Recibo de caixa inválido",
       "pending/<null>", "open/1/"},
  };
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    // Nothing opens this session in the cloud's ledger, so what its row shows afterwards comes
    // from the receipt and not from a pulled copy.
    db.exec("DELETE FROM cash_sessions; DELETE FROM cash_operations");
    add_local_session(session_x, "open");
    queue(op(n), "supply", session_x);
    shop.script("sync_cash_operation_zip22", [&](int, const json&) -> std::optional<FakeReply> { return c.answer; });
    cloud.clear_requests();
    EXPECT_EQ(run(), c.step) << c.name;
    EXPECT_EQ(operation_row(op(n)), c.operation) << c.name;
    EXPECT_EQ(session_row(session_x), c.session) << c.name;
    // An unreadable receipt ends the step: nothing is pulled and the operation goes again next time.
    EXPECT_EQ(bodies("cash_page_zip22").empty(), std::string(c.step) != "") << c.name;
  }
  // Returning nothing hands the call back to the ledger's own answer; otherwise the last case's
  // array would answer the event below as well.
  shop.script("sync_cash_operation_zip22", [](int, const json&) -> std::optional<FakeReply> { return std::nullopt; });

  // An event without a text operation id is sent, and its answer has nowhere to go.
  db.exec("DELETE FROM cash_sessions; DELETE FROM cash_operations");
  json nameless = event(op(9), "configure", std::nullopt);
  // Just the event's member becomes a number. The row keeps op(9) as its operation_id, which is
  // how the check below still finds it pending.
  nameless["operation"] = 9;
  queue_event(op(9), nameless, std::nullopt, "configure");
  cloud.clear_requests();
  EXPECT_EQ(run(), "Operação inválida");
  EXPECT_EQ(bodies("sync_cash_operation_zip22").size(), 1u);
  EXPECT_EQ(operation_row(op(9)), "pending/<null>");
  EXPECT_TRUE(bodies("cash_page_zip22").empty());
}

// A run asks for configuration, then sessions, then movements. For sessions and movements a page
// of 200 rows is followed by a request after its last id, and a shorter page ends the kind. A page
// is stored before its cursor is compared, so a cursor that goes back leaves the page's rows in
// place, while a bad row leaves none of them.
TEST_F(CashSyncRun, PagesAreCutByKindAndCursor) {
  const auto sessions_page = [](const char* prefix, int from, int rows) {
    json page = json::array();
    for (int n = from; n < from + rows; ++n) {
      page.push_back({{"id", row_id(prefix, n)}, {"terminal_id", "outro"}, {"status", "closed"}, {"revision", 1}});
    }
    return page;
  };
  const auto movements_page = [](int rows) {
    json page = json::array();
    for (int n = 1; n <= rows; ++n) {
      // Movements of a session this terminal does not hold: passed over, the paging goes on.
      page.push_back({{"id", row_id("30000000", n)},
                      {"session_id", "5e550000-0000-4000-8000-0000000000ff"},
                      {"operation_id", row_id("3e000000", n)}});
    }
    return page;
  };
  using Pages = std::function<std::optional<json>(const std::string& kind, const std::string& after)>;
  struct Case {
    const char* name;
    Pages pages;  // none: the ledger's own (empty) page
    const char* step;
    // The requests expected, in order. When a case ends in an error, the list stops at the page
    // that caused it, because the later kinds are not asked for.
    std::vector<std::string> asked;
    std::int64_t sessions;
  };
  const std::string last_b = row_id("5b000000", 200);
  const std::string last_movement = row_id("30000000", 200);
  const std::vector<Case> cases = {
      {"a configuration page of 200 rows is the only one",
       [](const std::string& kind, const std::string&) -> std::optional<json> {
         // For the other kinds 200 rows would mean a full page, yet no second configuration
         // request follows. These rows have no id either, so there would be no cursor to take from
         // them.
         if (kind != "configuration") return std::nullopt;
         return json(std::vector<json>(200, json{{"terminals", json::array()}}));
       },
       "",
       {"configuration:", "sessions:", "movements:"},
       0},
      {"a full movements page is followed by its last id",
       [&](const std::string& kind, const std::string& after) -> std::optional<json> {
         // The first request alone gets rows. The one after last_movement falls to the ledger's
         // empty page, which is under 200 rows and so ends the kind.
         if (kind == "movements" && after.empty()) return movements_page(200);
         return std::nullopt;
       },
       "",
       {"configuration:", "sessions:", "movements:", "movements:" + last_movement},
       0},
      {"a page of fewer than 200 rows ends its kind",
       [&](const std::string& kind, const std::string&) -> std::optional<json> {
         // The same rows would answer a second request too, so if 199 rows were taken for a full
         // page, another sessions entry would show in the list.
         if (kind == "sessions") return sessions_page("5b000000", 1, 199);
         return std::nullopt;
       },
       "",
       {"configuration:", "sessions:", "movements:"},
       199},
      {"a last id that does not move past the cursor",
       [&](const std::string& kind, const std::string& after) -> std::optional<json> {
         // The first page ends at row 200 of prefix 5b and the second at row 200 of prefix 5a,
         // which sorts lower. Both are stored, 200 and 200, which gives the 400 sessions expected
         // beside the error.
         if (kind != "sessions") return std::nullopt;
         // The second page is applied, then found to sort before the first page's last id.
         return after.empty() ? sessions_page("5b000000", 1, 200) : sessions_page("5a000000", 1, 200);
       },
       "Cursor repetido",
       {"configuration:", "sessions:", "sessions:" + last_b},
       400},
      {"a full page whose last row has no text id",
       [&](const std::string& kind, const std::string&) -> std::optional<json> {
         if (kind != "movements") return std::nullopt;
         // On a full page the last id becomes the next cursor, so its absence ends the step before
         // another request is made.
         json page = movements_page(200);
         page.back().erase("id");
         return page;
       },
       "Cursor inválido",
       {"configuration:", "sessions:", "movements:"},
       0},
      {"a page that cannot be applied is kept whole out of the tables",
       [&](const std::string& kind, const std::string&) -> std::optional<json> {
         if (kind != "sessions") return std::nullopt;
         // Rows 1 and 2 are complete and come first, so a count of 0 shows that the failure on row
         // 3 kept them out too.
         json page = sessions_page("5b000000", 1, 3);
         page.back().erase("terminal_id");
         return page;
       },
       "Campo inválido: terminal_id",
       {"configuration:", "sessions:"},
       0},
      {"an answer that is not a list",
       [&](const std::string&, const std::string&) -> std::optional<json> { return json::object(); },
       "Snapshot inválido",
       {"configuration:"},
       0},
  };
  for (const auto& c : cases) {
    // The count below must be of this case's rows: the 199 sessions of one case would otherwise
    // still be there when the next expects 400.
    db.exec("DELETE FROM cash_sessions");
    shop.script("cash_page_zip22", [&](int, const json& body) -> std::optional<FakeReply> {
      const auto page = c.pages(body.value("_kind", ""), body.value("_after", ""));
      if (!page) return std::nullopt;
      return FakeReply::json(*page);
    });
    cloud.clear_requests();
    EXPECT_EQ(run(), c.step) << c.name;
    EXPECT_EQ(pages_asked(), c.asked) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM cash_sessions"), c.sessions) << c.name;
  }
}

// Three runs over the same tables, each starting from what the one before left, so their order
// matters. X goes from open to review to closed; Y stays open past its closing in the cloud and
// then goes to review.
TEST_F(CashSyncRun, TheMergeReviewsResolvesAndTakesMovements) {
  const std::string m1 = row_id("3e000000", 1);
  const std::string stray = row_id("3e000000", 2);
  json movements = json::array();
  // The script holds movements by reference, so assigning to it below changes what the next run
  // receives without scripting again. Configuration and sessions still come from the ledger.
  shop.script("cash_page_zip22", [&](int, const json& body) -> std::optional<FakeReply> {
    if (body.value("_kind", "") != "movements") return std::nullopt;
    return FakeReply::json(body.value("_after", "").empty() ? movements : json::array());
  });
  const auto movement = [&](const std::string& operation, const std::string& session_id, const json& components) {
    return json{{"id", operation},           {"session_id", session_id},
                {"operation_id", operation}, {"components", components},
                {"terminal_id", "outro"},    {"operator_id", "o"},
                {"kind", "supply"},          {"occurred_at", "2026-05-01T11:00:00Z"},
                {"description", "troco"},    {"mixed", true}};
  };

  // X is open here while the cloud has Y open on another computer: X waits in review; Y's
  // movement is taken, one of a session this terminal does not hold is not.
  add_local_session(session_x, "open");
  // Sessions are pulled before movements, so Y is already in the local table when its movement
  // arrives in the same run. X is not in the cloud's ledger yet.
  central.open_session(session_y, "outro-terminal");
  movements = json::array({movement(m1, session_y, {{"cash", 500}, {"pix", 0}}),
                           movement(stray, "5e550000-0000-4000-8000-0000000000ff", {{"cash", 1}})});
  EXPECT_EQ(run(), "");
  EXPECT_EQ(session_row(session_x), "review/1/concurrent_open");
  EXPECT_EQ(session_row(session_y), "open/1/");
  EXPECT_EQ(text("SELECT components||'/'||mixed||'/'||terminal_id FROM cash_movements WHERE operation_id='" + m1 + "'"),
            R"({"cash":500,"pix":0}/1/outro)");
  EXPECT_EQ(count("SELECT count(*) FROM cash_movements WHERE operation_id='" + stray + "'"), 0);

  // The cloud closes X with the same identity and a higher revision: the review ends. Y is closed
  // too, but a cash operation of Y still waits here, so Y's row is passed over.
  json closed_x = local_session_document(session_x, "closed");
  // Starting from the document the local row was written with keeps the id, terminal, opener and
  // opening amount equal; the revision rises from 1 to 2.
  closed_x.update({{"revision", 2}, {"closed_at", "2026-05-01T20:00:00Z"}});
  central.put_cloud_session(closed_x);
  central.change_session(session_y, {{"status", "closed"}, {"revision", 2}, {"closed_at", "2026-05-01T20:00:00Z"}});
  // op(99) is found nowhere, so this supply cannot go and stays pending through this run and the
  // next. Without a dependency it would be sent before the pull and no longer guard Y's row.
  queue(op(1), "supply", session_y, {op(99)});
  movements = json::array({movement(m1, session_y, {{"pix", 0}, {"cash", 500}})});  // another member order
  EXPECT_EQ(run(), "");
  EXPECT_EQ(session_row(session_x), "closed/2/");
  EXPECT_EQ(session_row(session_y), "open/1/");

  // The cloud's copy of a known movement differs: Y goes to review, the local movement stays.
  movements = json::array({movement(m1, session_y, {{"cash", 501}, {"pix", 0}})});
  // The copies differ by one cent, 501 against 500. Y's operation still waits, so its closed row
  // is passed over again and the revision stays at 1: the review comes from the movement.
  EXPECT_EQ(run(), "");
  EXPECT_EQ(session_row(session_y), "review/1/movement_mismatch");
  EXPECT_EQ(text("SELECT components FROM cash_movements WHERE operation_id='" + m1 + "'"), R"({"cash":500,"pix":0})");
}

// The run works with the session it was called with, while the callback installs operator_2 before
// the central's answer comes back. That answer was asked for by the earlier operator, so neither a
// proof nor a snapshot is stored from it, and the cash step still completes.
TEST_F(CashSyncRun, AnOperatorChangedWhileTheCentralIsAskedKeepsItsAnswerOut) {
  central.open_session(session_x, "outro-terminal");
  central.before_next_answer([&] {
    state.session_state->with_lock("x", [](local_session::SessionState& s) {
      return local_session::install_local_session(s, store_a, "Loja Centro", testing::operator_2, true);
    });
  });
  EXPECT_EQ(run(), "");
  EXPECT_EQ(central.actions(), (std::vector<std::string>{"read"}));
  // The change reaches the log as the general line for an unavailable closing; its own text must
  // not appear there.
  EXPECT_TRUE(log.contains(cash_sync::closing_unavailable_line));
  EXPECT_FALSE(log.contains("Sessão encerrada ou operador alterado"));
  EXPECT_EQ(count("SELECT count(*) FROM cash_membership_proofs"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cash_closing_snapshots"), 0);
}

// The acknowledgement is tied to the session's operations as they stand. It goes once with nothing
// queued, once more after op(1) changes the lists, and a run without a change just reads: two
// acknowledgements in the four runs after the start.
TEST_F(CashSyncRun, AFrozenConferenceIsAcknowledgedOnceForEachStateOfTheSessionsOperations) {
  central.open_session(session_x, "outro-terminal", 0, 1, {terminal});
  EXPECT_EQ(run(), "");  // the session arrives and is read
  // This terminal starts the conference, as the closing panel would.
  const std::string start = cash_closing_runtime::build_signed_closing_command(
      db, session, uuid::new_v4(),
      {{"action", "start"}, {"session_id", session_x}, {"request_id", row_id("7e000000", 1)}, {"revision", 1}},
      clock::unix_seconds_now(), testing::fake_signature_label);
  commercial_transport::post_cash_closing_command(commercial_transport::build_central_client(central.settings()),
                                                  "token-da-ana", start);
  // The central's record grows over the whole test, so the slice from its earlier size gives what
  // this run added. The offset is cast because iterator arithmetic takes a signed distance.
  const auto actions_of_run = [&] {
    const auto before = central.actions().size();
    EXPECT_EQ(run(), "");
    const auto all = central.actions();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  };
  EXPECT_EQ(actions_of_run(), (std::vector<std::string>{"read", "ack"}));
  EXPECT_EQ(text("SELECT state FROM cash_closing_fences"), "frozen");
  EXPECT_EQ(actions_of_run(), (std::vector<std::string>{"read"}));  // the central shows the acknowledgement
  // An operation of the session still waits here: the lists change, and so does the acknowledgement.
  queue(op(1), "supply", session_x, {op(99)});
  // op(1) depends on an operation found nowhere, so it is not pushed first and is still pending
  // when the acknowledgement is built.
  EXPECT_EQ(actions_of_run(), (std::vector<std::string>{"read", "ack"}));
  EXPECT_EQ(central.commands().back()["command"]["pending_operations"], json::array({op(1)}));
  EXPECT_EQ(actions_of_run(), (std::vector<std::string>{"read"}));
  EXPECT_EQ(central.acks_matching(), 2);
  EXPECT_EQ(central.acks_mismatching(), 0);
}

// The manual push of chosen offline sales runs the cash step first, so a sale whose session's
// opening goes out in that step is sent in the same call.
class OfflineSalesCash : public CashSyncRun {
 protected:
  void SetUp() override {
    // The base must run first, since it reads the terminal id that the local session below is
    // written with.
    CashSyncRun::SetUp();
    stamp_check(operator_1, static_cast<std::int64_t>(std::time(nullptr)) - 60);
    // Five units in stock at 1000 cents each, enough for the sales a test records.
    db.prepare(
          "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,stock_milliunits,status,"
          "version,updated_at,catalog_details_valid) VALUES(?1,?2,'C1','Café','un',1000,5000,'active',3,"
          "'2026-01-01T00:00:00.000Z',1)")
        .bind_all(store_a, product)
        .run();
    // The session is open in the local table alone; the cloud hears of it when a test queues its
    // opening.
    add_local_session(session_x, "open");
  }
  // A sale of the session, with the financial context its cash movement was written with.
  void sell(int n, const json& context) {
    offline_sales::record_offline_sale(db, store_a, operator_1, false, 1'777'000'000 + n, sale_id(n),
                                       std::vector<pdv_command::SaleLineInput>{{product, 1000, 1000, 0, ""}},
                                       std::vector<pdv_command::SalePaymentInput>{{"cash", 1000, 1000}}, "", false, 0);
    // The values go in by position and ?2 is used twice, so the sale's id fills both the second
    // and the fourth column. The sale must carry this same context to the cloud as _cash.
    db.prepare("INSERT INTO cash_financial_context VALUES(?1,?2,?3,?2,?4)")
        .bind_all(store_a, sale_id(n), session_x, context.dump())
        .run();
  }
  // An empty text means that the call completed, not that a sale went through: a waiting sale and
  // one the cloud refuses give it too. The outcome has to be read from sale_state and sales_sent.
  std::string sync(const std::vector<std::string>& ids) {
    std::string listed;
    const std::string refusal = failure_of([&] {
      listed = json_read::to_json_text(
          offline_sale_bodies::sync_offline_sales(state, store_a, "", "token-da-ana", ids, cloud.settings()));
    });
    return refusal.empty() ? "" : refusal;
  }
  std::string sale_state(int n) {
    return text("SELECT display_state FROM local_sale_sync_control WHERE operation_id='" + sale_id(n) + "'");
  }
  // Lists the sales that reached the cloud, refused ones included.
  std::vector<std::string> sales_sent() const {
    std::vector<std::string> out;
    for (const auto& body : shop.sales.bodies()) out.push_back(body["_payload"]["_sale"]);
    return out;
  }
};

TEST_F(OfflineSalesCash, TheOpeningGoesFirstAndTheSaleCarriesItsContext) {
  const json context = {{"session_id", session_x}, {"after_close_operation", nullptr}, {"terminal", "x"}};
  // The opening and the sale are both queued before a single call, so the sale can be synced at
  // the end of it only if the opening was settled on the way.
  queue(op(1), "open", session_x);
  sell(1, context);
  EXPECT_EQ(sync({sale_id(1)}), "");
  const auto called = procedures();
  const auto opening = std::find(called.begin(), called.end(), "sync_cash_operation_zip22");
  const auto sale = std::find(called.begin(), called.end(), "sync_offline_sale_zip22");
  // Both must be found before they are compared. If no sale had been sent, its iterator would be
  // the end, and the opening would still count as earlier.
  ASSERT_NE(opening, called.end());
  ASSERT_NE(sale, called.end());
  EXPECT_LT(opening, sale);
  EXPECT_EQ(operation_row(op(1)), "synced/<null>");
  EXPECT_EQ(sale_state(1), "synced");
  ASSERT_EQ(shop.sales.bodies().size(), 1u);
  EXPECT_EQ(shop.sales.bodies()[0]["_cash"], context);
}

// Three parts, each going on from the tables the one before left. The call completes in all of
// them; what differs is why the sale is not accepted: a refused opening, a closing not yet sent,
// or the cloud refusing the sale itself.
TEST_F(OfflineSalesCash, ASaleWaitsWhileItsCashWorkIsRefusedOrUnsentAndARefusalReviewsItsSession) {
  // The opening is refused: its session goes to review and the sale stays queued.
  queue(op(1), "open", session_x);
  sell(1, {{"session_id", session_x}});
  shop.script("sync_cash_operation_zip22", [](int, const json&) -> std::optional<FakeReply> {
    return FakeReply::json({{"status", "conflict"}, {"code", "session_not_open"}});
  });
  EXPECT_EQ(sync({sale_id(1)}), "");
  EXPECT_EQ(operation_row(op(1)), "conflict/session_not_open");
  EXPECT_EQ(session_row(session_x), "review/1/session_not_open");
  EXPECT_EQ(sale_state(1), "pending");
  EXPECT_TRUE(sales_sent().empty());

  // A sale recorded after the session's closing waits for that closing, which waits in turn.
  db.exec("UPDATE cash_operations SET state='synced'; UPDATE cash_sessions SET status='closed',review_reason=''");
  // The update above settles the opening, so this closing is what sale 2 has left to wait for. Its
  // own dependency is found nowhere, which keeps it from being sent and from meeting the refusing
  // script.
  queue(op(2), "close", session_x, {op(99)});
  sell(2, {{"session_id", session_x}, {"after_close_operation", op(2)}});
  EXPECT_EQ(sync({sale_id(2)}), "");
  EXPECT_EQ(operation_row(op(2)), "pending/<null>");
  EXPECT_EQ(sale_state(2), "pending");
  EXPECT_TRUE(sales_sent().empty());

  // A sale the cloud refuses holds its session in review with the cloud's code.
  db.exec("UPDATE cash_sessions SET status='open'");
  // This sale names no after_close_operation, so the closing still pending from the part above
  // does not hold it.
  sell(3, {{"session_id", session_x}});
  shop.sales.answer([](const json&) -> std::optional<FakeReply> {
    return FakeReply::json({{"status", "conflict"}, {"code", "stock_conflict"}});
  });
  EXPECT_EQ(sync({sale_id(3)}), "");
  // Sales 1 and 2 are still queued, but the call sends just the ids it was handed.
  EXPECT_EQ(sales_sent(), (std::vector<std::string>{sale_id(3)}));
  EXPECT_EQ(sale_state(3), "conflict");
  EXPECT_EQ(session_row(session_x), "review/1/stock_conflict");
}

}  // namespace
}  // namespace vexul::cash_sync_run_test
