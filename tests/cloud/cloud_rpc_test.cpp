/*
 * Runs the RPC client against a fake cloud on the loopback address and checks each call from up to
 * three sides: the value or rejection returned, the requests the fake recorded, and the lines the
 * client logged. A test registers the reply for a method name first, then opens a connection, then
 * calls. A call ends in a variant holding either the JSON answer or an RpcRejection, and
 * call_cloud_rpc_json turns the latter into a thrown Failure. The last test uses a server that
 * closes a reused connection, to show that a push whose fate is unknown is not repeated.
 */
#include "cloud/cloud_rpc.h"

#include "fakes/closing_server.h"
#include "fakes/fake_cloud.h"
#include "fakes/log_capture.h"
#include "support/failure.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>

namespace vexul::cloud_rpc {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using rpc_rejection::RejectionKind;
using testing::FakeCloud;
using testing::FakeReply;
using testing::LogCapture;
using testing::RecordedRequest;

constexpr const char* token = "eyJhbGciOiJIUzI1NiJ9.usuario-da-loja.assinatura";

// Gives the rejection inside the result, or a static placeholder of kind `other` when the result
// holds an answer, so that a wrong outcome fails the comparison instead of throwing. The reference
// points into the result: with a temporary it is good only until the end of the full expression,
// which is how the one-line checks below use it.
const RpcRejection& rejection_of(const RpcResult& result) {
  static const RpcRejection none{"<answer>", "<answer>", std::nullopt, false, RejectionKind::other};
  auto* r = std::get_if<RpcRejection>(&result);
  return r ? *r : none;
}

// The test starts no server, so opening a connection has to succeed without one answering; only
// the length of the token decides here.
TEST(OpenCloudConnection, TakesTokensOfOneTo8192Bytes) {
  const auto settings = cloud_settings::CloudSettings{"https://127.0.0.1:1", "key", std::nullopt, {}};
  EXPECT_EQ(open_cloud_connection(settings, std::string(8192, 't')).token().size(), 8192u);
  EXPECT_EQ(open_cloud_connection(settings, " ").token(), " ");  // white space is not looked at
  // The two lengths just outside the range, 0 and 8193, end in the same message.
  for (const std::string& bad : {std::string(), std::string(8193, 't')}) {
    try {
      open_cloud_connection(settings, bad);
      // ADD_FAILURE lets the loop go on to the second length, where FAIL would leave the test.
      ADD_FAILURE() << "token of " << bad.size() << " bytes accepted";
    } catch (const Failure& failure) {
      EXPECT_STREQ(failure.what(), "Entre na conta para sincronizar");
    }
  }
}

// GoogleTest builds a new fixture for each test, so request counts and captured lines start from
// zero and the tests can assert exact totals.
class CloudRpc : public ::testing::Test {
 protected:
  // Tests of time-outs and body caps pass their own limits as {timeout, largest response body};
  // the others run with the client's rpc_limits.
  CloudConnection connect(https_client::Limits limits = rpc_limits) {
    return open_cloud_connection(cloud.settings(), token, limits);
  }
  FakeCloud cloud;
  LogCapture log;
};

TEST_F(CloudRpc, SendsOnePostWithTheKeyTheBearerAndTheCompactSortedBody) {
  cloud.on_rpc("desktop_operator_status", [](const RecordedRequest&) { return FakeReply::json({{"ok", true}}); });
  auto connection = connect();
  // Keys go in as _store, _after, _limit on purpose out of order: nlohmann::json keeps object keys
  // sorted, so the body sent must read _after, _limit, _store.
  json body = json::object();
  body["_store"] = "3f1c0a2e-8d1b-4c59-9b7e-0a6f2d4c1e77";
  body["_after"] = "00000000-0000-0000-0000-000000000000";
  body["_limit"] = 200;
  RpcResult result = call_cloud_rpc(connection, "desktop_operator_status", body);
  ASSERT_TRUE(std::holds_alternative<json>(result));
  EXPECT_EQ(std::get<json>(result), json({{"ok", true}}));

  ASSERT_EQ(cloud.request_count(), 1u);
  // Dereferencing is sound only because the assertion above has shown that a request was recorded.
  RecordedRequest sent = *cloud.last_request();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/rest/v1/rpc/desktop_operator_status");
  EXPECT_EQ(sent.header("apikey"), std::string(FakeCloud::default_publishable_key));
  EXPECT_EQ(sent.header("authorization"), std::string("Bearer ") + token);
  EXPECT_EQ(sent.header("content-type"), "application/json");
  // Exactly one content-type header may leave, so nothing may add a second beside the client's
  // own.
  EXPECT_EQ(sent.header_count("content-type"), 1u);
  // An Expect header would have the client hold back the body until the server sends an interim
  // answer, which costs a round trip.
  EXPECT_FALSE(sent.header("expect").has_value());
  EXPECT_EQ(
      sent.body,
      R"({"_after":"00000000-0000-0000-0000-000000000000","_limit":200,"_store":"3f1c0a2e-8d1b-4c59-9b7e-0a6f2d4c1e77"})");

  auto lines = log.lines();
  // A readable answer leaves two lines, one with the status and one after the body is parsed. The
  // elapsed times vary from run to run, so only the text around them is compared.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("rpc: desktop_operator_status status=200 headers_ms=")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("rpc_complete: method=desktop_operator_status elapsed_ms=")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" valid_json=true")) << lines[1];
}

TEST_F(CloudRpc, ReusesOneConnectionForSeveralCalls) {
  int calls = 0;
  // The handler echoes _n, so the value n coming back shows that each answer belongs to its own
  // call and not to the one before.
  cloud.on_rpc("pdv_page_v3", [&](const RecordedRequest& r) { return FakeReply::json(r.json_body()["_n"]); });
  auto connection = connect();
  for (int n = 0; n < 3; ++n) {
    RpcResult result = call_cloud_rpc(connection, "pdv_page_v3", {{"_n", n}});
    ASSERT_TRUE(std::holds_alternative<json>(result));
    EXPECT_EQ(std::get<json>(result), n);
    ++calls;
  }
  // Three calls make three requests: none was repeated.
  EXPECT_EQ(cloud.request_count(), 3u);
}

// One reply and what the call must make of it. Either `value` or `message` has to be set: the test
// dereferences `message` whenever `value` is empty.
struct AnswerCase {
  const char* label;
  FakeReply reply;
  // An optional holding JSON null differs from an empty one: the "null" case expects a successful
  // call whose value is null.
  std::optional<json> value;           // the call's value, or
  std::optional<std::string> message;  // the rejection's message
  // Compared only for rejections. It is empty for an unreadable 200 or 204, because there the body
  // was at fault and not the HTTP status.
  std::optional<std::uint16_t> status;
  // Compared as the end of the second log line, so "server_code=" with nothing after it also
  // asserts that the code is empty.
  const char* last_line;
};

// Test names and failure output show the case's label, not its bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.label; }

// Adds GetParam to the fixture while keeping its fake cloud and log capture, fresh for each case.
class RpcAnswers : public CloudRpc, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(RpcAnswers, AreValuesOrRejections) {
  const AnswerCase& c = GetParam();
  cloud.on_rpc("catalog_page_v3", [&](const RecordedRequest&) { return c.reply; });
  // Gives the redirect case a place to land: had the client followed it, this handler would answer
  // and the request count would be 2.
  cloud.on("*", "/elsewhere", [](const RecordedRequest&) { return FakeReply::json("followed"); });
  auto connection = connect();
  RpcResult result = call_cloud_rpc(connection, "catalog_page_v3", json::object());
  // Tests whether the optional is set, not whether the JSON is truthy, so an expected null takes
  // this branch.
  if (c.value) {
    ASSERT_TRUE(std::holds_alternative<json>(result)) << rejection_of(result).message;
    EXPECT_EQ(std::get<json>(result), *c.value);
  } else {
    ASSERT_TRUE(std::holds_alternative<RpcRejection>(result));
    EXPECT_EQ(rejection_of(result).message, *c.message);
    EXPECT_EQ(rejection_of(result).status, c.status);
  }
  EXPECT_EQ(cloud.request_count(), 1u);  // nothing retried, no redirect followed
  auto lines = log.lines();
  // Rejected or not, a call that received its whole answer logs two lines: the status, then either
  // the completion or the server's code.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("rpc: catalog_page_v3 status=")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(c.last_line)) << lines[1];
}

// The gap after "código" is the empty server code: neither an HTML page nor an empty body carries
// one.
const std::string generic_500 =
    "Sincronização de catalog_page_v3 recusada (HTTP 500, código ): solicitação recusada; consulte o log local. "
    "Os dados continuam salvos neste terminal.";
const std::string generic_302 =
    "Sincronização de catalog_page_v3 recusada (HTTP 302, código ): solicitação recusada; consulte o log local. "
    "Os dados continuam salvos neste terminal.";
// A 401 with code PGRST301 gets advice to sign in again in place of the generic reason.
const std::string auth_401 =
    "Sincronização de catalog_page_v3 recusada (HTTP 401, código PGRST301): autenticação recusada; entre "
    "novamente na conta. Os dados continuam salvos neste terminal.";

// The body must be one JSON value and nothing else: "{} {}" starts with a valid object and is
// still refused, and an empty body is refused with 200 as with 204. Nesting is bounded too: 127
// arrays inside each other are read, 100,000 are not. Replies outside the 2xx range become
// rejections that keep their status, whatever the body holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, RpcAnswers,
    ::testing::Values(
        AnswerCase{"object",
                   FakeReply::json({{"rows", json::array()}}),
                   json({{"rows", json::array()}}),
                   {},
                   {},
                   " valid_json=true"},
        AnswerCase{"null", FakeReply::raw("null"), json(nullptr), {}, {}, " valid_json=true"},
        AnswerCase{"empty_200", FakeReply::raw(""), {}, "Resposta inválida", {}, " valid_json=false"},
        AnswerCase{"no_content_204", FakeReply::raw("", 204), {}, "Resposta inválida", {}, " valid_json=false"},
        AnswerCase{"malformed_200", FakeReply::raw("{\"rows\": ["), {}, "Resposta inválida", {}, " valid_json=false"},
        AnswerCase{"two_values_200", FakeReply::raw("{} {}"), {}, "Resposta inválida", {}, " valid_json=false"},
        AnswerCase{"within_the_budget_200",
                   FakeReply::raw(std::string(127, '[') + std::string(127, ']')),
                   json::parse(std::string(127, '[') + std::string(127, ']')),
                   {},
                   {},
                   " valid_json=true"},
        AnswerCase{"nested_past_the_budget_200",
                   FakeReply::raw(std::string(100'000, '[') + std::string(100'000, ']')),
                   {},
                   "Resposta inválida",
                   {},
                   " valid_json=false"},
        AnswerCase{"redirect_302",
                   FakeReply::raw("", 302).with_header("Location", "/elsewhere"),
                   {},
                   generic_302,
                   302,
                   "rpc: catalog_page_v3 server_code="},
        AnswerCase{"html_500",
                   FakeReply::raw("<html>erro</html>", 500, "text/html"),
                   {},
                   generic_500,
                   500,
                   "rpc: catalog_page_v3 server_code="},
        AnswerCase{"jwt_401",
                   FakeReply::error(401, "PGRST301", "JWT expired"),
                   {},
                   auth_401,
                   401,
                   "rpc: catalog_page_v3 server_code=PGRST301"}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.label); });

// The JSON reader takes -0 as a floating-point number, so a row's integer field holding it is
// refused by the record readers as any other non-integer.
TEST_F(CloudRpc, MinusZeroInAnAnswerIsAFloatingPointNumber) {
  cloud.on_rpc("catalog_page_v3", [](const RecordedRequest&) { return FakeReply::raw(R"({"n":-0,"m":0})"); });
  auto connection = connect();
  const json value = call_cloud_rpc_json(connection, "catalog_page_v3", json::object());
  // Keys print sorted, so m comes first. The decimal part in -0.0 shows that n was stored as
  // floating point while m stayed an integer.
  EXPECT_EQ(value.dump(), R"({"m":0,"n":-0.0})");
}

TEST_F(CloudRpc, CallJsonReducesARejectionToItsMessage) {
  // The fake keeps answering 404 until the handler is registered again further down.
  cloud.on_rpc("vexul_finance_page_v1", [](const RecordedRequest&) { return FakeReply::error(404, "PGRST202"); });
  auto connection = connect();
  try {
    call_cloud_rpc_json(connection, "vexul_finance_page_v1", json::object());
    // Reached only if the call returned; FAIL then leaves the test.
    FAIL() << "a 404 should be a failure";
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(),
                 "Sincronização de vexul_finance_page_v1 recusada (HTTP 404, código PGRST202): função RPC ausente ou "
                 "fora do cache. Os dados continuam salvos neste terminal.");
  }
  // Registering the same name again replaces the reply. The call below goes through the same
  // connection object, so a rejection must leave it usable.
  cloud.on_rpc("vexul_finance_page_v1", [](const RecordedRequest&) { return FakeReply::json({1, 2}); });
  EXPECT_EQ(call_cloud_rpc_json(connection, "vexul_finance_page_v1", json::object()), json({1, 2}));
}

// The lines of a call that got no usable answer: no token, key or address in any of them.
void expect_clean_lines(const LogCapture& log, const FakeCloud& cloud) {
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find(token), std::string::npos) << line;
    EXPECT_EQ(line.find(FakeCloud::default_publishable_key), std::string::npos) << line;
    EXPECT_EQ(line.find(cloud.base_url()), std::string::npos) << line;
    // The base address includes scheme and port, so the bare host is searched for as well: an
    // error text could name it alone.
    EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
  }
}

TEST_F(CloudRpc, AnAnswerSlowerThanTheTimeOutIsAnUncertainNetworkFailure) {
  cloud.on_rpc("sync_offline_sale_zip22", [](const RecordedRequest&) { return FakeReply::json(true).delayed(5s); });
  // The answer comes after 5 s and the client gives up after 600 ms; the body cap stays at its
  // usual value.
  auto connection = connect({600ms, rpc_limits.max_response_body});
  const auto started = std::chrono::steady_clock::now();
  RpcResult result = call_cloud_rpc(connection, "sync_offline_sale_zip22", json::object());
  // The bound lies well above 600 ms, to spare slow machines, and below the 5 s delay, so it fails
  // if the client waited for the answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  EXPECT_EQ(rejection_of(result).kind, RejectionKind::network);
  EXPECT_EQ(rejection_of(result).message, "Resposta de rede incerta");
  auto lines = log.lines();
  // No status ever arrived, so the network error is the only line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("rpc: sync_offline_sale_zip22 network_error=timeout")) << lines[0];
  expect_clean_lines(log, cloud);
}

TEST_F(CloudRpc, ABodySlowerThanTheTimeOutAfterItsHeadIsAnUncertainNetworkFailure) {
  // Here the head arrives at once and only the body is late, so the time-out has to cover reading
  // the body too.
  cloud.on_rpc("sync_pdv_operation_zip23", [](const RecordedRequest&) {
    return FakeReply::json({{"status", "accepted"}}).body_delayed(5s);
  });
  auto connection = connect({600ms, rpc_limits.max_response_body});
  RpcResult result = call_cloud_rpc(connection, "sync_pdv_operation_zip23", json::object());
  // A 200 status alone does not count as accepted: without the body the outcome is as uncertain as
  // with no answer.
  EXPECT_EQ(rejection_of(result).message, "Resposta de rede incerta");
  auto lines = log.lines();
  // The status was logged when the head arrived, and the time-out adds a second line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("rpc: sync_pdv_operation_zip23 status=200 headers_ms=")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("rpc: sync_pdv_operation_zip23 network_error=timeout")) << lines[1];
}

TEST_F(CloudRpc, ABodyOverTheCapIsNotReadWhole) {
  // As JSON the 5000 characters take 5002 bytes with their quotes, above the cap of 4096.
  cloud.on_rpc("catalog_page_v3", [](const RecordedRequest&) { return FakeReply::json(std::string(5000, 'x')); });
  auto connection = connect({rpc_limits.timeout, 4096});
  EXPECT_EQ(rejection_of(call_cloud_rpc(connection, "catalog_page_v3", json::object())).kind, RejectionKind::network);
  EXPECT_TRUE(log.contains("network_error=body_too_large")) << log.lines().back();
  // 4094 characters and two quotes make exactly 4096 bytes, so the cap itself is still allowed.
  cloud.on_rpc("catalog_page_v3", [](const RecordedRequest&) { return FakeReply::json(std::string(4094, 'x')); });
  EXPECT_TRUE(std::holds_alternative<json>(call_cloud_rpc(connection, "catalog_page_v3", json::object())));
}

TEST_F(CloudRpc, AServerOutsideTheTrustedAuthorityGetsNoRequest) {
  FakeCloud other;  // its own CA, which the settings do not trust
  // These settings keep the first fake's authority and take the address of the second, so the TLS
  // handshake has to fail.
  auto settings = cloud.settings();
  settings.base_url = other.base_url();
  auto connection = open_cloud_connection(settings, token);
  EXPECT_EQ(rejection_of(call_cloud_rpc(connection, "desktop_operator_status", json::object())).kind,
            RejectionKind::network);
  // The handshake comes before any HTTP, so the token and key in the headers did not reach this
  // server either.
  EXPECT_EQ(other.request_count(), 0u);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("rpc: desktop_operator_status network_error=")) << log.lines()[0];
  expect_clean_lines(log, cloud);
  expect_clean_lines(log, other);
}

TEST_F(CloudRpc, PlainHttpIsNeverSpoken) {
  auto settings = cloud.settings();
  // Same host and port as the working address; only the scheme differs, so the refusal can't come
  // from an absent server.
  settings.base_url = "http://127.0.0.1:" + std::to_string(cloud.port());
  auto connection = open_cloud_connection(settings, token);
  EXPECT_EQ(rejection_of(call_cloud_rpc(connection, "desktop_operator_status", json::object())).kind,
            RejectionKind::network);
  EXPECT_EQ(cloud.request_count(), 0u);
}

TEST_F(CloudRpc, AProxyFromTheEnvironmentIsIgnored) {
  cloud.on_rpc("desktop_operator_status", [](const RecordedRequest&) { return FakeReply::json(1); });
  // A proxy that does not exist: had it been used, the call would fail.
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  // Opened after the variables are set, so both opening and calling have the chance to pick them
  // up.
  auto connection = connect();
  RpcResult result = call_cloud_rpc(connection, "desktop_operator_status", json::object());
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("https_proxy");
  ::unsetenv("ALL_PROXY");
  // The variables are removed before this assertion, because a failing ASSERT leaves the test and
  // would pass them on to later tests in the process.
  ASSERT_TRUE(std::holds_alternative<json>(result)) << rejection_of(result).message;
  EXPECT_EQ(cloud.request_count(), 1u);
}

TEST_F(CloudRpc, ATokenWithALineBreakIsNeverSent) {
  // Opening accepts this token, since its length is in range; the refusal comes from the call.
  // Written into the header as it is, the line break would end Authorization and begin a header of
  // its own.
  auto connection = open_cloud_connection(cloud.settings(), "abc\r\nX-Injected: 1");
  EXPECT_EQ(rejection_of(call_cloud_rpc(connection, "desktop_operator_status", json::object())).kind,
            RejectionKind::network);
  EXPECT_EQ(cloud.request_count(), 0u);
  EXPECT_EQ(log.lines().size(), 1u);
  // Not even the part before the line break may show up in the log.
  EXPECT_FALSE(log.contains("abc")) << log.lines()[0];
}

// A push whose reused connection closes after the server read it and before any answer byte may
// have taken effect: it is reported once as an uncertain answer, never sent again behind the
// caller's back on a new connection. The next call opens a new connection and is answered.
TEST(CloudRpcResend, APushIsNeverSentAgainWhenItsReusedConnectionClosesBeforeTheAnswer) {
  testing::ClosingServer server({2});
  LogCapture log;
  {
    const auto connection = open_cloud_connection(server.cloud_settings(), token);
    const json body = {{"_event", {{"operation_id", "0e000000-0000-4000-8000-000000000001"}}}};
    EXPECT_EQ(std::get<json>(call_cloud_rpc(connection, "sync_pdv_operation_zip23", body)), json({{"ok", true}}));
    // The first push was answered, so its connection is open and gets reused. This one is read by
    // the server and left without an answer.
    const auto uncertain = call_cloud_rpc(connection, "sync_pdv_operation_zip23", body);
    EXPECT_EQ(rejection_of(uncertain).message, "Resposta de rede incerta");
    // A resend would show here as a third request. ASSERT also protects the index used just below.
    ASSERT_EQ(server.requests().size(), 2u) << "the second push was sent again";
    EXPECT_EQ(server.requests()[1].connection, 1) << "the second push went on the reused connection";
    EXPECT_EQ(server.requests()[1].body, body.dump());
    EXPECT_TRUE(log.contains("rpc: sync_pdv_operation_zip23 network_error=connection_closed")) << log.lines().back();

    // The uncertain push must not leave the connection object stuck on the closed socket.
    EXPECT_EQ(std::get<json>(call_cloud_rpc(connection, "desktop_operator_status", json::object())),
              json({{"ok", true}}));
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].line, "POST /rest/v1/rpc/desktop_operator_status HTTP/1.1");
  // Only a later connection than the first is required, not a particular number.
  EXPECT_GT(requests[2].connection, 1) << "on a new connection";
}

}  // namespace
}  // namespace vexul::cloud_rpc
