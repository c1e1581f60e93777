// The fake cloud itself: later tests rely on its routing and recording.

#include "fakes/fake_cloud.h"
#include "cloud/cloud_proxy.h"
#include "cloud/cloud_rpc.h"
#include "fakes/fake_account.h"

#include <gtest/gtest.h>

namespace vexul::testing {
namespace {

cloud_proxy::RelayResult send(const FakeCloud& cloud, std::string path, std::string method = "GET") {
  cloud_proxy::CloudRequest request;
  request.base_url = cloud.base_url();
  request.path = std::move(path);
  request.method = std::move(method);
  return cloud_proxy::relay_cloud_request(cloud.settings(), std::move(request));
}

std::string body_of(const cloud_proxy::RelayResult& result) {
  auto* response = std::get_if<cloud_proxy::CloudResponse>(&result);
  return response ? response->body : "<refused>";
}

TEST(FakeCloud, RoutesExactPathsFirstThenTheLongestPrefix) {
  FakeCloud cloud;
  auto answer = [](const char* who) { return [who](const RecordedRequest&) { return FakeReply::json(who); }; };
  cloud.on_prefix("*", "/auth/v1/", answer("auth"));
  cloud.on_prefix("*", "/auth/v1/admin/", answer("admin-any"));
  cloud.on_prefix("DELETE", "/auth/v1/admin/", answer("admin-delete"));
  cloud.on_auth("admin/users", answer("users"));
  EXPECT_EQ(body_of(send(cloud, "/auth/v1/admin/users")), "\"users\"");
  EXPECT_EQ(body_of(send(cloud, "/auth/v1/admin/users/1")), "\"admin-any\"");
  EXPECT_EQ(body_of(send(cloud, "/auth/v1/admin/users/1", "DELETE")), "\"admin-delete\"");
  EXPECT_EQ(body_of(send(cloud, "/auth/v1/logout?scope=local", "POST")), "\"auth\"");
  // An unknown remote procedure answers as the backend does.
  auto missing = send(cloud, "/rest/v1/rpc/nao_existe", "POST");
  ASSERT_TRUE(std::holds_alternative<cloud_proxy::CloudResponse>(missing));
  EXPECT_EQ(std::get<cloud_proxy::CloudResponse>(missing).status, 404);
  EXPECT_EQ(nlohmann::json::parse(body_of(missing))["code"], "PGRST202");

  auto recorded = cloud.requests();
  ASSERT_EQ(recorded.size(), 5u);
  EXPECT_EQ(recorded[3].target, "/auth/v1/logout?scope=local");
  EXPECT_EQ(recorded[3].path, "/auth/v1/logout");
  EXPECT_EQ(recorded[3].query, "scope=local");
  EXPECT_EQ(recorded[2].method, "DELETE");
}

TEST(FakeCloud, AFailingHandlerAnswers500WithItsReason) {
  FakeCloud cloud;
  cloud.on_rest("stores", [](const RecordedRequest& r) { return FakeReply::json(r.json_body()); });  // no body
  auto result = send(cloud, "/rest/v1/stores");
  ASSERT_TRUE(std::holds_alternative<cloud_proxy::CloudResponse>(result));
  EXPECT_EQ(std::get<cloud_proxy::CloudResponse>(result).status, 500);
  EXPECT_TRUE(body_of(result).starts_with("fake handler failed: ")) << body_of(result);
}

}  // namespace
}  // namespace vexul::testing

namespace vexul::testing {
namespace {

// The account side the sign-in screens and the users screen reach directly.
TEST(FakeAccountService, CreatesOneAccountPerOperationAndInsertsStoresOnlyForTheirOwner) {
  FakeCloud cloud;
  FakeAccount account(cloud);
  account.add({"11111111-1111-4111-8111-111111111111", "ana@loja.com", "senha", "token-da-ana"});
  const auto connection = cloud_rpc::open_cloud_connection(cloud.settings(), "token-da-ana");
  const auto post = [&](const std::string& path, const nlohmann::json& body, const std::string& accept = "") {
    https_client::HttpRequest request{"POST",
                                      cloud.base_url() + path,
                                      {{"apikey", cloud.settings().publishable_key},
                                       {"Authorization", "Bearer token-da-ana"},
                                       {"Content-Type", "application/json"}},
                                      body.dump(),
                                      {}};
    if (!accept.empty()) request.headers.emplace_back("Accept", accept);
    const auto result = connection.client().send(request);
    const auto* response = std::get_if<https_client::HttpResponse>(&result);
    return response ? std::make_pair(int(response->status), response->body) : std::make_pair(0, std::string());
  };
  const nlohmann::json create = {
      {"action", "create"}, {"store", "s"}, {"email", "caio@loja.com"}, {"password", "p"}, {"operation", "op-1"}};
  const auto first = post("/functions/v1/operational-users", create);
  const auto again = post("/functions/v1/operational-users", create);
  ASSERT_EQ(first.first, 200) << first.second;
  EXPECT_EQ(again, first) << "the same operation answers the first creation";
  auto other = create;
  other["operation"] = "op-2";
  EXPECT_EQ(nlohmann::json::parse(post("/functions/v1/operational-users", other).second)["code"], "account_exists");

  EXPECT_EQ(post("/rest/v1/establishments", {{"id", "e1"}, {"name", "Loja"}, {"owner_id", "outra-pessoa"}}).first, 403);
  EXPECT_EQ(post("/rest/v1/establishments",
                 {{"id", "e1"}, {"name", "Loja"}, {"owner_id", "11111111-1111-4111-8111-111111111111"}})
                .first,
            201);
}

}  // namespace
}  // namespace vexul::testing
