#include "cloud/cloud_proxy.h"
#include "support/json_text.h"

#include "fakes/fake_cloud.h"
#include "fakes/log_capture.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>

namespace vexul::cloud_proxy {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeCloud;
using testing::FakeReply;
using testing::LogCapture;
using testing::RecordedRequest;

constexpr const char* user_token = "eyJhbGciOiJIUzI1NiJ9.sessao.assinatura";

class CloudProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud.on_rest("stores", [](const RecordedRequest&) { return FakeReply::json(json::array()); });
  }
  CloudRequest request(std::string path = "/rest/v1/stores?select=id", std::string method = "GET") const {
    CloudRequest r;
    r.base_url = cloud.base_url();
    r.path = std::move(path);
    r.method = std::move(method);
    r.token = user_token;
    return r;
  }
  RelayResult relay(CloudRequest r, https_client::Limits limits = relay_limits) {
    return relay_cloud_request(cloud.settings(), std::move(r), limits);
  }
  static const CloudResponse& response_of(const RelayResult& result) {
    static const CloudResponse none{};
    auto* r = std::get_if<CloudResponse>(&result);
    return r ? *r : none;
  }
  static std::string describe(const RelayResult& result) {
    if (auto* refusal = std::get_if<RelayRefusal>(&result)) return std::string(refusal_code(*refusal));
    return "response " + std::to_string(std::get<CloudResponse>(result).status);
  }

  FakeCloud cloud;
  LogCapture log;
};

// ---- Refusals: each code, the check that gives it, its log line, and no request sent. ----

struct RefusalCase {
  const char* label;
  std::function<void(CloudRequest&, cloud_settings::CloudSettings&, const FakeCloud&)> change;
  RelayRefusal refusal;
  // The one log line, "" for none; "network" for the network_error line of the request's path.
  const char* line;
  std::chrono::milliseconds timeout = relay_limits.timeout;
  std::size_t max_body = relay_limits.max_response_body;
};

// Test names and failure output show the case's label, not its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class RelayRefusals : public CloudProxy, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RelayRefusals, EndTheRequestWithTheirCode) {
  const RefusalCase& c = GetParam();
  cloud.on_rest("slow", [](const RecordedRequest&) { return FakeReply::json(json::array()).body_delayed(5s); });
  cloud.on_rest("big", [](const RecordedRequest&) { return FakeReply::json(std::string(3000, 'x')); });
  CloudRequest r = request();
  auto settings = cloud.settings();
  c.change(r, settings, cloud);
  RelayResult result = relay_cloud_request(settings, r, {c.timeout, c.max_body});
  ASSERT_TRUE(std::holds_alternative<RelayRefusal>(result)) << describe(result);
  EXPECT_EQ(refusal_code(std::get<RelayRefusal>(result)), refusal_code(c.refusal));

  auto lines = log.lines();
  const std::string expected = c.line;
  if (expected.empty()) {
    EXPECT_TRUE(lines.empty()) << lines.front();
  } else {
    ASSERT_EQ(lines.size(), 1u);
    if (expected == "network") {
      EXPECT_TRUE(lines[0].starts_with("cloud: path=/rest/v1/stores network_error=")) << lines[0];
      EXPECT_EQ(lines[0].find("127.0.0.1"), std::string::npos) << lines[0];
    } else {
      EXPECT_EQ(lines[0], expected);
    }
    EXPECT_EQ(lines[0].find(user_token), std::string::npos);
  }
  const bool reached_server = c.refusal == RelayRefusal::response_failed;
  EXPECT_EQ(cloud.request_count(), reached_server ? 1u : 0u);
}

using Settings = cloud_settings::CloudSettings;
auto set_path(std::string path) {
  return [path](CloudRequest& r, Settings&, const FakeCloud&) { r.path = path; };
}
auto set_method(std::string method) {
  return [method](CloudRequest& r, Settings&, const FakeCloud&) { r.method = method; };
}
auto set_builtin_base(std::string base) {
  return [base](CloudRequest& r, Settings& s, const FakeCloud&) { s.base_url = r.base_url = base; };
}
auto set_page_base(std::function<std::string(const FakeCloud&)> base) {
  return [base](CloudRequest& r, Settings&, const FakeCloud& cloud) { r.base_url = base(cloud); };
}
std::string port_of(const FakeCloud& cloud) { return std::to_string(cloud.port()); }

constexpr const char* invalid = "cloud: validation cloud_config_invalid";
constexpr const char* mismatch = "cloud: validation cloud_config_mismatch";
constexpr const char* denied = "cloud: validation cloud_path_denied";
constexpr const char* method = "cloud: validation cloud_method_denied";

INSTANTIATE_TEST_SUITE_P(Codes, RelayRefusals,
                         ::
                             testing::Values(RefusalCase{"builtin_http", set_builtin_base("http://127.0.0.1:1"),
                                                         RelayRefusal::config_invalid, invalid},
                                             RefusalCase{"builtin_with_user",
                                                         set_builtin_base("https://loja@127.0.0.1:1"),
                                                         RelayRefusal::config_invalid, invalid},
                                             RefusalCase{"builtin_with_password",
                                                         set_builtin_base("https://loja:senha@127.0.0.1:1"),
                                                         RelayRefusal::config_invalid, invalid},
                                             RefusalCase{"builtin_not_a_url", set_builtin_base("vexul"),
                                                         RelayRefusal::config_invalid, invalid},
                                             RefusalCase{"page_other_host", set_page_base([](const FakeCloud& c) {
                                                           return "https://localhost:" + port_of(c);
                                                         }),
                                                         RelayRefusal::config_mismatch, mismatch},
                                             RefusalCase{"page_other_scheme", set_page_base([](const FakeCloud& c) {
                                                           return "http://127.0.0.1:" + port_of(c);
                                                         }),
                                                         RelayRefusal::config_mismatch, mismatch},
                                             RefusalCase{"page_with_path", set_page_base([](const FakeCloud& c) {
                                                           return c.base_url() + "/rest";
                                                         }),
                                                         RelayRefusal::config_mismatch, mismatch},
                                             RefusalCase{"path_without_trailing_slash", set_path("/rest/v1"),
                                                         RelayRefusal::path_denied, denied},
                                             RefusalCase{"path_other_service", set_path("/storage/v1/object/x"),
                                                         RelayRefusal::path_denied, denied},
                                             RefusalCase{"path_relative", set_path("rest/v1/stores"),
                                                         RelayRefusal::path_denied, denied},
                                             RefusalCase{"path_upper_case_prefix", set_path("/REST/v1/stores"),
                                                         RelayRefusal::path_denied, denied},
                                             RefusalCase{"path_backslash", set_path("/rest/v1/a\\b"),
                                                         RelayRefusal::path_denied, denied},
                                             RefusalCase{"path_fragment", set_path("/rest/v1/stores#x"),
                                                         RelayRefusal::path_denied, denied},
                                             RefusalCase{"path_8193_bytes",
                                                         set_path("/rest/v1/stores?pad=" + std::string(8193 - 20, 'a')),
                                                         RelayRefusal::path_denied, denied},
                                             RefusalCase{"path_climbing_out", set_path("/rest/v1/../v2/x"),
                                                         RelayRefusal::path_denied, denied},
                                             RefusalCase{"path_dot_dot_inside", set_path("/rest/v1/x/../stores"),
                                                         RelayRefusal::path_denied, denied},
                                             RefusalCase{"path_to_the_other_prefix",
                                                         set_path("/rest/v1/../../auth/v1/user"),
                                                         RelayRefusal::path_denied, denied},
                                             RefusalCase{"path_dot_segment", set_path("/rest/v1/./stores"),
                                                         RelayRefusal::path_denied, denied},
                                             RefusalCase{"path_trailing_dot_dot", set_path("/rest/v1/.."),
                                                         RelayRefusal::path_denied, denied},
                                             RefusalCase{"path_encoded_dots", set_path("/rest/v1/%2e%2e/v2"),
                                                         RelayRefusal::path_denied, denied},
                                             RefusalCase{"path_encoded_dot_upper", set_path("/rest/v1/%2E/stores"),
                                                         RelayRefusal::path_denied, denied},
                                             RefusalCase{"path_encoded_slash", set_path("/rest/v1/a%2Fb"),
                                                         RelayRefusal::path_denied, denied},
                                             RefusalCase{"path_encoded_backslash", set_path("/rest/v1/a%5cb"),
                                                         RelayRefusal::path_denied, denied},
                                             RefusalCase{"path_line_break", set_path("/rest/v1/a\r\nX-Injected: 1"),
                                                         RelayRefusal::path_denied, denied},
                                             RefusalCase{"method_lower_case", set_method("get"),
                                                         RelayRefusal::method_denied, method},
                                             RefusalCase{"method_options", set_method("OPTIONS"),
                                                         RelayRefusal::method_denied, method},
                                             RefusalCase{"method_trace", set_method("TRACE"),
                                                         RelayRefusal::method_denied, method},
                                             RefusalCase{"body_2000001",
                                                         [](CloudRequest& r, Settings&, const FakeCloud&) {
                                                           r.method = "POST";
                                                           r.body = std::string(2'000'001, 'x');
                                                         },
                                                         RelayRefusal::request_too_large, ""},
                                             RefusalCase{"token_8193",
                                                         [](CloudRequest& r, Settings&, const FakeCloud&) {
                                                           r.token = std::string(8193, 't');
                                                         },
                                                         RelayRefusal::request_too_large, ""},
                                             RefusalCase{"header_line_break",
                                                         [](CloudRequest& r, Settings&, const FakeCloud&) {
                                                           r.headers["Prefer"] = "count=exact\r\nX-Injected: 1";
                                                         },
                                                         RelayRefusal::network_failed, "network"},
                                             RefusalCase{"header_nul",
                                                         [](CloudRequest& r, Settings&, const FakeCloud&) {
                                                           r.headers["Accept"] = std::string("application/json\0x", 18);
                                                         },
                                                         RelayRefusal::network_failed, "network"},
                                             RefusalCase{"token_line_break",
                                                         [](CloudRequest& r, Settings&, const FakeCloud&) {
                                                           r.token = "abc\nX-Injected: 1";
                                                         },
                                                         RelayRefusal::network_failed, "network"},
                                             RefusalCase{"nobody_listening",
                                                         [](CloudRequest& r, Settings& s, const FakeCloud&) {
                                                           s.base_url = r.base_url = "https://127.0.0.1:1";
                                                         },
                                                         RelayRefusal::network_failed, "network"},
                                             RefusalCase{"untrusted_certificate",
                                                         [](CloudRequest&, Settings& s, const FakeCloud&) {
                                                           s.trusted_ca_pem =
                                                               testing::TestCertificateAuthority().ca_pem();
                                                         },
                                                         RelayRefusal::network_failed, "network"},
                                             RefusalCase{"answer_too_slow",
                                                         [](CloudRequest& r, Settings&, const FakeCloud&) {
                                                           r.path = "/rest/v1/stores";
                                                         },
                                                         RelayRefusal::network_failed, "network", 1ms},
                                             RefusalCase{"body_too_slow", set_path("/rest/v1/slow"),
                                                         RelayRefusal::response_failed, "", 600ms},
                                             RefusalCase{"body_over_the_cap", set_path("/rest/v1/big"),
                                                         RelayRefusal::response_failed, "", relay_limits.timeout,
                                                         2048}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.label);
                         });

// ---- What the cloud receives for each kind of call. ----

TEST_F(CloudProxy, AGetCarriesTheKeyTheFixedContentTypeTheBearerAndTheQuery) {
  CloudRequest r = request("/rest/v1/stores?select=id,name&order=name.asc&email=eq.a%40b.com");
  r.headers = {{"Accept", "application/vnd.pgrst.object+json"}, {"x-client-info", "supabase-js/2"}};
  RelayResult result = relay(r);
  ASSERT_EQ(response_of(result).status, 200) << describe(result);
  RecordedRequest sent = *cloud.last_request();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/rest/v1/stores?select=id,name&order=name.asc&email=eq.a%40b.com");
  EXPECT_EQ(sent.header("apikey"), std::string(FakeCloud::default_publishable_key));
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.header("authorization"), std::string("Bearer ") + user_token);
  EXPECT_EQ(sent.header("accept"), "application/vnd.pgrst.object+json");
  EXPECT_EQ(sent.header("x-client-info"), "supabase-js/2");
  EXPECT_EQ(sent.body, "");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"cloud: path=/rest/v1/stores status=200 code="});
}

TEST_F(CloudProxy, OnlyTheAllowedCallerHeadersGoOutAndNeverReplaceOurs) {
  CloudRequest r = request("/rest/v1/stores", "POST");
  r.body = R"({"name":"Loja"})";
  r.headers = {{"PREFER", "return=representation"},
               {"Range", "bytes=0-1"},
               {"Range-Unit", "items"},
               {"Accept-Profile", "public"},
               {"Content-Profile", "public"},
               {"Authorization", "Bearer outro"},
               {"apikey", "sb_secret_roubado"},
               {"Content-Type", "text/plain"},
               {"X-Forwarded-For", "10.0.0.1"},
               {"Cookie", "a=b"},
               {"accept", std::string(1025, 'a')},
               {"x-client-info", std::string(1024, 'c')}};
  ASSERT_TRUE(std::holds_alternative<CloudResponse>(relay(r)));
  ASSERT_EQ(cloud.request_count(), 1u);
  RecordedRequest sent = *cloud.last_request();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, R"({"name":"Loja"})");
  EXPECT_EQ(sent.header("prefer"), "return=representation");
  EXPECT_EQ(sent.header("range"), "bytes=0-1");
  EXPECT_EQ(sent.header("range-unit"), "items");
  EXPECT_EQ(sent.header("accept-profile"), "public");
  EXPECT_EQ(sent.header("content-profile"), "public");
  EXPECT_EQ(sent.header("x-client-info"), std::string(1024, 'c'));
  EXPECT_EQ(sent.header_count("authorization"), 1u);
  EXPECT_EQ(sent.header("authorization"), std::string("Bearer ") + user_token);
  EXPECT_EQ(sent.header_count("apikey"), 1u);
  EXPECT_EQ(sent.header("apikey"), std::string(FakeCloud::default_publishable_key));
  EXPECT_EQ(sent.header_count("content-type"), 1u);
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_FALSE(sent.header("x-forwarded-for"));
  EXPECT_FALSE(sent.header("cookie"));
  EXPECT_NE(sent.header("accept"), std::string(1025, 'a'));  // dropped; the client's default is all that is left
}

TEST_F(CloudProxy, EachMethodIsSentAsItselfWithItsBody) {
  cloud.on_auth("token", [](const RecordedRequest& r) { return FakeReply::json({{"method", r.method}}); });
  for (const char* verb : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"}) {
    SCOPED_TRACE(verb);
    cloud.clear_requests();
    CloudRequest r = request("/auth/v1/token?grant_type=password", verb);
    if (std::string(verb) != "GET" && std::string(verb) != "HEAD") r.body = R"({"email":"caixa@loja.com.br"})";
    RelayResult result = relay(r);
    ASSERT_EQ(response_of(result).status, 200) << describe(result);
    RecordedRequest sent = *cloud.last_request();
    EXPECT_EQ(sent.method, verb);
    EXPECT_EQ(sent.target, "/auth/v1/token?grant_type=password");
    EXPECT_EQ(sent.body, r.body.value_or(""));
  }
  // The query holds e-mails and tokens: the log carries the path alone.
  for (const auto& line : log.lines()) EXPECT_EQ(line, "cloud: path=/auth/v1/token status=200 code=");
}

TEST_F(CloudProxy, TheBearerIsTheUserTokenOnlyNeverAVendorKey) {
  struct TokenCase {
    std::optional<std::string> token;
    std::optional<std::string> authorization;
  };
  for (const TokenCase& c :
       {TokenCase{std::nullopt, std::nullopt}, TokenCase{std::string(FakeCloud::default_publishable_key), std::nullopt},
        TokenCase{"sb_secret_abcdefghijklmnopqrstuvwxyz01234", std::nullopt}, TokenCase{"", "Bearer"},
        TokenCase{std::string(4000, 't'), "Bearer " + std::string(4000, 't')}}) {
    CloudRequest r = request();
    r.token = c.token;
    ASSERT_EQ(response_of(relay(r)).status, 200);
    RecordedRequest sent = *cloud.last_request();
    EXPECT_EQ(sent.header("authorization"), c.authorization) << c.token.value_or("<none>");
    EXPECT_EQ(sent.header("apikey"), std::string(FakeCloud::default_publishable_key));
  }
  // 8192 bytes pass the relay's limit (the fake itself answers 400 to so long a header line).
  CloudRequest longest = request();
  longest.token = std::string(8192, 't');
  EXPECT_TRUE(std::holds_alternative<CloudResponse>(relay(longest)));
}

TEST_F(CloudProxy, TheBuiltInBaseIsTheOnlyDestination) {
  FakeCloud elsewhere;
  elsewhere.on_rest("stores", [](const RecordedRequest&) { return FakeReply::json("elsewhere"); });
  // The page's base differs from the built-in one only by trailing slashes: accepted, and
  // the request goes to the built-in address.
  CloudRequest r = request();
  r.base_url = cloud.base_url() + "///";
  auto settings = cloud.settings();
  settings.base_url += "/";
  RelayResult result = relay_cloud_request(settings, r);
  EXPECT_EQ(response_of(result).body, "[]") << describe(result);
  EXPECT_EQ(elsewhere.request_count(), 0u);
  EXPECT_EQ(cloud.request_count(), 1u);
}

TEST_F(CloudProxy, LimitsAreInclusive) {
  cloud.on("*", "/rest/v1/", [](const RecordedRequest&) { return FakeReply::json("root"); });
  EXPECT_EQ(response_of(relay(request("/rest/v1/"))).body, "\"root\"");

  std::string long_path = "/rest/v1/stores?select=";
  long_path.append(8192 - long_path.size(), 'a');
  EXPECT_TRUE(std::holds_alternative<CloudResponse>(relay(request(long_path))));

  CloudRequest big = request("/rest/v1/stores", "POST");
  big.body = std::string(2'000'000, 'x');
  ASSERT_EQ(response_of(relay(big)).status, 200);
  EXPECT_EQ(cloud.last_request()->body.size(), 2'000'000u);

  // An encoded slash is refused in the path but is ordinary in the query.
  cloud.on_auth("authorize", [](const RecordedRequest&) { return FakeReply::json("ok"); });
  relay(request("/auth/v1/authorize?provider=google&redirect_to=https%3A%2F%2Fapp.vexul.com.br%2F"));
  EXPECT_EQ(cloud.last_request()->query, "provider=google&redirect_to=https%3A%2F%2Fapp.vexul.com.br%2F");
}

// ---- What comes back. ----

TEST_F(CloudProxy, ErrorStatusesAreAnswersAndTheLogKeepsOnlyASafeCode) {
  struct ErrorCase {
    FakeReply reply;
    const char* logged_code;
  };
  const ErrorCase cases[] = {
      {FakeReply::error(404, "PGRST202"), "PGRST202"},
      {FakeReply::error(409, "23505-x"), ""},
      {FakeReply::json({{"error_code", "invalid_credentials"}, {"msg", "Invalid login"}}, 400), "invalid_credentials"},
      {FakeReply::json({{"code", 400}, {"error_code", "weak_password"}}, 422), ""},
      {FakeReply::json({{"code", nullptr}, {"error_code", "weak_password"}}, 422), ""},
      {FakeReply::raw("<html>Bad gateway</html>", 502, "text/html"), ""},
      {FakeReply::json({{"code", "PGRST116"}}, 200), ""},
      // An error body nested past the readers' budget is relayed as it came, its code not read.
      {FakeReply::raw(
           "{\"error_code\":\"invalid_credentials\",\"extra\":" + std::string(json_text::nesting_budget, '[') +
               std::string(json_text::nesting_budget, ']') + "}",
           400),
       ""},
      {FakeReply::raw(
           "{\"error_code\":\"invalid_credentials\",\"extra\":" + std::string(json_text::nesting_budget - 2, '[') +
               std::string(json_text::nesting_budget - 2, ']') + "}",
           400),
       "invalid_credentials"},
  };
  for (const ErrorCase& c : cases) {
    cloud.on("*", "/rest/v1/rpc/vexul_store_markup_history_v1", [&](const RecordedRequest&) { return c.reply; });
    log.clear();
    CloudRequest r = request("/rest/v1/rpc/vexul_store_markup_history_v1", "POST");
    r.body = "{}";
    RelayResult result = relay(r);
    ASSERT_EQ(response_of(result).status, c.reply.status) << describe(result);
    EXPECT_EQ(response_of(result).body, c.reply.body);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"cloud: path=/rest/v1/rpc/vexul_store_markup_history_v1 status=" +
                                                    std::to_string(c.reply.status) + " code=" + c.logged_code});
  }
}

TEST_F(CloudProxy, TheAnswerKeepsOnlyTheTwoHeadersAndValidText) {
  cloud.on_rest("products", [](const RecordedRequest&) {
    return FakeReply::raw("[{\"name\":\"P\xC3\xA3o\"},\"\xFF\xC3(\"]")
        .with_header("Content-Range", "0-0/1")
        .with_header("X-Request-Id", "abc")
        .with_header("Set-Cookie", "a=b")
        .with_header("Location", "/elsewhere");
  });
  CloudResponse response = response_of(relay(request("/rest/v1/products")));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers,
            (std::map<std::string, std::string>{{"content-range", "0-0/1"}, {"content-type", "application/json"}}));
  EXPECT_EQ(response.body, "[{\"name\":\"P\xC3\xA3o\"},\"\xEF\xBF\xBD\xEF\xBF\xBD(\"]");

  cloud.on_rest("products", [](const RecordedRequest&) {
    return FakeReply::raw("", 200, "text/plain; charset=\xC3\xA9").with_header("Content-Range", "0-1\t/2");
  });
  response = response_of(relay(request("/rest/v1/products")));
  EXPECT_EQ(response.headers, (std::map<std::string, std::string>{{"content-range", "0-1\t/2"}}));
}

TEST_F(CloudProxy, ARedirectIsReturnedNotFollowed) {
  cloud.on_auth("verify", [](const RecordedRequest&) {
    return FakeReply::raw("", 303).with_header("Location", "https://example.com/");
  });
  RelayResult result = relay(request("/auth/v1/verify?token=abc&type=signup"));
  EXPECT_EQ(response_of(result).status, 303) << describe(result);
  EXPECT_EQ(cloud.request_count(), 1u);
}

TEST_F(CloudProxy, RelaysRunSideBySide) {
  cloud.on_rest("slow", [](const RecordedRequest&) { return FakeReply::json("slow").delayed(300ms); });
  std::vector<std::thread> threads;
  std::vector<int> statuses(6, 0);
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] { statuses[i] = response_of(relay(request("/rest/v1/slow"))).status; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(statuses, std::vector<int>(6, 200));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
}

// ---- Helpers. ----

TEST(ResponseErrorCode, ReadsCodeThenErrorCodeOnlyWhenCodeIsAbsent) {
  EXPECT_EQ(response_error_code({{"code", "PGRST202"}, {"error_code", "x"}}), "PGRST202");
  EXPECT_EQ(response_error_code({{"error_code", "otp_expired"}}), "otp_expired");
  EXPECT_EQ(response_error_code({{"code", 5}, {"error_code", "x"}}), std::nullopt);
  EXPECT_EQ(response_error_code({{"code", nullptr}, {"error_code", "x"}}), std::nullopt);
  EXPECT_EQ(response_error_code({{"error_code", 5}}), std::nullopt);
  EXPECT_EQ(response_error_code(json::array({"code"})), std::nullopt);
  EXPECT_EQ(response_error_code(json("code")), std::nullopt);
}

TEST(SanitizeErrorCode, KeepsShortWordCodesOnly) {
  EXPECT_EQ(sanitize_error_code(std::string()), std::string());
  EXPECT_EQ(sanitize_error_code(std::string(80, 'Z')), std::string(80, 'Z'));
  EXPECT_EQ(sanitize_error_code("invalid_grant_42"), "invalid_grant_42");
  for (const std::string& bad : {std::string(81, 'Z'), std::string("23505-x"), std::string("a b"), std::string("a\nb"),
                                 std::string("c\xC3\xB3"
                                             "digo")}) {
    EXPECT_EQ(sanitize_error_code(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(sanitize_error_code(std::nullopt), std::nullopt);
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Pão de queijo 🧀", "Pão de queijo 🧀"},
      {"\xFF", r},
      {"a\xC3", "a" + r},                   // cut short at the end
      {"\xE2\x82(", r + "("},               // valid prefix of three bytes, then another char
      {"\xE0\x80\x80", r + r + r},          // overlong: the second byte is outside its range
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r},                  // a cut four-byte sequence is one replacement
      {"\xC0\xAF", r + r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out) << in;
}

}  // namespace
}  // namespace vexul::cloud_proxy
