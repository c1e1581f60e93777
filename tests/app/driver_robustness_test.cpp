// The test driver takes whatever a test writes to it: a line that is no request is answered with a
// driver error line and the next request is still served, however the line is malformed or nested.

#include "common/driver.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexul {
namespace {

using nlohmann::json;

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(DriverRobustness, ALineThatIsNoRequestGetsAnErrorLineAndTheRunGoesOn) {
  struct Case {
    std::string line;
    std::string error;  // the start of the driver's error text
  };
  const std::string too_deep = "driver: a request may nest at most 1000 levels";
  const std::vector<Case> cases = {
      {R"({"window":7,"command":"stores"})", "driver: \"window\" must be a text"},
      {R"({"window":null,"command":"stores"})", "driver: \"window\" must be a text"},
      {R"({"window":{"label":"main"},"command":"stores"})", "driver: \"window\" must be a text"},
      {R"({"url":["app://localhost/desktop.html"],"command":"stores"})", "driver: \"url\" must be a text"},
      {R"({"command":"stores","args":{"deep":)" + nested(10000) + "}}", too_deep},
      {R"({"command":"stores","args":)" + nested(100000) + "}", too_deep},
      {nested(1001), too_deep},
      {R"({"command":5})", "driver: a request needs a text \"command\""},
      {"[\"stores\"]", "driver: a request needs a text \"command\""},
      {"{\"command\":\"stores\"", "driver: invalid request line: "},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) {
    lines.push_back(c.line);
    lines.push_back(testing::request("stores").dump());
  }
  testing::TempDir dir;
  const auto run = testing::run_driver_lines(dir.path(), lines);
  ASSERT_EQ(run.process.exit_code, 0) << run.process.err;
  const auto replies = run.replies();
  ASSERT_EQ(replies.size(), 2 * cases.size()) << run.process.out.substr(0, 2000);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& reply = replies[2 * i];
    ASSERT_TRUE(reply.contains("err") && reply["err"].is_string()) << cases[i].line.substr(0, 80) << " " << reply;
    EXPECT_EQ(reply["err"].get<std::string>().substr(0, cases[i].error.size()), cases[i].error)
        << cases[i].line.substr(0, 80);
    EXPECT_EQ(replies[2 * i + 1], testing::ok(json::array())) << "after " << cases[i].line.substr(0, 80);
  }
}

// Below its own limit the driver hands the request on, so the product's bounds are what answers:
// a deep argument that no command reads is passed over, a page event's payload past the readers'
// budget is refused.
TEST(DriverRobustness, DeepRequestsWithinTheLimitReachTheProduct) {
  const auto emit = [](std::size_t depth) {
    return R"({"command":"plugin:event|emit","args":{"event":"vexul-pdv-overlay","payload":)" + nested(depth) + "}}";
  };
  const std::vector<std::string> lines = {
      R"({"command":"stores","args":{"skipped":)" + nested(990) + "}}",
      emit(127),
      emit(128),
      emit(997),
  };
  testing::TempDir dir;
  const auto run = testing::run_driver_lines(dir.path(), lines);
  ASSERT_EQ(run.process.exit_code, 0) << run.process.err;
  EXPECT_EQ(run.replies(),
            (std::vector<json>{testing::ok(json::array()), testing::ok(nullptr),
                               testing::err("recursion limit exceeded"), testing::err("recursion limit exceeded")}));
  EXPECT_EQ(run.events(), (std::vector<std::vector<std::string>>{{}, {"vexul-pdv-overlay"}, {}, {}}));
  ASSERT_GE(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[1]["payload"].dump(), nested(127));
}

}  // namespace
}  // namespace vexul
