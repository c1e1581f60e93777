// Which operator the cloud says the signed-in user is: each member read in turn, the first wrong
// one answered.
#include "cloud/operator_status.h"

#include "support/failure.h"

#include "access/access_fixture.h"
#include "fakes/fake_cloud.h"

#include <gtest/gtest.h>

namespace vexul::operator_status {
namespace {

using nlohmann::json;
using testing::FakeCloud;
using testing::FakeReply;

TEST(OperatorStatus, EachMemberIsCheckedInOrder) {
  FakeCloud cloud;
  FakeReply reply = FakeReply::json(nullptr);
  cloud.on_rpc("desktop_operator_status", [&](const testing::RecordedRequest&) { return reply; });
  const auto connection = cloud_rpc::open_cloud_connection(cloud.settings(), "token");
  const json good = {{"operator_id", "{11111111-1111-4111-8111-11111111111A}"}, {"admin", false}, {"store_name", ""}};
  auto with = [&](const char* key, json value) {
    json answer = good;
    answer[key] = std::move(value);
    return answer;
  };
  struct Case {
    const char* label;
    FakeReply answer;
    const char* message;
  };
  const Case cases[] = {
      {"null", FakeReply::json(nullptr), "Operador não autorizado"},
      {"empty object", FakeReply::json(json::object()), "Operador não autorizado"},
      {"an array", FakeReply::json(json::array({good})), "Operador não autorizado"},
      {"null operator", FakeReply::json(with("operator_id", nullptr)), "Operador não autorizado"},
      {"operator not a uuid", FakeReply::json(with("operator_id", "ana")), "Identidade inválida"},
      {"admin as text", FakeReply::json(with("admin", "true")), "Permissão inválida"},
      {"admin as a number", FakeReply::json(with("admin", 1)), "Permissão inválida"},
      {"store name missing", FakeReply::json(json{{"operator_id", good["operator_id"]}, {"admin", true}}),
       "Loja inválida"},
      {"every member", FakeReply::json(good), ""},
  };
  for (const auto& c : cases) {
    reply = c.answer;
    EXPECT_EQ(testing::failure_of([&] { fetch_operator_status(connection, testing::store_a); }), c.message) << c.label;
  }
  reply = FakeReply::json(good);
  EXPECT_EQ(fetch_operator_status(connection, testing::store_a),
            (OperatorStatus{"{11111111-1111-4111-8111-11111111111A}", false, ""}))
      << "the id as it came";
  EXPECT_EQ(cloud.last_request()->json_body(), (json{{"_store", testing::store_a}}));
  reply = FakeReply::error(401, "PGRST301", "JWT expired");
  const auto refused = testing::failure_of([&] { fetch_operator_status(connection, testing::store_a); });
  EXPECT_NE(refused.find("desktop_operator_status"), std::string::npos) << refused;
}

}  // namespace
}  // namespace vexul::operator_status
