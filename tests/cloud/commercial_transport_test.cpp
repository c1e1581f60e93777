// The central service client against a loopback stand-in: what it refuses before anything leaves
// the terminal, the one request it sends, every way an answer is read or refused, and the one
// exchange at a time of the process.

#include "cloud/commercial_transport.h"

#include "fakes/fake_cloud.h"
#include "fakes/log_capture.h"
#include "support/failure.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vexul::commercial_transport_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeCloud;
using testing::FakeReply;
using testing::RecordedRequest;

constexpr const char* token = "eyJhbGciOiJIUzI1NiJ9.usuario.assinatura";

// Returns the message of a thrown Failure, or "" when the action completes, so an expected ""
// below means success. Other exception types pass through and fail the test.
std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

class CentralClientTest : public ::testing::Test {
 protected:
  FakeCloud central;
  testing::LogCapture log;
  // The answer of the moment. Tests replace it while the fake runs, and those lambdas often
  // capture locals by reference, so each must be replaced or out of use before its locals go.
  std::function<FakeReply(const RecordedRequest&)> reply = [](const RecordedRequest&) {
    return FakeReply::json({{"status", "accepted"}});
  };

  // Registered once; the handler reads `reply` at each request, so assigning a new one takes
  // effect without registering again.
  void SetUp() override {
    central.on("POST", std::string(commercial_transport::closing_path),
               [this](const RecordedRequest& request) { return reply(request); });
  }
  central_settings::CentralSettings settings() const {
    return {central.base_url(), central.ca_pem(), "VEXUL-CASH-CLOSING-V1"};
  }
  // Builds a new client for each call, so one outcome can't depend on the connection of the one
  // before. It reports only the failure message and drops the answer.
  std::string post(std::string_view body = R"({"action":"cash_closing"})", std::string_view bearer = token) {
    const auto client = commercial_transport::build_central_client(settings());
    return failure_of([&] { commercial_transport::post_cash_closing_command(client, bearer, body); });
  }
};

TEST_F(CentralClientTest, SendsOneRequestWithItsHeadersAndTheBodyUnchanged) {
  // The nested JSON text has to arrive byte for byte: the body is passed as a string and must not
  // be parsed and written again.
  const std::string body = R"({"action":"cash_closing","proof":{"payload_utf8":"{}","signature_hex":"00"}})";
  const auto client = commercial_transport::build_central_client(settings());
  EXPECT_EQ(client.base_address(), central.base_url() + "/");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(commercial_transport::post_cash_closing_command(client, token, body), (json{{"status", "accepted"}}));
  ASSERT_EQ(central.request_count(), 1u);
  const auto request = *central.last_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/public/windows/v1/enrollments");
  EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + token);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Accept"), "application/json");
  // Asking for identity goes with refusing compressed answers, tested further down.
  EXPECT_EQ(request.header("Accept-Encoding"), "identity");
  EXPECT_EQ(request.header("Cache-Control"), "no-store");
  EXPECT_EQ(request.body, body);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST_F(CentralClientTest, RefusedBeforeAnythingIsSent) {
  // U+00A0 as its two UTF-8 bytes: white space that a check limited to ASCII would let through.
  const std::string nbsp = "\xC2\xA0";
  const struct {
    const char* name;
    std::string token;
    // Size of the whole body with its quotes; at least 2, since the body is built by subtracting
    // them.
    std::size_t body_bytes;
    bool sent;
  } cases[] = {
      {"token of 8,192 bytes", std::string(8192, 't'), 100, true},
      {"body of 20,000 bytes", token, 20'000, true},
      {"empty token", "", 100, false},
      {"token of 8,193 bytes", std::string(8193, 't'), 100, false},
      {"token with a space", "abc def", 100, false},
      {"token with a tab", "abc\tdef", 100, false},
      {"token with U+00A0", "abc" + nbsp + "def", 100, false},
      {"body of 20,001 bytes", token, 20'001, false},
  };
  for (const auto& c : cases) {
    // Without this the count would include requests from earlier cases.
    central.clear_requests();
    // A JSON string of exactly body_bytes bytes: for 20,001 that is 19,999 letters and two quotes.
    const std::string body = "\"" + std::string(c.body_bytes - 2, 'x') + "\"";
    const std::string outcome = post(body, c.token);
    if (c.sent) {
      // The loopback server's own header limit (8 KiB) answers the longest bearer with an error
      // page: what matters is that the request left.
      EXPECT_NE(outcome, "Conferência de caixa inválida") << c.name;
    } else {
      // Bad tokens and oversized bodies share one message, so the request count is what proves
      // that nothing left.
      EXPECT_EQ(outcome, "Conferência de caixa inválida") << c.name;
      EXPECT_EQ(central.request_count(), 0u) << c.name;
    }
  }
  // Blanks alone are not JSON and still go out: the client measures the body and does not parse
  // it. The size below shows that it does not trim it either.
  EXPECT_EQ(post(std::string(20'000, ' '), token), "");
  EXPECT_EQ(central.last_request()->body.size(), 20'000u);
}

TEST_F(CentralClientTest, HowAnswersAreRead) {
  // For answers with an acceptable head that are neither a 200 nor a refusal with a known code.
  const std::string generic = "Fechamento não confirmado. Consulte a conferência; seus dados foram preservados";
  // For a wrong media type or encoding. This is judged before the status: the 502 HTML page ends
  // here and not in the generic message.
  const std::string bad_head = "Resposta de conferência inválida; caixa preservado";
  // Matching is exact: capitals in the media type or a blank before the semicolon are refused, and
  // a known code counts only in its own spelling, cash_permission_denied in small letters but
  // CASH_CLOSING_UNAVAILABLE in capitals. Only status 200 is a success, so a 201 with valid JSON
  // is still unconfirmed. A code that is a number, or a refusal that is an array, must fall to the
  // generic message without a type error.
  const struct {
    const char* name;
    FakeReply reply;
    std::string expected;
  } cases[] = {
      {"charset after the media type", FakeReply::raw("{}", 200, "application/json; charset=utf-8"), ""},
      {"identity encoding", FakeReply::json(json::object()).with_header("Content-Encoding", "identity"), ""},
      {"media type in capitals", FakeReply::raw("{}", 200, "APPLICATION/JSON"), bad_head},
      {"a blank before the parameter", FakeReply::raw("{}", 200, "application/json ; charset=utf-8"), bad_head},
      {"no content type", FakeReply::raw("{}", 200, ""), bad_head},
      {"a compressed answer", FakeReply::json(json::object()).with_header("Content-Encoding", "gzip"), bad_head},
      {"an HTML error page", FakeReply::raw("<html>erro</html>", 502, "text/html"), bad_head},
      {"200 that is not JSON", FakeReply::raw("{x", 200), "Resposta de conferência inválida"},
      {"201 with JSON", FakeReply::json(json::object(), 201), generic},
      {"403 permission", FakeReply::json({{"code", "cash_permission_denied"}}, 403),
       "Seu usuário não tem permissão para fechar o caixa"},
      {"the same code in capitals", FakeReply::json({{"code", "CASH_PERMISSION_DENIED"}}, 403), generic},
      {"request changed", FakeReply::json({{"code", "cash_request_changed"}}, 409),
       "A conferência mudou. Consulte a situação atual antes de continuar"},
      {"not yet available", FakeReply::json({{"code", "CASH_CLOSING_UNAVAILABLE"}}, 503),
       "O fechamento coordenado ainda não foi disponibilizado na Central. O caixa permanece aberto"},
      {"terminal not authorized", FakeReply::json({{"code", "cash_terminal_not_authorized"}}, 403),
       "Este computador precisa ter sua autorização conferida"},
      {"a code that is not text", FakeReply::json({{"code", 403}}, 403), generic},
      {"a refusal that is an array", FakeReply::json(json::array(), 400), generic},
      {"a dropped body", FakeReply::dropped(), "Resposta de fechamento interrompida; consulte a mesma conferência"},
  };
  for (const auto& c : cases) {
    // Holds the case by reference, which is fine because post() returns before the loop moves on.
    reply = [&](const RecordedRequest&) { return c.reply; };
    EXPECT_EQ(post(), c.expected) << c.name;
  }
}

TEST_F(CentralClientTest, ARedirectIsNotFollowed) {
  bool followed = false;
  central.on("POST", "/elsewhere", [&](const RecordedRequest&) {
    followed = true;
    // An accepting answer, so following the redirect would also turn the outcome into "".
    return FakeReply::json({{"status", "accepted"}});
  });
  reply = [&](const RecordedRequest&) {
    // The body is JSON, so the head passes and it is the 302 status that gets refused.
    return FakeReply::json(json::object(), 302).with_header("Location", central.base_url() + "/elsewhere");
  };
  EXPECT_EQ(post(), "Fechamento não confirmado. Consulte a conferência; seus dados foram preservados");
  EXPECT_FALSE(followed);
}

TEST_F(CentralClientTest, AnswerBodiesUpTo256KiB) {
  // The quotes count towards the size, hence the subtraction.
  const auto answer_of = [](std::size_t bytes) {
    return "\"" + std::string(bytes - 2, 'a') + "\"";  // a JSON text of exactly `bytes` bytes
  };
  // 256 × 1024 = 262,144 bytes is the largest body accepted; one byte more is refused below with
  // its own message.
  reply = [&](const RecordedRequest&) { return FakeReply::raw(answer_of(262'144)); };
  EXPECT_EQ(post(), "");
  reply = [&](const RecordedRequest&) { return FakeReply::raw(answer_of(262'145)); };
  EXPECT_EQ(post(), "Resposta de conferência extensa");
  // Far past the limit the outcome must be the same message, not an interrupted answer.
  reply = [&](const RecordedRequest&) { return FakeReply::raw(answer_of(2'000'000)); };
  EXPECT_EQ(post(), "Resposta de conferência extensa");
}

TEST_F(CentralClientTest, AProxyInTheEnvironmentIsIgnored) {
  const char* saved = std::getenv("https_proxy");
  // Copied because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  const std::string kept = saved ? saved : "";
  ::setenv("https_proxy", "http://127.0.0.1:9", 1);  // nothing listens there
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  // The outcome is stored and the environment put back before anything is checked.
  const std::string outcome = post();
  if (saved) ::setenv("https_proxy", kept.c_str(), 1);
  else ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  EXPECT_EQ(outcome, "");
  EXPECT_EQ(central.request_count(), 1u);
}

TEST_F(CentralClientTest, AddressesAndConnections) {
  // An origin is https, host and port only. Plain http, a path, even a lone trailing slash, a
  // query and a bare word are each refused while the client is built, before any connection.
  for (const std::string& bad :
       {std::string("http://127.0.0.1:1"), std::string("https://127.0.0.1:1/api"), std::string("https://127.0.0.1:1/"),
        std::string("https://127.0.0.1:1?x=1"), std::string("central")}) {
    EXPECT_EQ(failure_of([&] {
                commercial_transport::build_central_client({bad, std::nullopt, ""});
              }),
              "Origin Produção inválido")
        << bad;
  }
  const auto nobody = commercial_transport::build_central_client({"https://127.0.0.1:1", central.ca_pem(), ""});
  // The message leaves the result open and sends the user to look it up, since the client can't
  // tell what the service did.
  EXPECT_EQ(failure_of([&] { commercial_transport::post_cash_closing_command(nobody, token, "{}"); }),
            "Não foi possível confirmar o fechamento. Consulte o estado da mesma conferência; os dados foram "
            "preservados");
  // A certificate the client does not trust is refused like a connection that never came.
  const auto untrusted = commercial_transport::build_central_client({central.base_url(), FakeCloud().ca_pem(), ""});
  // The authority comes from another fake, created just for its certificate, so the running server
  // fails verification.
  EXPECT_EQ(failure_of([&] { commercial_transport::post_cash_closing_command(untrusted, token, "{}"); }),
            "Não foi possível confirmar o fechamento. Consulte o estado da mesma conferência; os dados foram "
            "preservados");
}

TEST(CentralTransportLock, WaitsTwentySecondsInTwentyMillisecondSteps) {
  commercial_transport::TransportLock lock;
  auto now = std::chrono::steady_clock::time_point{};
  int sleeps = 0;
  // Clock and sleep are both replaced: each pause moves `now` forward, so the wait of twenty
  // seconds passes without real time.
  const commercial_transport::TransportWait wait{[&] { return now; },
                                                 [&](std::chrono::milliseconds pause) {
                                                   EXPECT_EQ(pause, 20ms);
                                                   ++sleeps;
                                                   now += pause;
                                                 }};
  {
    // Holds the lock until the end of the block, so the attempts inside it find it taken.
    auto first = commercial_transport::acquire_central_transport(wait, lock);
    EXPECT_EQ(failure_of([&] { commercial_transport::acquire_central_transport(wait, lock); }),
              "A Central está ocupada. Aguarde e consulte novamente; cache preservado");
    // 1000 pauses of 20 ms make the full 20 s before giving up.
    EXPECT_EQ(sleeps, 1000);
    // The busy lock sends nothing.
    FakeCloud central;
    const auto client = commercial_transport::build_central_client({central.base_url(), central.ca_pem(), ""});
    EXPECT_EQ(failure_of([&] { commercial_transport::post_cash_closing_command(client, token, "{}", wait, lock); }),
              "A Central está ocupada. Aguarde e consulte novamente; cache preservado");
    // The lock is taken before the request is made, so a call that gives up waiting leaves nothing
    // to confirm.
    EXPECT_EQ(central.request_count(), 0u);
  }
  // Freed, it is taken at once.
  sleeps = 0;
  { auto again = commercial_transport::acquire_central_transport(wait, lock); }
  // The first try succeeds with no pause at all.
  EXPECT_EQ(sleeps, 0);
  // The lock is free at this point, yet once poisoned it is refused with a message of its own, not
  // reported as busy.
  lock.poison();
  EXPECT_EQ(failure_of([&] { commercial_transport::acquire_central_transport(wait, lock); }),
            "Transporte Central indisponível; cache preservado");
}

}  // namespace
}  // namespace vexul::commercial_transport_test
