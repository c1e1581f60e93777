#include "commands/cloud_request.h"

#include "fakes/fake_cloud.h"
#include "support/failure.h"

#include <gtest/gtest.h>

namespace vexul::cloud_request {
namespace {

using testing::FakeCloud;
using testing::FakeReply;
using testing::RecordedRequest;

cloud_proxy::CloudRequest request_to(const FakeCloud& cloud, std::string path, std::string method = "GET") {
  cloud_proxy::CloudRequest request;
  request.base_url = cloud.base_url();
  request.path = std::move(path);
  request.method = std::move(method);
  return request;
}

TEST(CloudRequestCommand, AnswersStatusBodyAndHeadersInThatOrderForEveryStatus) {
  FakeCloud cloud;
  cloud.on_rest("stores", [](const RecordedRequest&) {
    return FakeReply::error(401, "PGRST301", "JWT expired").with_header("Content-Range", "*/0");
  });
  nlohmann::ordered_json answer = cloud_request(cloud.settings(), request_to(cloud, "/rest/v1/stores?select=id"));
  EXPECT_EQ(
      answer.dump(),
      R"({"status":401,"body":"{\"code\":\"PGRST301\",\"details\":null,\"hint\":null,\"message\":\"JWT expired\"}",)"
      R"("headers":{"content-range":"*/0","content-type":"application/json"}})");
}

TEST(CloudRequestCommand, ARefusalIsTheBareCodeAsTheFailureText) {
  FakeCloud cloud;
  try {
    cloud_request(cloud.settings(), request_to(cloud, "/storage/v1/object"));
    FAIL() << "the relay should refuse a path outside the two prefixes";
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(), "cloud_path_denied");
  }
  EXPECT_EQ(cloud.request_count(), 0u);
}

TEST(CloudRequestCommand, AnswersTheBodyAsValidJsonTextEvenWhenTheCloudSentBrokenUtf8) {
  FakeCloud cloud;
  cloud.on_auth("user", [](const RecordedRequest&) { return FakeReply::raw("caf\xC3 ok", 200, "text/plain"); });
  nlohmann::ordered_json answer = cloud_request(cloud.settings(), request_to(cloud, "/auth/v1/user"));
  EXPECT_EQ(answer["body"], "caf\xEF\xBF\xBD ok");
  EXPECT_NO_THROW((void)answer.dump());
}

}  // namespace
}  // namespace vexul::cloud_request

namespace vexul::cloud_request {
namespace {

using nlohmann::json;

class CloudRequestArgument : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud.on_rest("stores", [](const testing::RecordedRequest&) { return testing::FakeReply::json(json::array()); });
  }
  std::string refusal(const json& args) {
    try {
      cloud_request_command(cloud.settings(), args);
    } catch (const Failure& failure) {
      return failure.what();
    }
    return "<accepted>";
  }
  testing::FakeCloud cloud;
};

TEST_F(CloudRequestArgument, AnObjectNeedsOnlyTheThreeTextsAndIgnoresOtherKeys) {
  json args = {
      {"request", {{"base_url", cloud.base_url()}, {"path", "/rest/v1/stores"}, {"method", "GET"}, {"mode", "cors"}}}};
  nlohmann::ordered_json answer = cloud_request_command(cloud.settings(), args);
  EXPECT_EQ(answer["status"], 200);
  testing::RecordedRequest sent = *cloud.last_request();
  EXPECT_FALSE(sent.header("authorization"));  // no token, no bearer
  EXPECT_EQ(sent.body, "");
}

TEST_F(CloudRequestArgument, AnArrayMustHoldAllSix) {
  json six = json::array({cloud.base_url(), "/rest/v1/stores", "GET", nullptr, json::object(), nullptr});
  EXPECT_EQ(cloud_request_command(cloud.settings(), {{"request", six}})["status"], 200);
  json five = six;
  five.erase(5);
  EXPECT_EQ(refusal({{"request", five}}),
            "invalid args `request` for command `cloud_request`: invalid length 5, expected struct Request with 6 "
            "elements");
  EXPECT_EQ(cloud.request_count(), 1u);
}

TEST_F(CloudRequestArgument, WrongKindsAreRefusedBeforeAnythingIsSent) {
  const json base = {{"base_url", cloud.base_url()}, {"path", "/rest/v1/stores"}, {"method", "GET"}};
  auto with = [&](const char* key, json value) {
    json request = base;
    request[key] = std::move(value);
    return json{{"request", request}};
  };
  const std::pair<json, std::string> cases[] = {
      {json::object(), "command cloud_request missing required key request"},
      {{{"request", "texto"}}, "invalid type: string \"texto\", expected struct Request"},
      {{{"request", nullptr}}, "invalid type: null, expected struct Request"},
      {with("headers", nullptr), "invalid type: null, expected a map"},
      {with("headers", {{"Prefer", 1}}), "invalid type: integer `1`, expected a string"},
      {with("body", {{"a", 1}}), "invalid type: map, expected a string"},
      {with("path", 5), "invalid type: integer `5`, expected a string"},
      {{{"request", {{"base_url", cloud.base_url()}, {"method", "GET"}}}}, "missing field `path`"},
  };
  for (const auto& [args, reason] : cases) {
    std::string text = refusal(args);
    EXPECT_NE(text.find(reason), std::string::npos) << text;
  }
  EXPECT_EQ(cloud.request_count(), 0u);
}

}  // namespace
}  // namespace vexul::cloud_request
