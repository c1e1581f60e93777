// The relay reached through the whole application: vexul-driver aimed at the fake cloud by the
// test build's variables, a page request through the permission set and the dispatcher.

#include "fakes/fake_cloud.h"

#include "common/driver.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

namespace vexul {
namespace {

using nlohmann::json;

TEST(DriverRelay, ConfigurationAndOneRequestReachTheFake) {
#ifndef VEXUL_TEST_BUILD
  GTEST_SKIP() << "only a test build reads the fake's address";
#else
  testing::TempDir dir;
  testing::FakeCloud cloud;
  cloud.on_rest("stores", [](const testing::RecordedRequest&) {
    return testing::FakeReply::json(json::array({{{"id", 1}}}));
  });
  const json request = {{"base_url", cloud.base_url()}, {"path", "/rest/v1/stores?select=id"}, {"method", "GET"},
                        {"headers", {{"accept", "application/json"}}}, {"token", "jwt"}, {"body", nullptr}};
  auto run = testing::run_driver(dir.path(),
                                 {testing::request("cloud_configuration"),
                                  testing::request("cloud_request", {{"request", request}})},
                                 cloud.process_environment(dir.path() / "ca.pem"));
  ASSERT_EQ(run.process.exit_code, 0) << run.process.err;
  const auto replies = run.replies();
  ASSERT_EQ(replies.size(), 2u) << run.process.out;
  EXPECT_EQ(replies[0], testing::ok(json{{"url", cloud.base_url()},
                                         {"key", std::string(testing::FakeCloud::default_publishable_key)}}));
  ASSERT_TRUE(replies[1].contains("ok")) << replies[1];
  EXPECT_EQ(replies[1]["ok"]["status"], 200);
  EXPECT_EQ(json::parse(replies[1]["ok"]["body"].get<std::string>()), json::array({{{"id", 1}}}));
  auto seen = cloud.last_request();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->target, "/rest/v1/stores?select=id");
  EXPECT_EQ(seen->header("authorization"), "Bearer jwt");
#endif
}

}  // namespace
}  // namespace vexul
