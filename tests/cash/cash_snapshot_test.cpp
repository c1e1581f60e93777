// The merge of the cloud's cash pages: revisions never go back, unsettled local sessions are passed
// over, two kinds of disagreement go to review, one concurrent opening resolves itself, and a page
// is applied whole or not at all.

#include "cash/cash_snapshot.h"

#include "cash/cash_fixture.h"

#include <gtest/gtest.h>

namespace vexul::cash_snapshot_test {
namespace {

using nlohmann::json;

// Takes base by value, so the caller's object stays as it was and can serve several cases. Keys in
// changes replace or join the top-level ones; a nested object is replaced whole.
json with(json base, const json& changes) {
  base.update(changes);
  return base;
}
using testing::failure_of;
using testing::session_1;
using testing::session_2;
using testing::store_a;

constexpr const char* movement_op = "3e000000-0000-4000-8000-000000000003";

class CashSnapshot : public testing::CashFixture {
 protected:
  void SetUp() override {
    CashFixture::SetUp();
    db.exec("PRAGMA foreign_keys=OFF");
  }
  std::string apply(const std::string& kind, std::initializer_list<json> rows) {
    // The array is filled by hand because brace-initialising a json from a single value may copy
    // that value instead of wrapping it, and a one-row page must remain an array.
    json page = json::array();
    for (const json& row : rows) page.push_back(row);
    return apply(kind, page);
  }
  std::string apply(const std::string& kind, const json& rows) {
    try {
      // Returns an empty string when the page is applied and the error text otherwise. Database
      // errors are caught separately below, so tests compare both sorts of failure as plain
      // strings. Calling this overload directly also allows a page that is not an array.
      return failure_of([&] { cash::apply_cash_snapshot(db, store_a, kind, rows); });
    } catch (const sqlite::Error& error) {
      return error.what();
    }
  }
  json remote(const std::string& id, const std::string& status, std::int64_t revision, json extra = json::object()) {
    json row = {{"id", id},
                {"terminal_id", terminal},
                {"status", status},
                {"revision", revision},
                {"opened_at", "2026-05-01T10:00:00Z"},
                {"configuration_revision", 1}};
    // Copied last, so a member of extra overrides the default of the same name. extra has to be an
    // object, since key() throws on an array iterator.
    for (auto it = extra.begin(); it != extra.end(); ++it) row[it.key()] = it.value();
    return row;
  }
  std::string sessions() {
    // Gives id:status:revision:reason for each session, ordered by id and joined by spaces; a
    // trailing colon means an empty reason. A NULL in one of these columns would make that row's
    // text NULL, and group_concat would drop it from the result.
    return text(
        "SELECT group_concat(id||':'||status||':'||revision||':'||review_reason,' ') FROM (SELECT * FROM "
        "cash_sessions ORDER BY id)");
  }
  json movement(const json& components) {
    return {{"id", "m1"},
            {"session_id", session_1},
            {"operation_id", movement_op},
            {"components", components},
            {"terminal_id", terminal},
            {"operator_id", "o"},
            {"kind", "supply"},
            {"occurred_at", "2026-05-01T11:00:00Z"},
            {"description", "troco"}};
  }
};

TEST_F(CashSnapshot, SessionRevisionsNeverGoBack) {
  add_session(session_1, "open", 5);
  // Revision 4 is below the local 5, so the row is ignored, and that counts as success rather than
  // as an error.
  EXPECT_EQ(apply("sessions", {remote(session_1, "closed", 4)}), "");
  EXPECT_EQ(sessions(), std::string(session_1) + ":open:5:");
  EXPECT_EQ(apply("sessions", {remote(session_1, "open", 5, {{"review_reason", "manual"}})}), "");
  EXPECT_EQ(sessions(), std::string(session_1) + ":open:5:manual");  // the same revision is applied again
  // The reason must reach both the column and the stored document, or the two would disagree about
  // the same session.
  EXPECT_EQ(text("SELECT json_extract(document,'$.review_reason') FROM cash_sessions"), "manual");
  // -1 is a revision lower than 0, not an error.
  EXPECT_EQ(apply("sessions", {remote(session_2, "closed", -1)}), "");
  EXPECT_EQ(count("SELECT revision FROM cash_sessions WHERE id='" + std::string(session_2) + "'"), -1);
}

TEST_F(CashSnapshot, ARemoteOpenSessionPutsTheOtherOpenOneInReview) {
  // The ledger allows one open session per store, so the local one must leave the open state
  // before the remote one can be stored. It goes to review with its own revision 2, and the remote
  // row arrives at revision 1.
  add_session(session_1, "open", 2);
  EXPECT_EQ(apply("sessions", {remote(session_2, "open", 1)}), "");
  EXPECT_EQ(sessions(), std::string(session_1) + ":review:2:concurrent_open " + session_2 + ":open:1:");
}

TEST_F(CashSnapshot, AClosedRemoteRowEndsAConcurrentOpenReviewOnlyWhenEverythingMatches) {
  const json identity = {{"opened_by", "o"}, {"opening_cents", 100}};
  const json closed = {{"closed_at", "2026-05-01T20:00:00Z"}, {"opened_by", "o"}, {"opening_cents", 100}};
  struct Case {
    const char* name;
    json local_extra;
    json row_extra;
    std::int64_t revision;
    bool pending_sale;
    bool resolves;
  };
  // The first case resolves, and every later one departs from it in one respect, so a failure
  // points at one condition. Revision 2 against 2 is not enough here, although an equal revision
  // is applied to an open session above. A null on one side does not match a value on the other.
  const Case cases[] = {
      {"identical identity, higher revision", identity, closed, 3, false, true},
      {"same revision", identity, closed, 2, false, false},
      {"one identity member differs", identity, with(closed, {{"opening_cents", 101}}), 3, false, false},
      {"identity member null locally", {{"opened_by", nullptr}, {"opening_cents", 100}}, closed, 3, false, false},
      {"a review reason remotely", identity, with(closed, {{"review_reason", "x"}}), 3, false, false},
      {"no closed_at", identity, {{"opened_by", "o"}, {"opening_cents", 100}}, 3, false, false},
      {"a sale still pending", identity, closed, 3, true, false},
  };
  for (const auto& c : cases) {
    // The cases share one database, so a session or sale left by one would change the outcome of
    // the next.
    db.exec("DELETE FROM cash_sessions; DELETE FROM cash_movements; DELETE FROM pdv_operations");
    add_session(session_1, "review", 2, "2026-05-01T10:00:00Z", c.local_extra, "concurrent_open");
    if (c.pending_sale) {
      // The movement and the sale operation carry the same operation id, which ties the unsettled
      // sale to this session.
      add_movement(session_1, "5a1e0000-0000-4000-8000-000000000009", "sale", R"({"cash":100})");
      db.exec(
          "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
          "expected_revision,action,before_document,after_document) VALUES('" +
          std::string(store_a) + "','5a1e0000-0000-4000-8000-000000000009','t','o','sale','e',0,'commit','{}','{}')");
    }
    // Not resolving is no error, so the page succeeds in every case and only the session row tells
    // them apart. On success it reads closed at revision 3 with the reason cleared; otherwise it
    // keeps review at 2.
    EXPECT_EQ(apply("sessions", {remote(session_1, "closed", c.revision, c.row_extra)}), "") << c.name;
    EXPECT_EQ(sessions(), c.resolves ? std::string(session_1) + ":closed:" + std::to_string(c.revision) + ":"
                                     : std::string(session_1) + ":review:2:concurrent_open")
        << c.name;
  }
}

TEST_F(CashSnapshot, ASessionWithUnsettledLocalWorkIsPassedOver) {
  for (const char* state : {"pending", "conflict", "error"}) {
    db.exec("DELETE FROM cash_sessions; DELETE FROM cash_operations");
    add_session(session_1, "open", 1);
    add_operation("0p", "supply", state, session_1);
    // Revision 9 is well above the local 1, so the revision rule would let this row through and
    // only the unsettled operation can hold it back.
    EXPECT_EQ(apply("sessions", {remote(session_1, "closed", 9)}), "") << state;
    EXPECT_EQ(sessions(), std::string(session_1) + ":open:1:") << state;
  }
}

TEST_F(CashSnapshot, MovementsAreTakenOnceAndComparedAfterwards) {
  EXPECT_EQ(apply("movements", {movement({{"cash", 500}})}), "");  // no local session yet: passed over
  EXPECT_EQ(count("SELECT count(*) FROM cash_movements"), 0);
  add_session(session_1, "open", 1);
  // A zero component is kept in the stored text, not dropped.
  EXPECT_EQ(apply("movements", {movement({{"cash", 500}, {"pix", 0}})}), "");
  EXPECT_EQ(text("SELECT components FROM cash_movements"), R"({"cash":500,"pix":0})");
  EXPECT_EQ(apply("movements", {movement({{"pix", 0}, {"cash", 500}})}), "");  // another member order
  EXPECT_EQ(sessions(), std::string(session_1) + ":open:1:");
  // A differing amount, 501 against 500, does not fail the page or overwrite the movement. The
  // session goes to review with its revision unchanged, and the first components stay as recorded.
  EXPECT_EQ(apply("movements", {movement({{"cash", 501}, {"pix", 0}})}), "");
  EXPECT_EQ(sessions(), std::string(session_1) + ":review:1:movement_mismatch");
  EXPECT_EQ(text("SELECT components FROM cash_movements"), R"({"cash":500,"pix":0})");
  // A new operation id makes this a movement not seen before, and a fractional component then
  // fails the page instead of opening a review.
  EXPECT_EQ(apply("movements", {with(movement({{"cash", 1.5}}), {{"operation_id", "outra"}})}), "Componente inválido");
}

TEST_F(CashSnapshot, ConfigurationRows) {
  const json configuration = {{"terminal_id", terminal}, {"revision", 4}, {"model", "shared"}};
  // One row carries two parts stored apart: the configuration with its revision, and the terminal
  // list as compact JSON in the sync metadata.
  EXPECT_EQ(apply("configuration", {{{"terminals", {{{"id", terminal}}}}, {"configuration", configuration}}}), "");
  EXPECT_EQ(count("SELECT revision FROM cash_configuration"), 4);
  EXPECT_EQ(text("SELECT terminals FROM cash_sync_metadata"), "[{\"id\":\"" + terminal + "\"}]");
  // A lower revision leaves the local one; a terminal list that is not a list is not stored.
  EXPECT_EQ(
      apply("configuration", {{{"terminals", nullptr}, {"configuration", with(configuration, {{"revision", 3}})}}}),
      "");
  EXPECT_EQ(count("SELECT revision FROM cash_configuration"), 4);
  EXPECT_EQ(text("SELECT terminals FROM cash_sync_metadata"), "[{\"id\":\"" + terminal + "\"}]");
  // A local configuration still unsynced shields the configuration, not the terminal list.
  add_operation("0c", "configure", "pending");
  // Revision 9 beats the stored 4, so only the pending configure operation keeps it out. The empty
  // array is still a list, so unlike null above it replaces the stored terminals.
  EXPECT_EQ(apply("configuration",
                  {{{"terminals", json::array()}, {"configuration", with(configuration, {{"revision", 9}})}}}),
            "");
  EXPECT_EQ(count("SELECT revision FROM cash_configuration"), 4);
  EXPECT_EQ(text("SELECT terminals FROM cash_sync_metadata"), "[]");
}

TEST_F(CashSnapshot, AFailingRowUndoesTheWholePage) {
  const json without_terminal = [&] {
    json row = remote(session_2, "closed", 1);
    row.erase("terminal_id");
    return row;
  }();
  // The bad row comes second, so the good one before it must be undone too. It is closed so that
  // it does not compete with the first for the store's open session.
  EXPECT_EQ(apply("sessions", {remote(session_1, "open", 1), without_terminal}), "Campo inválido: terminal_id");
  EXPECT_EQ(count("SELECT count(*) FROM cash_sessions"), 0);
  // A transaction left open by the failure would make the next BEGIN on this connection fail.
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(apply("sessions", {with(remote(session_1, "open", 1), {{"revision", 1.0}})}), "Revisão inválida");
  // An unknown status is stopped by the table's own constraint. Only the start of the message is
  // compared, because SQLite appends the constraint's detail.
  EXPECT_TRUE(apply("sessions", {remote(session_1, "aberto", 1)}).starts_with("CHECK constraint failed"));
  EXPECT_EQ(apply("sessions", json::object()), "Snapshot de caixa inválido");
  // An unknown kind is refused once there is a row to apply; an empty page of the same kind
  // passes.
  EXPECT_EQ(apply("outra", {json::object()}), "Snapshot desconhecido");
  EXPECT_EQ(apply("outra", json::array()), "");
  EXPECT_EQ(count("SELECT count(*) FROM cash_sessions"), 0);
}

}  // namespace
}  // namespace vexul::cash_snapshot_test
