// The auth service facing a network: limits per client address and per account on sign-in,
// sign-up and recovery, the password checks outside any database lease, the refresh token's reuse
// interval, sign-up turned off, the confirmation's default, and the tokens' times and issuer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "server_fixture.h"
#include "vexul_cloud/auth.h"
#include "vexul_cloud/auth_limits.h"
#include "vexul_cloud/crypto.h"
#include "vexul_cloud/http_server.h"

namespace vexul::cloud_server::testing {
namespace {

namespace fs = std::filesystem;

const json rate_limited = {
    {"code", 429}, {"error_code", "over_request_rate_limit"}, {"msg", "Request rate limit reached"}};

Reply password_grant(Front& front, const std::string& email, const std::string& password) {
  return front.request("POST", "/auth/v1/token?grant_type=password",
                       json{{"email", email}, {"password", password}}.dump());
}

Reply refresh_with(Front& front, const std::string& token) {
  return front.request("POST", "/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", token}}.dump());
}

// The routes as a connection from `address` reaches them (the front fills the address in).
Answer from_address(Front& front, const std::string& address, const std::string& path, const json& body) {
  Request request;
  request.method = "POST";
  const auto query = path.find('?');
  request.path = path.substr(0, query);
  if (query != std::string::npos) {
    const std::string pair = path.substr(query + 1);
    request.query.emplace(pair.substr(0, pair.find('=')), pair.substr(pair.find('=') + 1));
  }
  request.body = body.dump();
  const std::string key = front.key();
  request.header = [key](const std::string& name) -> std::optional<std::string> {
    if (name == "apikey") return key;
    return std::nullopt;
  };
  request.client_address = address;
  return route_request(front.state(), request);
}

json claims_in(const std::string& token) {
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  return json::parse(from_base64url(token.substr(first + 1, second - first - 1)).value());
}

TEST(AuthLimitsTest, ACounterHoldsItsWindowAndAFloodOfNewKeysDoesNotPushItOut) {
  RateLimits limits;
  const std::int64_t t0 = 1'800'000'000;
  EXPECT_TRUE(limits.take("alvo", 2, 300, t0).allowed);
  EXPECT_TRUE(limits.take("alvo", 2, 300, t0 + 1).allowed);
  const auto refused = limits.take("alvo", 2, 300, t0 + 100);
  EXPECT_FALSE(refused.allowed);
  EXPECT_EQ(refused.retry_after, 200);
  // Someone trying a hundred thousand other addresses or e-mails meanwhile.
  for (int i = 0; i < 100000; ++i) limits.take("outra-" + std::to_string(i), 5, 300, t0 + 100);
  EXPECT_FALSE(limits.take("alvo", 2, 300, t0 + 299).allowed);
  EXPECT_TRUE(limits.take("alvo", 2, 300, t0 + 300).allowed);
  // What is given back is taken again; no limit takes nothing.
  limits.give_back("alvo", t0 + 300);
  EXPECT_TRUE(limits.take("alvo", 2, 300, t0 + 301).allowed);
  EXPECT_TRUE(limits.take("alvo", 2, 300, t0 + 301).allowed);
  EXPECT_FALSE(limits.take("alvo", 2, 300, t0 + 301).allowed);
  EXPECT_TRUE(limits.take("alvo", 0, 300, t0 + 301).allowed);
}

TEST(AuthLimitsTest, AGuessedAccountIsRefusedWhileAnotherStillSignsIn) {
  Front front;
  front.add_user("alvo@loja.test", "senha-certa-123");
  front.add_user("caixa@loja.test", "senha-do-caixa-1");
  int first_refusal = 0;
  for (int guess = 1; guess <= 50 && first_refusal == 0; ++guess) {
    const auto reply = password_grant(front, "alvo@loja.test", "chute-" + std::to_string(guess));
    if (reply.status == 429) {
      first_refusal = guess;
      EXPECT_EQ(reply.json_body(), rate_limited);
      EXPECT_GT(std::stoi(reply.header("Retry-After")), 0);
    } else {
      EXPECT_EQ(reply.json_body()["error_code"], "invalid_credentials");
    }
  }
  EXPECT_EQ(first_refusal, front.settings().sign_in_failures_per_account + 1);
  // The right password waits too: checking it would be one more guess.
  EXPECT_EQ(password_grant(front, "alvo@loja.test", "senha-certa-123").status, 429);
  // Another account signs in, from the same address as the guesser: its limit counts failures.
  EXPECT_EQ(password_grant(front, "caixa@loja.test", "senha-do-caixa-1").status, 200);
  front.advance(front.settings().auth_limit_window_seconds);
  EXPECT_EQ(password_grant(front, "alvo@loja.test", "senha-certa-123").status, 200);
}

TEST(AuthLimitsTest, AnAddressGuessingManyAccountsIsRefusedAndOthersAreNot) {
  Front front([](Settings& s) { s.sign_in_failures_per_address = 5; });
  front.add_user("dono@loja.test", "senha-certa-123");
  // Through the front, from this test's address (the loopback).
  for (int i = 0; i < 5; ++i) {
    const auto reply = password_grant(front, "conta" + std::to_string(i) + "@loja.test", "chute-qualquer");
    EXPECT_EQ(reply.status, 400) << reply.body;
  }
  const auto refused = password_grant(front, "dono@loja.test", "senha-certa-123");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.json_body(), rate_limited);
  // The front counted them under the peer's address; another address signs in.
  const json right = {{"email", "dono@loja.test"}, {"password", "senha-certa-123"}};
  EXPECT_EQ(from_address(front, "127.0.0.1", "/auth/v1/token?grant_type=password", right).status, 429);
  EXPECT_EQ(from_address(front, "198.51.100.2", "/auth/v1/token?grant_type=password", right).status, 200);
  front.advance(front.settings().auth_limit_window_seconds);
  EXPECT_EQ(password_grant(front, "dono@loja.test", "senha-certa-123").status, 200);
}

TEST(AuthLimitsTest, SignUpsAndRecoveriesAreLimitedPerAddressAndPerAccount) {
  Front front([](Settings& s) {
    s.sign_ups_per_address = 2;
    s.sign_ups_per_account = 2;
    s.recoveries_per_address = 4;
    s.recoveries_per_account = 2;
  });
  const auto sign_up = [&](const std::string& address, const std::string& email) {
    return from_address(front, address, "/auth/v1/signup", {{"email", email}, {"password", "senha-boa-123"}}).status;
  };
  EXPECT_EQ(sign_up("203.0.113.7", "um@loja.test"), 200);
  EXPECT_EQ(sign_up("203.0.113.7", "um@loja.test"), 422);    // already registered
  EXPECT_EQ(sign_up("198.51.100.2", "UM@loja.test"), 429);   // the account's third, from elsewhere
  EXPECT_EQ(sign_up("203.0.113.7", "dois@loja.test"), 429);  // the address's third
  EXPECT_EQ(sign_up("198.51.100.2", "dois@loja.test"), 200);

  const auto recover = [&](const std::string& address, const std::string& email) {
    return from_address(front, address, "/auth/v1/recover", {{"email", email}}).status;
  };
  EXPECT_EQ(recover("203.0.113.9", "um@loja.test"), 200);
  front.advance(61);  // past the one-mail-a-minute of an account
  EXPECT_EQ(recover("203.0.113.9", "um@loja.test"), 200);
  front.advance(61);
  EXPECT_EQ(recover("198.51.100.3", "um@loja.test"), 429);
  EXPECT_EQ(recover("203.0.113.9", "ninguem@loja.test"), 200);
  EXPECT_EQ(recover("203.0.113.9", "outro@loja.test"), 200);
  EXPECT_EQ(recover("203.0.113.9", "mais-um@loja.test"), 429);
}

TEST(AuthLimitsTest, SignUpTurnedOffIsRefusedInTheAuthServicesForm) {
  Front front([](Settings& s) { s.allow_signup = false; });
  front.add_user("dona@loja.test", "senha-certa-123");
  const auto reply =
      front.request("POST", "/auth/v1/signup", json{{"email", "nova@loja.test"}, {"password", "senha-boa-123"}}.dump());
  EXPECT_EQ(reply.status, 422);
  EXPECT_EQ(reply.json_body(),
            (json{{"code", 422}, {"error_code", "signup_disabled"}, {"msg", "Signups not allowed for this instance"}}));
  EXPECT_EQ(front.db().exec("select count(*) from auth.users").text(0, 0), "1");
  EXPECT_EQ(password_grant(front, "dona@loja.test", "senha-certa-123").status, 200);
}

TEST(AuthLimitsTest, SignUpsWaitForTheirMailWhereverTheServerListensBeyondTheLoopback) {
  const fs::path dir = temporary_folder("vexul-settings");
  struct Case {
    const char* members;
    bool auto_confirm;
  };
  for (const Case& c :
       {Case{R"("listen_address": "127.0.0.1")", true}, Case{R"("listen_address": "::1")", true},
        Case{R"("listen_address": "0.0.0.0")", false}, Case{R"("listen_address": "192.168.0.10")", false},
        Case{R"("listen_address": "0.0.0.0", "auto_confirm": true)", true},
        Case{R"("listen_address": "127.0.0.1", "auto_confirm": false)", false}}) {
    SCOPED_TRACE(c.members);
    std::ofstream(dir / "cloud.json") << R"({"database": "dbname=x", )" << c.members << "}";
    const Settings s = load_settings(dir / "cloud.json");
    EXPECT_EQ(s.auto_confirm, c.auto_confirm);
    EXPECT_TRUE(s.allow_signup);
    EXPECT_EQ(s.refresh_token_reuse_seconds, 10);
  }
  std::ofstream(dir / "cloud.json") << R"({"database": "dbname=x", "sign_ups_per_address": -1})";
  EXPECT_THROW(load_settings(dir / "cloud.json"), std::runtime_error);
  fs::remove_all(dir);
}

TEST(AuthLimitsTest, ARefreshReusedWithinTheIntervalAnswersTheCurrentTokensAndLaterEndsTheSession) {
  Front front;
  front.add_user("rita@loja.test", "senha-certa-123");
  const json first = front.sign_in("rita@loja.test", "senha-certa-123");
  const std::string session_id = claims_in(first["access_token"])["session_id"];
  auto renewed = refresh_with(front, first["refresh_token"]);
  ASSERT_EQ(renewed.status, 200) << renewed.body;
  const std::string second = renewed.json_body()["refresh_token"];
  // Its answer was lost on the shop's Wi-Fi: the retry, two seconds on, gets the same token.
  front.advance(2);
  auto retried = refresh_with(front, first["refresh_token"]);
  ASSERT_EQ(retried.status, 200) << retried.body;
  EXPECT_EQ(retried.json_body()["refresh_token"], second);
  EXPECT_EQ(claims_in(retried.json_body()["access_token"])["session_id"], session_id);
  EXPECT_EQ(front.call("GET", "/auth/v1/user", retried.json_body()["access_token"]).status, 200);
  // The chain moves on; the first token, still within its interval, follows it to its end.
  auto third = refresh_with(front, second);
  ASSERT_EQ(third.status, 200) << third.body;
  front.advance(5);
  EXPECT_EQ(refresh_with(front, first["refresh_token"]).json_body()["refresh_token"],
            third.json_body()["refresh_token"]);
  EXPECT_EQ(front.db().exec("select count(*) from auth.refresh_tokens").text(0, 0), "3");
  // Past its interval, the second token offered again ends the whole session.
  front.advance(front.settings().refresh_token_reuse_seconds);
  auto reused = refresh_with(front, second);
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(reused.json_body()["error_code"], "refresh_token_already_used");
  EXPECT_EQ(refresh_with(front, third.json_body()["refresh_token"]).json_body()["error_code"],
            "refresh_token_not_found");
  EXPECT_EQ(front.call("GET", "/auth/v1/user", third.json_body()["access_token"]).json_body()["error_code"],
            "session_not_found");
  // Nothing of a refresh token is kept in the clear, its sealed child neither.
  auto kept = front.db().exec("select count(*) from auth.refresh_tokens where child_sealed like '%' || $1 || '%'",
                              {third.json_body()["refresh_token"].get<std::string>()});
  EXPECT_EQ(kept.text(0, 0), "0");
}

TEST(AuthLimitsTest, TwoRefreshesAtOnceBothKeepTheSessionWithOneNewToken) {
  Front front;
  front.add_user("duda@loja.test", "senha-certa-123");
  const std::string token = front.sign_in("duda@loja.test", "senha-certa-123")["refresh_token"];
  std::vector<Reply> replies(2);
  {
    std::vector<std::jthread> both;
    for (int i = 0; i < 2; ++i) both.emplace_back([&, i] { replies[i] = refresh_with(front, token); });
  }
  ASSERT_EQ(replies[0].status, 200) << replies[0].body;
  ASSERT_EQ(replies[1].status, 200) << replies[1].body;
  EXPECT_EQ(replies[0].json_body()["refresh_token"], replies[1].json_body()["refresh_token"]);
  EXPECT_EQ(front.db().exec("select count(*) from auth.refresh_tokens where parent_hash is not null").text(0, 0), "1");
  EXPECT_EQ(refresh_with(front, replies[0].json_body()["refresh_token"]).status, 200);
}

TEST(AuthLimitsTest, TokensAheadOfTheClockOrOfAnotherIssuerAreRefused) {
  Front front;
  front.add_user("lia@loja.test", "senha-certa-123");
  const std::string good = front.token_of("lia@loja.test", "senha-certa-123");
  const json claims = claims_in(good);
  const auto with = [&](const char* name, const json& value) {
    json changed = claims;
    if (value.is_null()) {
      changed.erase(name);
    } else {
      changed[name] = value;
    }
    return sign_jwt(changed, front.state().jwt_secret);
  };
  const std::int64_t now = front.now();
  struct Case {
    const char* what;
    std::string token;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"as issued", good, true},
      {"iat within the leeway", with("iat", now + 20), true},
      {"nbf within the leeway", with("nbf", now + 20), true},
      {"iat in the future", with("iat", now + 120), false},
      {"nbf in the future", with("nbf", now + 120), false},
      {"nbf not a number", with("nbf", "agora"), false},
      {"another issuer", with("iss", "https://outro.test/auth/v1"), false},
      {"no issuer", with("iss", nullptr), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto user = front.call("GET", "/auth/v1/user", c.token);
    EXPECT_EQ(user.status, c.taken ? 200 : 403) << user.body;
    auto rest = front.call("GET", "/rest/v1/user_roles?select=role", c.token);
    EXPECT_EQ(rest.status, c.taken ? 200 : 401) << rest.body;
    if (!c.taken) {
      EXPECT_EQ(rest.json_body()["code"], "PGRST301");
    }
  }
}

// A load check, bounded: 16 clients guessing one account's password without pause (the limits
// off, so every guess costs a real Argon2 check) while a signed-in terminal makes its trivial
// calls; the checks hold no database connection and take at most the cores, so the terminal's
// calls stay fast.
TEST(AuthLimitsTest, GuessersSlowOnlyThemselves) {
  Front front([](Settings& s) {
    s.threads = 40;
    // A four-core server: fewer connections and password slots than guessers.
    s.database_connections = 4;
    s.password_checks_at_once = 4;
    s.sign_in_failures_per_address = 0;
    s.sign_in_failures_per_account = 0;
  });
  // The account's hash at the production cost: each guess is a real check.
  front.db().transaction([&](Connection& c) {
    create_confirmed_user(c, "alvo@loja.test", hash_password("senha-certa-123", 19456, 2), json::object());
  });
  front.add_user("caixa@loja.test", "senha-do-caixa-1");
  const std::string token = front.token_of("caixa@loja.test", "senha-do-caixa-1");
  const auto client = [&] {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", front.port());
    c->set_ca_cert_path(front.settings().ca_certificate.c_str());
    c->enable_server_certificate_verification(true);
    c->set_keep_alive(true);
    c->set_read_timeout(30, 0);
    return c;
  };
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable answered;
  int guesses = 0;
  std::vector<std::jthread> guessers;
  for (int g = 0; g < 16; ++g) {
    guessers.emplace_back([&, g] {
      auto c = client();
      const httplib::Headers headers = {{"apikey", front.key()}};
      const std::string body = json{{"email", "alvo@loja.test"}, {"password", "chute-" + std::to_string(g)}}.dump();
      while (!stop) {
        auto r = c->Post("/auth/v1/token?grant_type=password", headers, body, "application/json");
        if (!r || r->status != 400) continue;
        std::lock_guard lock(mutex);
        ++guesses;
        answered.notify_all();
      }
    });
  }
  auto terminal = client();
  const httplib::Headers headers = {{"apikey", front.key()}, {"Authorization", "Bearer " + token}};
  ASSERT_EQ(terminal->Get("/rest/v1/user_roles?select=role", headers)->status, 200);
  int before = 0;
  {
    // Every guesser at work before the terminal's calls are timed.
    std::unique_lock lock(mutex);
    answered.wait_for(lock, std::chrono::seconds(30), [&] { return guesses >= 32; });
    before = guesses;
  }
  ASSERT_GE(before, 32) << "the guessers never got going";
  // At least 40 calls, and on until the guessers have answered 16 more guesses meanwhile (a busy
  // machine checks slowly), at most 400.
  std::vector<double> ms;
  int guessed = 0;
  while ((ms.size() < 40 || guessed < 16) && ms.size() < 400) {
    const auto started = std::chrono::steady_clock::now();
    auto r = terminal->Get("/rest/v1/user_roles?select=role", headers);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    ASSERT_TRUE(r && r->status == 200);
    std::lock_guard lock(mutex);
    guessed = guesses - before;
  }
  stop = true;
  guessers.clear();
  EXPECT_GE(guessed, 16) << "the guessers must have been at work while the terminal called";
  std::sort(ms.begin(), ms.end());
  const double p95 = ms[(ms.size() * 95 + 99) / 100 - 1];
  EXPECT_LT(p95, 50.0) << "p95 of " << ms.size() << " calls, " << guessed << " guesses meanwhile";
}

}  // namespace
}  // namespace vexul::cloud_server::testing
