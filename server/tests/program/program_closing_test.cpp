// The program's signed closing commands and its cash sync against vexul-cloud, one terminal: the
// device key made, the cash opened, the session pulled with its membership, the closing started,
// the pause acknowledged by the sync run, the cash closed, each answer recorded as the cash
// closing command records it.

#include "cash/cash_closing_runtime.h"
#include "cash/cash_snapshot.h"
#include "cash/commercial_device.h"
#include "cloud/commercial_transport.h"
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
    commercial_device::create_device_key(db, commercial_device::native_identity(db, store));
  }
  // Signed, sent and recorded as the cash closing command does it (its bank conference aside).
  json send(const json& command) {
    const std::string body = cash_closing_runtime::build_signed_closing_command(db, session, uuid::new_v4(), command,
                                                                                front.now(), central.signature_label);
    const auto client = commercial_transport::build_central_client(central);
    const json answer = commercial_transport::post_cash_closing_command(client, token(), body);
    sqlite::Transaction recording(db, sqlite::Transaction::Mode::Immediate);
    if (answer["session"].is_object() && answer["session"]["id"] == session_id) {
      cash::apply_cash_snapshot(db, store, "sessions", json::array({answer["session"]}));
    }
    cash_closing_runtime::store_closing_membership(db, store, session_id, answer);
    recording.commit();
    return answer;
  }
  std::string sync() {
    const auto cloud = connect();
    const cash_sync::ClosingReach reach{central, card_fees::card_bank_closing()};
    return failure_of([&] {
      cash_sync::sync_cash_and_order_advances(db, *state.database_gate, *state.session_state, session, cloud, reach);
    });
  }
  // The shared closing part of the cash step, whose failure the step itself only logs.
  std::string closing_step() {
    return failure_of([&] {
      cash_sync::sync_shared_cash_closings(db, *state.database_gate, *state.session_state, session, token(),
                                           {central, card_fees::card_bank_closing()});
    });
  }
  std::string session_id = uuid::new_v4();
};

TEST_F(ProgramClosingTest, OneTerminalOpensAndClosesTheCashThroughTheCentral) {
  const json opened = send({{"action", "open"}, {"session_id", session_id}, {"opening_cents", 20000}});
  EXPECT_EQ(opened["session"]["status"], "open");
  EXPECT_EQ(sync(), "");
  EXPECT_EQ(closing_step(), "");
  EXPECT_EQ(text("SELECT status FROM cash_sessions WHERE id='" + session_id + "'"), "open");
  EXPECT_EQ(text("SELECT CAST(revision AS TEXT) FROM cash_membership_proofs WHERE session_id='" + session_id + "'"),
            "1");

  const json started = send({{"action", "start"},
                             {"session_id", session_id},
                             {"request_id", uuid::new_v4()},
                             {"revision", opened["session"]["revision"]}});
  EXPECT_EQ(text("SELECT state FROM cash_closing_fences WHERE session_id='" + session_id + "'"), "frozen");
  EXPECT_EQ(started["blockers"].size(), 1u);
  // The sync run reads the frozen request and acknowledges the pause.
  EXPECT_EQ(closing_step(), "");
  const json read = send({{"action", "read"}, {"session_id", session_id}});
  ASSERT_TRUE(read["blockers"].empty()) << read.dump();
  EXPECT_EQ(read["participants"][0]["acknowledged_epoch"], read["request"]["epoch"]);

  const json& request = read["request"];
  const json closed = send({{"action", "finalize"},
                            {"session_id", session_id},
                            {"request_id", request["request_id"]},
                            {"revision", request["revision"]},
                            {"epoch", request["epoch"]},
                            {"counted_cents", 20000},
                            {"notes", ""},
                            {"expected_sha256", read["expected_sha256"]}});
  EXPECT_EQ(closed["request"]["state"], "closed");
  EXPECT_EQ(text("SELECT status FROM cash_sessions WHERE id='" + session_id + "'"), "closed");
  EXPECT_EQ(text("SELECT state FROM cash_closing_fences WHERE session_id='" + session_id + "'"), "closed");
  // Nothing is owed afterwards: the next run has nothing to acknowledge and succeeds.
  EXPECT_EQ(sync(), "");
  EXPECT_EQ(closing_step(), "");
  EXPECT_EQ(front.db().exec("select status from public.cash_sessions").text(0, 0), "closed");
}

}  // namespace
}  // namespace vexul::cloud_server::testing
