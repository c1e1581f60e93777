// The program's signed closing commands and its cash sync against vexul-cloud: the device key
// made, the cash opened, the session pulled with its membership, the closing started, the pause
// acknowledged by the sync run, the cash closed, each answer recorded as the cash closing command
// records it; with one computer, and with two sharing the closing to the end.

#include "cash/cash_closing_runtime.h"
#include "cash/cash_snapshot.h"
#include "cash/commercial_device.h"
#include "cloud/commercial_transport.h"
#include "finance/card_bank_conference.h"
#include "finance/card_fees.h"
#include "program_fixture.h"
#include "support/uuid.h"
#include "sync/cash_sync.h"

namespace vexul::cloud_server::testing {
namespace {

using nlohmann::json;

class ProgramClosingTest : public ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    // The sync run signs with the system's clock: the server's reads the same.
    front.advance(system_seconds() - front.now());
    prepare(here);
  }
  static void prepare(Computer& computer) {
    commercial_device::create_device_key(computer.db,
                                         commercial_device::native_identity(computer.db, computer.session.store_id));
  }
  // Signed, sent and recorded as the cash closing command does it (its bank conference aside).
  json send(Computer& computer, const json& command) {
    const std::string body = cash_closing_runtime::build_signed_closing_command(
        computer.db, computer.session, uuid::new_v4(), command, front.now(), central.signature_label);
    const auto client = commercial_transport::build_central_client(central);
    const json answer = commercial_transport::post_cash_closing_command(client, token(), body);
    sqlite::Transaction recording(computer.db, sqlite::Transaction::Mode::Immediate);
    if (answer["session"].is_object() && answer["session"]["id"] == session_id) {
      cash::apply_cash_snapshot(computer.db, store, "sessions", json::array({answer["session"]}));
    }
    cash_closing_runtime::store_closing_membership(computer.db, store, session_id, answer);
    recording.commit();
    return answer;
  }
  json read(Computer& computer) { return send(computer, {{"action", "read"}, {"session_id", session_id}}); }
  // The cash step of a sync run, then its shared-closing part alone (whose failure the step only
  // logs): both must succeed.
  std::string sync(Computer& computer) {
    const auto cloud = connect();
    const cash_sync::ClosingReach reach{central, card_fees::card_bank_closing()};
    return failure_of([&] {
      cash_sync::sync_cash_and_order_advances(computer.db, *computer.state.database_gate, *computer.state.session_state,
                                              computer.session, cloud, reach);
      cash_sync::sync_shared_cash_closings(computer.db, *computer.state.database_gate, *computer.state.session_state,
                                           computer.session, token(), reach);
    });
  }
  json start(Computer& computer, const json& revision) {
    return send(
        computer,
        {{"action", "start"}, {"session_id", session_id}, {"request_id", uuid::new_v4()}, {"revision", revision}});
  }
  // With the bank conference of the closing (no card payment: nothing at the bank), captured
  // before the command is signed and applied once the answer reports the request closed.
  json finalize(Computer& computer, const json& read_answer, std::int64_t counted) {
    const json& request = read_answer["request"];
    const json command = {{"action", "finalize"},
                          {"session_id", session_id},
                          {"request_id", request["request_id"]},
                          {"revision", request["revision"]},
                          {"epoch", request["epoch"]},
                          {"counted_cents", counted},
                          {"notes", ""},
                          {"expected_sha256", read_answer["expected_sha256"]}};
    const json local_check = {{"bank_counted_cents", 0},
                              {"bank_expected_basis", "closing_cards"},
                              {"bank_expected_cents", 0},
                              {"card_received_methods", json::array()}};
    const auto& closing = card_fees::card_bank_closing();
    card_bank_conference::capture_bank_conference_intent(computer.db, computer.session, command, local_check, closing);
    const json answer = send(computer, command);
    card_bank_conference::apply_bank_conference(computer.db, computer.session, answer, closing);
    return answer;
  }
  std::string local(Computer& computer, const std::string& table, const std::string& column) {
    return text(computer, "SELECT CAST(" + column + " AS TEXT) FROM " + table + " WHERE " +
                              (table == "cash_sessions" ? "id" : "session_id") + "='" + session_id + "'");
  }
  std::string session_id = uuid::new_v4();
};

TEST_F(ProgramClosingTest, OneTerminalOpensAndClosesTheCashThroughTheCentral) {
  const json opened = send(here, {{"action", "open"}, {"session_id", session_id}, {"opening_cents", 20000}});
  EXPECT_EQ(opened["session"]["status"], "open");
  EXPECT_EQ(sync(here), "");
  EXPECT_EQ(local(here, "cash_sessions", "status"), "open");
  EXPECT_EQ(local(here, "cash_membership_proofs", "revision"), "1");

  const json started = start(here, opened["session"]["revision"]);
  EXPECT_EQ(local(here, "cash_closing_fences", "state"), "frozen");
  EXPECT_EQ(started["blockers"].size(), 1u);
  // The sync run reads the frozen request and acknowledges the pause.
  EXPECT_EQ(sync(here), "");
  const json before = read(here);
  ASSERT_TRUE(before["blockers"].empty()) << before.dump();
  EXPECT_EQ(before["participants"][0]["acknowledged_epoch"], before["request"]["epoch"]);

  const json closed = finalize(here, before, 20000);
  EXPECT_EQ(closed["request"]["state"], "closed");
  EXPECT_EQ(local(here, "cash_sessions", "status"), "closed");
  EXPECT_EQ(local(here, "cash_closing_fences", "state"), "closed");
  EXPECT_EQ(local(here, "cash_bank_checks", "operation"), before["request"]["request_id"]);
  // Nothing is owed afterwards: the next run has nothing to acknowledge and succeeds.
  EXPECT_EQ(sync(here), "");
  EXPECT_EQ(front.db().exec("select status from public.cash_sessions").text(0, 0), "closed");
}

TEST_F(ProgramClosingTest, TwoComputersShareOneClosingToTheEnd) {
  Computer there;
  there.sign_in(store, user);
  prepare(there);
  send(here, {{"action", "open"}, {"session_id", session_id}, {"opening_cents", 5000}});
  // The second computer pulls the session and takes part from its first read.
  EXPECT_EQ(sync(there), "");
  EXPECT_EQ(local(there, "cash_sessions", "status"), "open");
  EXPECT_EQ(local(there, "cash_membership_proofs", "revision"), "1");

  const json started = start(here, 1);
  EXPECT_EQ(started["blockers"].size(), 2u);
  EXPECT_EQ(sync(there), "");
  EXPECT_EQ(local(there, "cash_closing_fences", "state"), "frozen");
  EXPECT_EQ(read(here)["blockers"].size(), 1u);  // only this computer's own pause is missing
  EXPECT_EQ(sync(here), "");
  const json before = read(here);
  ASSERT_TRUE(before["blockers"].empty()) << before.dump();

  const json closed = finalize(here, before, 5000);
  ASSERT_EQ(closed["deferred_terminals"].size(), 1u);
  EXPECT_TRUE(closed["deferred_terminals"][0]["reconciled_at"].is_null());
  // The other computer learns of the closing and reconciles on its next run.
  EXPECT_EQ(sync(there), "");
  EXPECT_EQ(local(there, "cash_sessions", "status"), "closed");
  EXPECT_EQ(local(there, "cash_closing_fences", "state"), "closed");
  EXPECT_TRUE(read(here)["deferred_terminals"][0]["reconciled_at"].is_string());
  EXPECT_EQ(sync(there), "");
  EXPECT_EQ(sync(here), "");
}

}  // namespace
}  // namespace vexul::cloud_server::testing
