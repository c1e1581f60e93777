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
  EXPECT_EQ(answer.dump(),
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
