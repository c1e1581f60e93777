// The relay reached through the whole application: vexul-driver aimed at the fake cloud by the
// test build's variables, a page request through the permission set and the dispatcher.

#include "fakes/fake_cloud.h"

#include "common/driver.h"
#include "common/temp_dir.h"

#include "cloud/cloud_proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexul {
namespace {

using nlohmann::json;

// Both commands go to one driver process, so the configuration the page is given and the address
// the relay accepts come from the same run.
TEST(DriverRelay, ConfigurationAndOneRequestReachTheFake) {
#ifndef VEXUL_TEST_BUILD
  // Outside a test build the rest of the body is not compiled, and the skip keeps the report from
  // showing a pass that checked nothing.
  GTEST_SKIP() << "only a test build reads the fake's address";
#else
  testing::TempDir dir;
  testing::FakeCloud cloud;
  cloud.on_rest("stores", [](const testing::RecordedRequest&) {
    // The nested braces build an array holding one object, [{"id":1}], the same value the body is
    // compared with below.
    return testing::FakeReply::json(json::array({{{"id", 1}}}));
  });
  // The token travels as its own member, apart from the headers; the last check of this test shows
  // it reaching the cloud as an Authorization header.
  const json request = {{"base_url", cloud.base_url()},
                        {"path", "/rest/v1/stores?select=id"},
                        {"method", "GET"},
                        {"headers", {{"accept", "application/json"}}},
                        {"token", "jwt"},
                        {"body", nullptr}};
  auto run = testing::run_driver(
      dir.path(), {testing::request("cloud_configuration"), testing::request("cloud_request", {{"request", request}})},
      cloud.process_environment(dir.path() / "ca.pem"));
  ASSERT_EQ(run.process.exit_code, 0) << run.process.err;
  const auto replies = run.replies();
  // Stops here on a wrong count, because the checks below index replies 0 and 1 directly.
  ASSERT_EQ(replies.size(), 2u) << run.process.out;
  EXPECT_EQ(replies[0], testing::ok(json{{"url", cloud.base_url()},
                                         {"key", std::string(testing::FakeCloud::default_publishable_key)}}));
  // On a const json, operator[] with a missing key is undefined, so an "err" reply has to end the
  // test before "ok" is read.
  ASSERT_TRUE(replies[1].contains("ok")) << replies[1];
  EXPECT_EQ(replies[1]["ok"]["status"], 200);
  // The relay hands the body over as text inside the reply. Parsing it first compares values, so
  // spacing does not matter.
  EXPECT_EQ(json::parse(replies[1]["ok"]["body"].get<std::string>()), json::array({{{"id", 1}}}));
  auto seen = cloud.last_request();
  ASSERT_TRUE(seen);
  // The query must arrive with the path, unchanged.
  EXPECT_EQ(seen->target, "/rest/v1/stores?select=id");
  EXPECT_EQ(seen->header("authorization"), "Bearer jwt");
#endif
}

// The relay's refusals through the whole application, and the answers of a cloud that misbehaves,
// in one driver run. "reached" is the target the fake must have received for the call, "" when the
// call must never leave the machine. The 25-second time-out cannot be shortened from outside the
// process, so the slow answers are left to the relay's own tests.
TEST(DriverRelay, EachRefusalAndEachMisbehavingAnswerEndToEnd) {
#ifndef VEXUL_TEST_BUILD
  GTEST_SKIP() << "only a test build reads the fake's address";
#else
  testing::TempDir dir;
  testing::FakeCloud cloud;
  // Kept in a variable because the 404 case below also expects this exact body back from the
  // relay.
  const auto not_found = testing::FakeReply::error(404, "PGRST202", "Could not find the function");
  cloud.on_rpc("nao_existe", [not_found](const testing::RecordedRequest&) { return not_found; });
  // Cut-off JSON with raw's default status and type; its case expects these to come through as 200
  // and application/json.
  cloud.on_rest("quebrado", [](const testing::RecordedRequest&) { return testing::FakeReply::raw("{\"id\": 1,"); });
  // 0xC3 opens a two-byte UTF-8 sequence, but a space follows it. That single byte must come back
  // as U+FFFD, the bytes EF BF BD, with the space and "ok" intact.
  cloud.on_auth(
      "user", [](const testing::RecordedRequest&) { return testing::FakeReply::raw("caf\xC3 ok", 200, "text/plain"); });
  // One byte over the relay's answer cap: the head arrives, the body cannot be read.
  cloud.on_rest("enorme", [](const testing::RecordedRequest&) {
    // Derived from the relay's own limit, so the case stays one byte over if the limit changes.
    return testing::FakeReply::raw(std::string(cloud_proxy::relay_limits.max_response_body + 1, 'x'));
  });

  // Long enough to be unmistakable when the log is searched for it at the end.
  constexpr const char* token = "eyJhbGciOiJIUzI1NiJ9.sessao.assinatura";
  // Cases built from this request change only what they test, so a refusal can be put down to that
  // change.
  const json base = {{"base_url", cloud.base_url()},
                     {"path", "/rest/v1/stores"},
                     {"method", "GET"},
                     {"token", token},
                     {"headers", json::object()},
                     {"body", nullptr}};
  // Replaces whole top-level members in a copy of base: a case that gives "headers" sets the
  // complete object and does not merge into it.
  auto with = [&](json changes) {
    json r = base;
    for (auto& [key, value] : changes.items()) r[key] = value;
    return testing::request("cloud_request", {{"request", r}});
  };
  // Replies are compared whole, so content-type must be the only header the relay passes back; one
  // more would fail the case.
  auto answer = [](int status, std::string body, std::string content_type) {
    return testing::ok({{"status", status}, {"body", std::move(body)}, {"headers", {{"content-type", content_type}}}});
  };

  struct Case {
    const char* label;
    json line;
    json reply;
    std::string reached;
  };
  // The fake's real port, so the host and scheme cases cannot be refused merely for a wrong port.
  const std::string port = std::to_string(cloud.port());
  // Size cases sit one past their limit: "/rest/v1/stores?pad=" is 20 bytes, so 8193 - 20 letters
  // make a path of 8193. The NUL header passes its length, 16 + 1 + 1 = 18, because a plain C
  // string would end at the NUL. Order matters for the cases with a target, as the fake's record
  // is compared in sequence.
  const std::vector<Case> cases = {
      {"other host", with({{"base_url", "https://localhost:" + port}}), testing::err("cloud_config_mismatch"), ""},
      {"other scheme", with({{"base_url", "http://127.0.0.1:" + port}}), testing::err("cloud_config_mismatch"), ""},
      {"outside the prefixes", with({{"path", "/storage/v1/object/x"}}), testing::err("cloud_path_denied"), ""},
      {"climbing to the other prefix", with({{"path", "/rest/v1/../../auth/v1/user"}}),
       testing::err("cloud_path_denied"), ""},
      {"encoded dots", with({{"path", "/rest/v1/%2E%2e/v2"}}), testing::err("cloud_path_denied"), ""},
      {"fragment", with({{"path", "/rest/v1/stores#x"}}), testing::err("cloud_path_denied"), ""},
      {"line break in the path", with({{"path", "/rest/v1/a\r\nX-Injetado: 1"}}), testing::err("cloud_path_denied"),
       ""},
      {"path over 8192 bytes", with({{"path", "/rest/v1/stores?pad=" + std::string(8193 - 20, 'a')}}),
       testing::err("cloud_path_denied"), ""},
      {"lower-case method", with({{"method", "get"}}), testing::err("cloud_method_denied"), ""},
      {"OPTIONS", with({{"method", "OPTIONS"}}), testing::err("cloud_method_denied"), ""},
      {"body over 2000000 bytes", with({{"method", "POST"}, {"body", std::string(2'000'001, 'x')}}),
       testing::err("cloud_request_too_large"), ""},
      {"token over 8192 bytes", with({{"token", std::string(8193, 't')}}), testing::err("cloud_request_too_large"), ""},
      {"line break in the token", with({{"token", "abc\r\nX-Injetado: 1"}}), testing::err("cloud_network_failed"), ""},
      {"line break in a header", with({{"headers", {{"Prefer", "count=exact\nX-Injetado: 1"}}}}),
       testing::err("cloud_network_failed"), ""},
      {"NUL in a header", with({{"headers", {{"Accept", std::string("application/json\0x", 18)}}}}),
       testing::err("cloud_network_failed"), ""},
      {"answer body over the cap", with({{"path", "/rest/v1/enorme"}}), testing::err("cloud_response_failed"),
       "/rest/v1/enorme"},
      {"error status is an answer", with({{"path", "/rest/v1/rpc/nao_existe"}, {"method", "POST"}, {"body", "{}"}}),
       answer(404, not_found.body, "application/json"), "/rest/v1/rpc/nao_existe"},
      {"malformed JSON is an answer", with({{"path", "/rest/v1/quebrado"}}),
       answer(200, "{\"id\": 1,", "application/json"), "/rest/v1/quebrado"},
      {"broken UTF-8 is replaced", with({{"path", "/auth/v1/user"}}), answer(200, "caf\xEF\xBF\xBD ok", "text/plain"),
       "/auth/v1/user"},
      {"window without the permission", testing::request("cloud_request", {{"request", base}}, "print-1"),
       testing::err("Command cloud_request not allowed by ACL"), ""},
      {"request missing", testing::request("cloud_request"),
       testing::err("invalid args `request` for command `cloud_request`: command cloud_request missing required key "
                    "request"),
       ""},
  };

  // Built in one pass over the table, so reply i belongs to case i and the expected targets keep
  // the order of the calls.
  std::vector<json> lines;
  std::vector<std::string> reached;
  for (const auto& c : cases) {
    lines.push_back(c.line);
    if (!c.reached.empty()) reached.push_back(c.reached);
  }
  auto run = testing::run_driver(dir.path(), lines, cloud.process_environment(dir.path() / "ca.pem"));
  ASSERT_EQ(run.process.exit_code, 0) << run.process.err;
  const auto replies = run.replies();
  // A missing or extra reply would pair every later case with the wrong answer, so the count is
  // settled first.
  ASSERT_EQ(replies.size(), cases.size()) << run.process.out.substr(0, 2000);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(replies[i], cases[i].reply) << cases[i].label;
  }
  std::vector<std::string> received;
  for (const auto& seen : cloud.requests()) received.push_back(seen.target);
  // Comparing the full list also catches a refused call that got out, a repeated call or a changed
  // order; four targets are expected.
  EXPECT_EQ(received, reached);

  const std::string log =
      testing::read_text_file((dir.path() / testing::identifier_folder / "logs" / "startup.log").string());
  // These two lines must be present, which also proves that the absence checks after them are not
  // run on an empty log.
  EXPECT_NE(log.find("cloud: validation cloud_method_denied"), std::string::npos);
  EXPECT_NE(log.find("cloud: path=/rest/v1/rpc/nao_existe status=404 code=PGRST202"), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos);
  // The marker is carried by the path, token and header cases, so none of those values may be
  // copied into the log.
  EXPECT_EQ(log.find("X-Injetado"), std::string::npos);
#endif
}

// A built-in base that is not a plain https address refuses every call; it is a setting of the
// process, so it takes a run of its own.
TEST(DriverRelay, ABuiltInBaseThatIsNotHttpsRefusesEveryCall) {
#ifndef VEXUL_TEST_BUILD
  GTEST_SKIP() << "only a test build reads the fake's address";
#else
  testing::TempDir dir;
  testing::FakeCloud cloud;
  const std::string plain = "http://127.0.0.1:" + std::to_string(cloud.port());
  auto env = cloud.process_environment(dir.path() / "ca.pem");
  // Set after process_environment, so that it replaces any address already there.
  env["VEXUL_TEST_CLOUD_URL"] = plain;
  // The base equals the configured one, so the expected error is about the setting itself and not
  // a mismatch between the two.
  const json request = {{"base_url", plain}, {"path", "/rest/v1/stores"}, {"method", "GET"}};
  auto run = testing::run_driver(dir.path(), {testing::request("cloud_request", {{"request", request}})}, env);
  ASSERT_EQ(run.process.exit_code, 0) << run.process.err;
  EXPECT_EQ(run.replies(), std::vector<json>{testing::err("cloud_config_invalid")});
  // The fake listens on that very port, so a count of zero shows the call was refused before
  // anything was sent.
  EXPECT_EQ(cloud.request_count(), 0u);
#endif
}

}  // namespace
}  // namespace vexul
