// The auth API: sign-in, the refresh token's rotation and reuse, the tokens' life, sign-up,
// sign-out, recovery and the publishable key.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "server_fixture.h"
#include "vexul_cloud/crypto.h"

namespace vexul::cloud_server::testing {
namespace {

// Cuts out the part between the two dots and decodes it without checking the signature, so it
// serves for reading tokens, not for judging them. In "aaa.bbb.ccc" the dots are at 3 and 7, and
// substr(4, 3) gives "bbb". A part that is not base64url makes value() throw, which fails the
// test.
json claims_of(const std::string& token) {
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  return json::parse(from_base64url(token.substr(first + 1, second - first - 1)).value());
}

// Hands back the whole reply whatever its status, since most callers here are after a refusal and
// its error code.
Reply refresh(Front& front, const std::string& token) {
  return front.request("POST", "/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", token}}.dump());
}

TEST(AuthTest, PasswordSignInAnswersASessionOnlyForTheRightPassword) {
  Front front;
  const auto id = front.add_user("ana@loja.test", "senha-certa-123");
  struct Case {
    const char* email;
    const char* password;
  };
  // A wrong password, an unknown address and an empty password must give the very same body. Any
  // difference would tell a stranger which addresses have an account.
  for (const Case& c : {Case{"ana@loja.test", "senha-errada"}, Case{"ninguem@loja.test", "senha-certa-123"},
                        Case{"ana@loja.test", ""}}) {
    SCOPED_TRACE(std::string(c.email) + " / " + c.password);
    auto reply = front.request("POST", "/auth/v1/token?grant_type=password",
                               json{{"email", c.email}, {"password", c.password}}.dump());
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json_body(),
              (json{{"code", 400}, {"error_code", "invalid_credentials"}, {"msg", "Invalid login credentials"}}));
  }
  // The e-mail is matched without regard to case or surrounding blanks.
  const json session = front.sign_in(" ANA@loja.test ", "senha-certa-123");
  EXPECT_EQ(session["token_type"], "bearer");
  EXPECT_EQ(session["expires_in"], 3600);
  // The expiry can be compared exactly because the server reads the same clock that front.now()
  // reports and front.advance() moves.
  EXPECT_EQ(session["expires_at"], front.now() + 3600);
  EXPECT_EQ(session["user"]["id"], id);
  EXPECT_EQ(session["user"]["aud"], "authenticated");
  EXPECT_EQ(session["user"]["email"], "ana@loja.test");
  EXPECT_TRUE(session["user"]["email_confirmed_at"].is_string());
  EXPECT_GE(session["refresh_token"].get<std::string>().size(), 40u);
  const json claims = claims_of(session["access_token"]);
  EXPECT_EQ(claims["sub"], id);
  EXPECT_EQ(claims["role"], "authenticated");
  EXPECT_EQ(claims["aud"], "authenticated");
  EXPECT_EQ(claims["exp"], front.now() + 3600);
  EXPECT_EQ(claims["email"], "ana@loja.test");
  EXPECT_TRUE(claims["session_id"].is_string());
  // No refresh token is kept in the clear.
  auto kept = front.db().exec("select count(*) from auth.refresh_tokens where token_hash = $1",
                              {session["refresh_token"].get<std::string>()});
  EXPECT_EQ(kept.text(0, 0), "0");
}

TEST(AuthTest, ABannedOrUnconfirmedAccountGetsNoSession) {
  Front front;
  const auto id = front.add_user("bia@loja.test", "senha-certa-123");
  // add_user makes a confirmed account, so the confirmation has to be taken away by hand.
  front.db().exec("update auth.users set email_confirmed_at = null where id = $1::uuid", {id});
  auto reply = front.request("POST", "/auth/v1/token?grant_type=password",
                             json{{"email", "bia@loja.test"}, {"password", "senha-certa-123"}}.dump());
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.json_body()["error_code"], "email_not_confirmed");
  // The confirmation is restored in the same update, which leaves the ban as the only reason to
  // refuse. No where clause is needed, as the database holds this one account.
  front.db().exec("update auth.users set email_confirmed_at = now(), banned_until = now() + interval '1 day'");
  reply = front.request("POST", "/auth/v1/token?grant_type=password",
                        json{{"email", "bia@loja.test"}, {"password", "senha-certa-123"}}.dump());
  EXPECT_EQ(reply.json_body()["error_code"], "user_banned");
}

TEST(AuthTest, ARefreshTokenIsUsedOnceAndItsReuseEndsTheSession) {
  // Without a reuse interval (its own test is in auth_limits_test.cpp).
  Front front([](Settings& s) { s.refresh_token_reuse_seconds = 0; });
  front.add_user("caio@loja.test", "senha-certa-123");
  const json first = front.sign_in("caio@loja.test", "senha-certa-123");
  // Moves the clock so that a renewed expiry differs from the old one: the first session ends at t
  // + 3600, the renewed one at t + 3700.
  front.advance(100);
  auto renewed = refresh(front, first["refresh_token"]);
  ASSERT_EQ(renewed.status, 200) << renewed.body;
  const json second = renewed.json_body();
  EXPECT_NE(second["refresh_token"], first["refresh_token"]);
  EXPECT_EQ(second["expires_at"], front.now() + 3600);
  // Renewal keeps the session id. That is what lets the reuse of an old token below end the newer
  // tokens too.
  EXPECT_EQ(claims_of(second["access_token"])["session_id"], claims_of(first["access_token"])["session_id"]);
  // The new access token works; the used refresh token offered again ends the session.
  EXPECT_EQ(front.call("GET", "/auth/v1/user", second["access_token"]).status, 200);
  auto reused = refresh(front, first["refresh_token"]);
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(reused.json_body()["error_code"], "refresh_token_already_used");
  // This token was never used itself. It is unknown now because its session has ended.
  auto after = refresh(front, second["refresh_token"]);
  EXPECT_EQ(after.json_body()["error_code"], "refresh_token_not_found");
  // The access token is still correctly signed and within its hour, so the refusal shows that the
  // session is looked up on each such request and not taken from the token.
  auto user = front.call("GET", "/auth/v1/user", second["access_token"]);
  EXPECT_EQ(user.status, 403);
  EXPECT_EQ(user.json_body()["error_code"], "session_not_found");
  EXPECT_EQ(refresh(front, "not-a-token").json_body()["error_code"], "refresh_token_not_found");
}

TEST(AuthTest, TwoRefreshesOfOneTokenAtOnceRenewItOnce) {
  Front front([](Settings& s) { s.refresh_token_reuse_seconds = 0; });
  front.add_user("duda@loja.test", "senha-certa-123");
  const std::string token = front.sign_in("duda@loja.test", "senha-certa-123")["refresh_token"];
  std::vector<int> statuses(2);
  {
    // Each thread writes its own element, so no lock is needed. The closing brace destroys the
    // jthreads, which joins them, and only then are the statuses read.
    std::vector<std::jthread> both;
    for (int i = 0; i < 2; ++i) both.emplace_back([&, i] { statuses[i] = refresh(front, token).status; });
  }
  // Either request may win, so the statuses are sorted before they are compared.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 400}));
  // Only a token issued by a renewal has a parent; the one from the sign-in has none. The count
  // may also be zero, because the losing request counts as reuse and ends the session the new
  // token belongs to.
  auto issued = front.db().exec("select count(*) from auth.refresh_tokens where parent_hash is not null");
  EXPECT_LE(std::stoi(issued.text(0, 0)), 1);
}

TEST(AuthTest, ExpiredForgedAndForeignTokensAreRefusedEverywhere) {
  Front front;
  front.add_user("davi@loja.test", "senha-certa-123");
  const std::string token = front.token_of("davi@loja.test", "senha-certa-123");
  json claims = claims_of(token);
  // Long enough that its length cannot be the reason for the refusal; only the mismatch with the
  // server's own secret is.
  const std::string other_secret = "another-secret-of-at-least-32-characters!";
  // This token and the one without a session are signed with the server's real secret, so they can
  // only be refused for their claims.
  json service = claims;
  service["role"] = "service_role";
  json no_session = claims;
  no_session.erase("session_id");
  // The claims are good and the signature after the last dot is empty. A server that trusted the
  // algorithm named in the header would let it pass.
  const std::string alg_none = base64url(R"({"alg":"none","typ":"JWT"})") + "." + base64url(claims.dump()) + ".";
  struct Case {
    const char* what;
    std::string token;
    const char* rest_code;
  };
  const std::vector<Case> cases = {
      {"signed with another secret", sign_jwt(claims, other_secret), "PGRST301"},
      {"alg none", alg_none, "PGRST301"},
      {"service role", sign_jwt(service, front.state().jwt_secret), "PGRST301"},
      {"no session", sign_jwt(no_session, front.state().jwt_secret), "PGRST301"},
      {"garbage", "abc.def.ghi", "PGRST301"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The function need not exist, since the token is judged before the name is looked up. The
    // same bad token gives 401 here and from the functions, but 403 from the auth API, and clients
    // may rely on the difference.
    auto rest = front.call("POST", "/rest/v1/rpc/anything", c.token, json::object());
    EXPECT_EQ(rest.status, 401);
    EXPECT_EQ(rest.json_body()["code"], c.rest_code);
    auto user = front.call("GET", "/auth/v1/user", c.token);
    EXPECT_EQ(user.status, 403);
    EXPECT_EQ(user.json_body()["error_code"], "bad_jwt");
    EXPECT_EQ(front.call("POST", "/functions/v1/operational-users", c.token, json{{"action", "capabilities"}}).status,
              401);
  }
  // The unchanged token passes, which ties the refusals above to what was altered in each case.
  EXPECT_EQ(front.call("GET", "/auth/v1/user", token).status, 200);
  // The boundary is exact: at 3599 seconds the token still works, at 3600, the value of exp
  // itself, it does not. An expired token has its own code, PGRST303, so a client can tell that a
  // refresh will help.
  front.advance(3599);
  EXPECT_EQ(front.call("GET", "/auth/v1/user", token).status, 200);
  front.advance(1);
  auto rest = front.call("POST", "/rest/v1/rpc/anything", token, json::object());
  EXPECT_EQ(rest.status, 401);
  EXPECT_EQ(rest.json_body()["code"], "PGRST303");
  EXPECT_EQ(front.call("GET", "/auth/v1/user", token).status, 403);
  // An empty token gets a code of its own, distinct from the one for a token that cannot be
  // accepted.
  EXPECT_EQ(front.call("GET", "/auth/v1/user", "").json_body()["error_code"], "no_authorization");
}

TEST(AuthTest, EveryRouteWantsThePublishableKeyButThePreflightAndTheMailedLink) {
  Front front;
  // Some of these paths name nothing that exists or do not suit a POST. They still answer 401, so
  // the key is checked before the route is.
  for (const char* path : {"/rest/v1/rpc/x", "/rest/v1/user_roles", "/auth/v1/token?grant_type=password",
                           "/auth/v1/user", "/functions/v1/operational-users"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(front.request("POST", path, "{}", {}, false).status, 401);
    // One extra character is enough to be refused: the key must match as a whole, not just at its
    // start.
    EXPECT_EQ(front.request("POST", path, "{}", {{"apikey", front.key() + "x"}}, false).json_body()["message"],
              "Invalid API key");
  }
  EXPECT_TRUE(is_publishable_key(front.key()));
  // A browser sends the preflight by itself and cannot add the key to it. Unless the answer lists
  // apikey among the allowed headers, the browser will not send the real request.
  auto preflight = front.request("OPTIONS", "/functions/v1/operational-users", "",
                                 {{"Origin", "app://localhost"}, {"Access-Control-Request-Method", "POST"}}, false);
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "*");
  EXPECT_NE(preflight.header("Access-Control-Allow-Headers").find("apikey"), std::string::npos);
  // A link opened from a mail carries no headers either. The 403 in place of 401 shows that the
  // request got past the key check and was refused for its token.
  EXPECT_EQ(front.request("GET", "/auth/v1/verify?token=x&type=recovery", "", {}, false).status, 403);
}

TEST(AuthTest, SignUpMakesAConfirmedAccountOnceAndChecksItsInput) {
  Front front;
  // Whatever the client sends as data must come back unchanged, numbers included, as the user's
  // metadata.
  const json data = {{"full_name", "Eva Lima"}, {"vexul_registration_version", 1}};
  auto made = front.request("POST", "/auth/v1/signup",
                            json{{"email", "eva@loja.test"}, {"password", "senha-boa-1"}, {"data", data}}.dump());
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_TRUE(made.json_body()["access_token"].is_string());
  EXPECT_EQ(made.json_body()["user"]["user_metadata"], data);
  EXPECT_EQ(made.json_body()["user"]["identities"][0]["provider"], "email");
  struct Case {
    json body;
    int status;
    const char* code;
  };
  // The first case differs from the existing account only in case, and the last sends a number
  // where text belongs, which must be answered as a bad address and not as a server error.
  const std::vector<Case> cases = {
      {{{"email", "EVA@loja.test"}, {"password", "outra-senha-1"}}, 422, "user_already_exists"},
      {{{"email", "novo@loja.test"}, {"password", "curta"}}, 422, "weak_password"},
      {{{"email", "sem-arroba"}, {"password", "senha-boa-1"}}, 400, "email_address_invalid"},
      {{{"email", 12}, {"password", "senha-boa-1"}}, 400, "email_address_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto reply = front.request("POST", "/auth/v1/signup", c.body.dump());
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.json_body()["error_code"], c.code);
  }
  EXPECT_EQ(front.request("POST", "/auth/v1/signup", "{\"email\":").json_body()["error_code"], "bad_json");
}

// Returns the path and query of the link in the one mail written, or an empty string when there is
// not exactly one mail or it holds no link. Callers should check for empty before opening it.
std::string only_mail_link(Front& front) {
  std::vector<std::filesystem::path> mails;
  for (const auto& entry : std::filesystem::directory_iterator(front.settings().mail_folder)) mails.push_back(entry);
  if (mails.size() != 1) return {};
  std::ifstream in(mails[0]);
  std::stringstream read;
  read << in.rdbuf();
  const std::string text = read.str();
  const std::string origin = "https://127.0.0.1";
  const auto at = text.find(origin + "/auth/v1/verify?");
  if (at == std::string::npos) return {};
  // The origin is cut off because front.request wants a path. With the link at 100 and the line's
  // end at 160, the origin's 17 characters leave substr(117, 43). If no newline follows, the count
  // becomes huge and substr stops at the end of the text.
  return text.substr(at + origin.size(), text.find('\n', at) - at - origin.size());
}

TEST(AuthTest, WithoutAutomaticConfirmationASignUpWaitsForItsMailedLink) {
  Front front([](Settings& s) { s.auto_confirm = false; });
  auto made =
      front.request("POST", "/auth/v1/signup", json{{"email", "hugo@loja.test"}, {"password", "senha-boa-1"}}.dump());
  ASSERT_EQ(made.status, 200) << made.body;
  const json user = made.json_body();
  // What the sign-up screen reads as "confirmation pending".
  EXPECT_FALSE(user.contains("access_token"));
  EXPECT_TRUE(user["email_confirmed_at"].is_null());
  EXPECT_TRUE(user["confirmation_sent_at"].is_string());
  EXPECT_EQ(user["identities"][0]["provider"], "email");
  EXPECT_EQ(user["identities"][0]["user_id"], user["id"]);
  const json credentials = {{"email", "hugo@loja.test"}, {"password", "senha-boa-1"}};
  // The password is right, so the missing confirmation is the only obstacle.
  EXPECT_EQ(front.request("POST", "/auth/v1/token?grant_type=password", credentials.dump()).json_body()["error_code"],
            "email_not_confirmed");
  const std::string link = only_mail_link(front);
  ASSERT_FALSE(link.empty());
  // No redirect was asked for, so the link answers with JSON; the recovery test below gets a 303
  // instead. Opening it a second time is refused, as the link works once.
  auto confirmed = front.request("GET", link, "", {}, false);
  EXPECT_EQ(confirmed.status, 200);
  EXPECT_TRUE(confirmed.json_body()["user"]["email_confirmed_at"].is_string());
  EXPECT_EQ(front.request("GET", link, "", {}, false).status, 403);
  EXPECT_EQ(front.sign_in("hugo@loja.test", "senha-boa-1")["user"]["id"], user["id"]);
}

TEST(AuthTest, SignOutEndsTheSessionOfItsScope) {
  Front front;
  front.add_user("fabio@loja.test", "senha-certa-123");
  const json here = front.sign_in("fabio@loja.test", "senha-certa-123");
  const json there = front.sign_in("fabio@loja.test", "senha-certa-123");
  // The local scope ends only the session whose token is presented. The second sign-in of the same
  // account goes on working, and the refresh token of the first goes with its session.
  EXPECT_EQ(front.call("POST", "/auth/v1/logout?scope=local", here["access_token"]).status, 204);
  EXPECT_EQ(front.call("GET", "/auth/v1/user", here["access_token"]).json_body()["error_code"], "session_not_found");
  EXPECT_EQ(refresh(front, here["refresh_token"]).json_body()["error_code"], "refresh_token_not_found");
  EXPECT_EQ(front.call("GET", "/auth/v1/user", there["access_token"]).status, 200);
  EXPECT_EQ(front.call("POST", "/auth/v1/logout", there["access_token"]).status, 204);
  EXPECT_EQ(front.call("GET", "/auth/v1/user", there["access_token"]).status, 403);
}

TEST(AuthTest, RecoveryWritesAMailWhoseLinkSignsInOnceAndAPasswordChangeEndsOtherSessions) {
  // The redirect_to in the request decodes to an address under this entry, which is what allows
  // the link to lead there.
  Front front([](Settings& s) { s.redirect_allow_list = {"https://portal.test/"}; });
  front.add_user("gil@loja.test", "senha-antiga-1");
  const json other = front.sign_in("gil@loja.test", "senha-antiga-1");
  const std::string recover = "/auth/v1/recover?redirect_to=https%3A%2F%2Fportal.test%2Frecuperar-senha";
  // An unknown address gets the same 200 as a known one, and only the empty mail folder shows the
  // difference.
  EXPECT_EQ(front.request("POST", recover, json{{"email", "ninguem@loja.test"}}.dump()).status, 200);
  EXPECT_TRUE(std::filesystem::is_empty(front.settings().mail_folder));
  EXPECT_EQ(front.request("POST", recover, json{{"email", "gil@loja.test"}}.dump()).status, 200);
  // A second request within the minute is refused. Of the three for this account, the first and
  // the one after 61 seconds each write a mail, hence the two files below.
  EXPECT_EQ(front.request("POST", recover, json{{"email", "gil@loja.test"}}.dump()).status, 429);
  front.advance(61);
  EXPECT_EQ(front.request("POST", recover, json{{"email", "gil@loja.test"}}.dump()).status, 200);
  // The last mail's link is the one that works: a new one replaces the old.
  std::vector<std::filesystem::path> mails;
  for (const auto& entry : std::filesystem::directory_iterator(front.settings().mail_folder)) mails.push_back(entry);
  ASSERT_EQ(mails.size(), 2u);
  std::string text;
  std::string link;
  // A directory is listed in no particular order, so each link is tried. The replaced one does not
  // answer 303, and link ends up holding the redirect of the newer mail whichever comes first.
  for (const auto& mail : mails) {
    // A mail holds a link that signs in, so its file is readable by the owner alone.
    EXPECT_EQ(std::filesystem::status(mail).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::ifstream in(mail);
    std::stringstream read;
    read << in.rdbuf();
    text = read.str();
    EXPECT_NE(text.find("To: gil@loja.test"), std::string::npos);
    const auto at = text.find("https://127.0.0.1/auth/v1/verify?");
    ASSERT_NE(at, std::string::npos);
    const std::string found = text.substr(at + std::string("https://127.0.0.1").size(),
                                          text.find('\n', at) - at - std::string("https://127.0.0.1").size());
    auto answer = front.request("GET", found, "", {}, false);
    if (answer.status == 303) link = answer.header("Location");
  }
  // The tokens stand after the "#", a part of the address that browsers do not send to the
  // portal's server.
  ASSERT_EQ(link.rfind("https://portal.test/recuperar-senha#access_token=", 0), 0u) << link;
  // 13 is the length of "access_token=", so start is the token's first character, and the token
  // runs to the next "&".
  const auto start = link.find("access_token=") + 13;
  const std::string token = link.substr(start, link.find('&', start) - start);
  // The recovery session may set a new password without giving the old one. The session opened
  // earlier with the old password must then be gone, and that password must no longer sign in.
  auto changed = front.call("PUT", "/auth/v1/user", token, json{{"password", "senha-nova-123"}});
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(front.call("GET", "/auth/v1/user", other["access_token"]).status, 403);
  EXPECT_EQ(front.sign_in("gil@loja.test", "senha-nova-123")["user"]["email"], "gil@loja.test");
  EXPECT_EQ(front
                .request("POST", "/auth/v1/token?grant_type=password",
                         json{{"email", "gil@loja.test"}, {"password", "senha-antiga-1"}}.dump())
                .status,
            400);
}

}  // namespace
}  // namespace vexul::cloud_server::testing
