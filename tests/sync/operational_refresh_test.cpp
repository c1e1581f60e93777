// The push phase's first step, on its own: the operator's access record from the cloud, the stamp
// of the online check and the standing, and what each refusal leaves.

#include "sync/operational_refresh.h"

#include "platform/clock.h"

#include "access/access_fixture.h"
#include "fakes/fake_account.h"

#include <gtest/gtest.h>

namespace vexul::operational_refresh_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::operator_1;
using testing::operator_2;
using testing::store_a;

json user_record(const std::string& id, bool active) {
  return {{"kind", "user"},
          {"id", id},
          {"revision", 2},
          {"document", {{"name", "Ana"}, {"role", "operator"}, {"active", active}, {"permissions", json::object()}}}};
}

class OperationalRefresh : public testing::StoreFixture {
 protected:
  void SetUp() override {
    bind();
    db = open();
  }
  std::string refresh() {
    return failure_of([&] {
      operational_refresh::refresh_operational_access(db, gate, snapshot, store_a,
                                                      cloud_rpc::open_cloud_connection(cloud.settings(), "token"));
    });
  }
  std::optional<std::int64_t> stamp() {
    return sqlite::query_int64(db, "SELECT checked_at FROM operational_policy_state");
  }
  std::optional<std::int64_t> active() {
    return sqlite::query_int64(db, "SELECT json_extract(document,'$.active') FROM operational_records");
  }

  testing::FakeCloud cloud;
  testing::FakeAccount account{cloud};
  database_gate::DatabaseGate gate;
  const local_session::LocalSession snapshot{store_a, "Loja", operator_1, false, 1};
  const std::int64_t now = 2'000'000'000;
  clock::FixedTime time{now};
  sqlite::Connection db;
};

TEST_F(OperationalRefresh, AppliesStampsAndChecksTheStanding) {
  // A stamp older than 24 hours is renewed by the refresh.
  stamp_check(operator_1, now - 90000);
  account.set_access(user_record(operator_1, true));
  EXPECT_EQ(refresh(), "");
  EXPECT_EQ(stamp(), now);
  EXPECT_EQ(active(), 1);
  EXPECT_EQ(cloud.last_request()->json_body(), json({{"_store", store_a}}));

  // Made inactive in the cloud: the phase ends, the record and the fresh stamp stay.
  time.advance(10);
  account.set_access(user_record(operator_1, false));
  EXPECT_EQ(refresh(), "Usuário inativo; entre com uma conta autorizada");
  EXPECT_EQ(stamp(), now + 10);
  EXPECT_EQ(active(), 0);
}

TEST_F(OperationalRefresh, ARefusedOrForeignAnswerLeavesTheStamp) {
  stamp_check(operator_1, now - 60);
  account.set_access_reply(testing::FakeReply::error(500, "XX000", "falhou"));
  EXPECT_NE(refresh(), "");
  account.set_access(user_record(operator_2, true));
  EXPECT_EQ(refresh(), "Perfil da conta não confirmado");
  account.set_access(json{{"kind", "user"}, {"id", operator_1}, {"revision", 0}});
  EXPECT_EQ(refresh(), "Revisão inválida");
  EXPECT_EQ(stamp(), now - 60);
  EXPECT_FALSE(active());
  gate.poison();
  account.set_access(user_record(operator_1, true));
  EXPECT_EQ(refresh(), "Banco indisponível");
  EXPECT_EQ(stamp(), now - 60);
}

}  // namespace
}  // namespace vexul::operational_refresh_test
