/*
 * Answers the auth API: sign-in, token refresh, sign-up, user changes, logout, password recovery
 * and mailed links. auth_route picks a handler, which checks limits and input first, does the slow
 * password work without a database connection, and then runs its queries through
 * in_auth_transaction as service_role. New sessions come from issue_session and refreshed ones
 * from renew_session; both end in session_json, which signs the access token that check_bearer
 * later reads. Refresh and link tokens are stored as SHA-256 hashes, so their plain text exists
 * just in the answer or the link. Limits, password work, settings, keys and the clock are shared
 * through ServerState.
 */
#include "vexul_cloud/auth.h"

#include <httplib.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "vexul_cloud/auth_limits.h"
#include "vexul_cloud/crypto.h"
#include "vexul_cloud/mail.h"

namespace vexul::cloud_server {

namespace {

// The inner quotes make this an SQL literal ready to be spliced into to_char. The Z is fixed text,
// true only because the columns are first converted to UTC.
constexpr const char* iso_us = "'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"'";

// The user as the auth service shows it, built in SQL from a row `u` of auth.users.
std::string user_object_sql() {
  // to_char of NULL is NULL, so a time that was never set, such as the confirmation of a new
  // account, appears as null in the JSON.
  const auto ts = [](const std::string& column) {
    return "to_char(" + column + " at time zone 'UTC', " + iso_us + ")";
  };
  return "json_build_object('id', u.id, 'aud', 'authenticated', 'role', 'authenticated', 'email', u.email,"
         " 'email_confirmed_at', " +
         ts("u.email_confirmed_at") + ", 'phone', '', 'confirmation_sent_at', " + ts("u.confirmation_sent_at") +
         ", 'confirmed_at', " + ts("u.email_confirmed_at") + ", 'recovery_sent_at', " + ts("u.recovery_sent_at") +
         ", 'last_sign_in_at', " + ts("u.last_sign_in_at") +
         ", 'app_metadata', u.raw_app_meta_data, 'user_metadata', u.raw_user_meta_data,"
         " 'identities', json_build_array(json_build_object('identity_id', u.id, 'id', u.id::text, 'user_id', u.id,"
         "   'identity_data', json_build_object('email', u.email, 'email_verified', u.email_confirmed_at is not null,"
         "   'sub', u.id::text), 'provider', 'email', 'email', lower(u.email), 'last_sign_in_at', " +
         ts("u.last_sign_in_at") + ", 'created_at', " + ts("u.created_at") + ", 'updated_at', " + ts("u.updated_at") +
         ")), 'created_at', " + ts("u.created_at") + ", 'updated_at', " + ts("u.updated_at") +
         ", 'is_anonymous', false)::text";
}

// Reads the row as the current transaction sees it, so a handler that has just updated the user
// gets the new values. An unknown id gives nullopt.
std::optional<json> user_object(Connection& db, const std::string& user_id) {
  auto rows = db.exec("select " + user_object_sql() + " from auth.users u where u.id = $1::uuid", {user_id});
  if (rows.size() != 1) return std::nullopt;
  return json::parse(rows.text(0, 0));
}

std::string bearer_of(const Request& request) {
  auto header = request.header("Authorization");
  if (!header) return {};
  const std::string& h = *header;
  if (h.size() < 7) return {};
  // The scheme is compared with its trailing space, seven characters in all, and in any case:
  // "BEARER abc" gives abc. Another scheme, a shorter header or none gives an empty token, which
  // check_bearer treats as no token at all.
  std::string scheme = h.substr(0, 7);
  // The cast to unsigned char is needed because tolower is undefined for the negative values a
  // plain char can hold.
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return {};
  return h.substr(7);
}

// Lower case only, unlike the check in the administration commands: these ids come from claims
// this server wrote, in PostgreSQL's own spelling.
bool is_uuid(const std::string& text) {
  static const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  return std::regex_match(text, form);
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  const auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  // At least one character is kept at this point, so the second search cannot fail. For " ab " the
  // start is 1 and the last is 2, which gives a length of 2.
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

// A missing member and one of another type both read as empty, so callers need to test for empty
// alone.
std::string text_member(const json& body, const char* name) {
  auto found = body.find(name);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Shared by missing fields, an unknown account, a wrong password and a password changed during the
// check, so the answer does not tell which it was.
Answer invalid_credentials() { return auth_error(400, "invalid_credentials", "Invalid login credentials"); }

// The session's answer: this refresh token and a new access token.
json session_json(ServerState& state, Connection& db, const std::string& session_id, const std::string& user_id,
                  const std::string& method, const std::string& refresh) {
  // The user must exist in this transaction: value() throws on an empty result.
  json user = user_object(db, user_id).value();
  // Read once, so that iat, exp and the amr time agree. With now at 1000 and a lifetime of 3600,
  // exp and expires_at are both 4600.
  const std::int64_t now = state.now();
  const std::int64_t expires_at = now + state.settings.access_token_seconds;
  // check_bearer asks for this issuer, audience and role, and for sub and session_id as UUIDs. A
  // change to one of them here must be made there as well, or newly issued tokens are refused.
  json claims = {{"iss", state.settings.public_url + "/auth/v1"},
                 {"sub", user_id},
                 {"aud", "authenticated"},
                 {"exp", expires_at},
                 {"iat", now},
                 {"email", user["email"]},
                 {"phone", ""},
                 {"app_metadata", user["app_metadata"]},
                 {"user_metadata", user["user_metadata"]},
                 {"role", "authenticated"},
                 {"aal", "aal1"},
                 {"amr", json::array({{{"method", method}, {"timestamp", now}}})},
                 {"session_id", session_id},
                 {"is_anonymous", false}};
  return {{"access_token", sign_jwt(claims, state.jwt_secret)},
          {"token_type", "bearer"},
          {"expires_in", state.settings.access_token_seconds},
          {"expires_at", expires_at},
          {"refresh_token", refresh},
          {"user", user}};
}

// The next refresh token of the session (its parent the token it replaces) and a new access token.
json session_answer(ServerState& state, Connection& db, const std::string& session_id, const std::string& user_id,
                    const std::string& method, const Param& parent_hash, std::string& refresh) {
  // The plain token leaves through the reference as well as in the answer, because renew_session
  // has to seal it under the parent; the table gets its hash. The first token of a session has a
  // NULL parent.
  refresh = base64url(random_bytes(32));
  db.exec(
      "insert into auth.refresh_tokens (token_hash, session_id, user_id, parent_hash)"
      " values ($1, $2::uuid, $3::uuid, $4)",
      {sha256_hex(refresh), session_id, user_id, parent_hash});
  return session_json(state, db, session_id, user_id, method, refresh);
}

json issue_session(ServerState& state, Connection& db, const std::string& user_id, const std::string& method) {
  const std::string session_id = random_uuid();
  db.exec("insert into auth.sessions (id, user_id) values ($1::uuid, $2::uuid)", {session_id, user_id});
  // Done before the answer is built, so the user object in it already shows this sign-in.
  db.exec("update auth.users set last_sign_in_at = now() where id = $1::uuid", {user_id});
  std::string refresh;
  return session_answer(state, db, session_id, user_id, method, std::nullopt, refresh);
}

// The parent is used up; it keeps its child sealed under itself, so that the parent offered again
// within the reuse interval can answer the child, which only the parent's holder can open.
json renew_session(ServerState& state, Connection& db, const std::string& session_id, const std::string& user_id,
                   const std::string& parent, const std::string& parent_hash) {
  db.exec("update auth.sessions set refreshed_at = now() where id = $1::uuid", {session_id});
  std::string child;
  // The child has to exist before the parent is marked, since the update below stores the child's
  // text sealed under the parent's.
  json answer = session_answer(state, db, session_id, user_id, "token_refresh", parent_hash, child);
  // The time comes from state.now() and not the database's now(), because token_grant measures the
  // reuse interval with the same clock.
  db.exec(
      "update auth.refresh_tokens set revoked = true, revoked_at = to_timestamp($2::bigint), child_sealed = $3"
      " where token_hash = $1",
      {parent_hash, std::to_string(state.now()), seal_with_token(parent, child)});
  return answer;
}

// The session's refresh token in force, followed from a used one through the children each keeps
// sealed; nullopt when the chain is broken (a session ended meanwhile).
std::optional<std::string> current_refresh_token(Connection& db, std::string token, std::optional<std::string> sealed) {
  // If A was exchanged for B and B for C, A's seal opens B, B is found revoked, B's own seal opens
  // C, and C is returned as the one still in force. The chain is followed for at most 64 steps.
  // The row lock keeps the token found from being used up by another refresh before this
  // transaction ends.
  for (int step = 0; step < 64 && sealed; ++step) {
    auto child = open_with_token(token, *sealed);
    if (!child) return std::nullopt;
    auto rows = db.exec("select revoked, child_sealed from auth.refresh_tokens where token_hash = $1 for update",
                        {sha256_hex(*child)});
    if (rows.size() != 1) return std::nullopt;
    if (rows.text(0, 0) != "t") return child;
    token = std::move(*child);
    // A used token that has no sealed child ends the loop, and the caller gets nullopt.
    sealed = rows.optional_text(0, 1);
  }
  return std::nullopt;
}

Answer rate_limited(std::int64_t retry_after) {
  Answer a = auth_error(429, "over_request_rate_limit", "Request rate limit reached");
  a.headers.emplace_back("Retry-After", std::to_string(retry_after));
  return a;
}

// Takes one of each key's allowance, or gives back what it took and answers the refusal.
std::optional<Answer> take_limits(ServerState& state, const std::vector<std::pair<std::string, int>>& keys,
                                  std::vector<std::string>& taken) {
  auto& limits = state.auth_guards->limits;
  const std::int64_t now = state.now();
  // The keys are taken all or not at all: when the address has room but the account is full, the
  // address gets its place back. The taken list may already hold keys from an earlier call, as in
  // sign_up and recover, and a refusal returns those too.
  for (const auto& [key, limit] : keys) {
    const auto result = limits.take(key, limit, state.settings.auth_limit_window_seconds, now);
    if (!result.allowed) {
      for (const auto& k : taken) limits.give_back(k, now);
      taken.clear();
      return rate_limited(result.retry_after);
    }
    // A limit of zero or less is not recorded as taken, so no place is given back for it later.
    if (limit > 0) taken.push_back(key);
  }
  return std::nullopt;
}

// Uses the same password_work as the sign-in check, and is called before a transaction is opened
// so that no connection waits on the hash.
std::string hash_new_password(ServerState& state, const std::string& password) {
  return state.auth_guards->password_work.run(
      [&] { return hash_password(password, state.settings.argon2_memory_kib, state.settings.argon2_iterations); });
}

template <typename F>
Answer in_auth_transaction(ServerState& state, F&& work) {
  try {
    // Acquired inside the try, so that failing to get a connection is answered as a database error
    // too.
    auto db = state.pool.acquire();
    // The auth API's tables are reached as service_role: the front's own login has no rights.
    return db->transaction([&](Connection& c) {
      enter_role(c, "service_role", {{"role", "service_role"}});
      // An error Answer is returned and not thrown, so the transaction ends as it does after a
      // success. Handlers rely on this: the session deleted on a late token reuse and the expired
      // link token deleted in verify stay deleted although the caller gets an error.
      return work(c);
    });
  } catch (const DatabaseError& e) {
    // SQLSTATE class 08 covers connection failures, answered 503 so that a client can tell an
    // outage from a refusal. 23505 is a unique violation, and the remaining codes become a plain
    // 500. Exceptions of other types pass through.
    if (e.sqlstate.rfind("08", 0) == 0) return auth_error(503, "unexpected_failure", "Database unavailable");
    if (e.sqlstate == "23505") return auth_error(422, "user_already_exists", "User already registered");
    return auth_error(500, "unexpected_failure", "Database error");
  }
}

std::optional<Answer> password_refusal(const ServerState& state, const std::string& password) {
  // Counted in bytes, not letters. The upper bound of 1024 below limits how much text is handed to
  // the hash.
  if (password.size() < static_cast<std::size_t>(state.settings.minimum_password_length)) {
    Answer a = Answer::of_json({{"code", 422},
                                {"error_code", "weak_password"},
                                {"msg", "Password should be at least " +
                                            std::to_string(state.settings.minimum_password_length) + " characters."},
                                {"weak_password", {{"reasons", json::array({"length"})}}}},
                               422);
    return a;
  }
  if (password.size() > 1024) return auth_error(422, "validation_failed", "Password is too long");
  return std::nullopt;
}

std::optional<json> body_object(const Request& request) {
  auto parsed = parse_json_body(request.body);
  // Valid JSON that is not an object, such as an array or a number, is refused like unreadable
  // text, so handlers can look members up directly.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

bool redirect_allowed(const ServerState& state, const std::string& url) {
  if (url.empty()) return false;
  // The added slash ends the host name: without it, a public address ending in "shop" would also
  // match one ending in "shop2".
  if (url.rfind(state.settings.public_url + "/", 0) == 0) return true;
  for (const auto& prefix : state.settings.redirect_allow_list) {
    // Empty entries are skipped because an empty prefix would match any address. The others are
    // compared as written, from the first character.
    if (!prefix.empty() && url.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// A one-time link token for the user, and the link that carries it.
std::string one_time_link(ServerState& state, Connection& db, const std::string& user_id, const std::string& kind,
                          const std::string& redirect_to) {
  const std::string token = base64url(random_bytes(32));
  // A new link replaces the earlier one of its kind, so just the latest mail works. A sign-up link
  // and a recovery link do not cancel each other.
  db.exec("delete from auth.one_time_tokens where user_id = $1::uuid and kind = $2", {user_id, kind});
  db.exec(
      "insert into auth.one_time_tokens (token_hash, user_id, kind, expires_at) values ($1, $2::uuid, $3,"
      " to_timestamp($4::bigint))",
      {sha256_hex(token), user_id, kind, std::to_string(state.now() + 3600)});
  std::string link = state.settings.public_url + "/auth/v1/verify?token=" + token + "&type=" + kind;
  // A redirect address that is not allowed is left out without an error; the link still works and
  // verify then answers JSON. The token itself needs no encoding, as base64url uses no reserved
  // characters.
  if (redirect_allowed(state, redirect_to)) link += "&redirect_to=" + httplib::detail::encode_query_param(redirect_to);
  return link;
}

Answer token_grant(ServerState& state, const Request& request) {
  const auto grant = query_value(request, "grant_type").value_or("");
  auto body = body_object(request);
  if (!body) return auth_error(400, "bad_json", "Could not parse request body as JSON");
  if (grant == "password") {
    // Trimmed and lowered so that it matches lower(email) in the query, and so that different
    // spellings share one failure count. The password is used exactly as sent.
    const std::string email = lower(trimmed(text_member(*body, "email")));
    const std::string password = text_member(*body, "password");
    // Comes before the limits, so an incomplete form uses up no attempt.
    if (email.empty() || password.empty()) return invalid_credentials();
    // Each attempt holds a place in the failures of its address and of its account; a right
    // password gives both back.
    std::vector<std::string> taken;
    // The places are taken before the password is checked, so attempts running side by side are
    // counted while their checks are still under way.
    if (auto refused =
            take_limits(state,
                        {{"sign-in address " + request.client_address, state.settings.sign_in_failures_per_address},
                         {"sign-in account " + email, state.settings.sign_in_failures_per_account}},
                        taken)) {
      return *refused;
    }
    const auto give_back = [&] {
      for (const auto& key : taken) state.auth_guards->limits.give_back(key, state.now());
    };
    // The hash is read in a transaction of its own: the slow check below holds no connection.
    struct Account {
      std::string id, hash;
      bool confirmed = false, banned = false;
    };
    std::optional<Account> account;
    Answer read = in_auth_transaction(state, [&](Connection& db) -> Answer {
      auto rows = db.exec(
          "select id, encrypted_password, email_confirmed_at is not null, coalesce(banned_until > now(), false)"
          " from auth.users where lower(email) = $1",
          {email});
      // An account whose password column is NULL is treated as unknown, so it cannot be signed in
      // to with a password.
      if (rows.size() == 1 && !rows.is_null(0, 1)) {
        account = Account{rows.text(0, 0), rows.text(0, 1), rows.text(0, 2) == "t", rows.text(0, 3) == "t"};
      }
      // 204 is a private signal that the read went through and is not sent to the client; any
      // other status is an error from in_auth_transaction.
      return Answer::empty(204);
    });
    if (read.status != 204) {
      // A database failure says nothing about the password, so it does not count as a failed
      // attempt.
      give_back();
      return read;
    }
    const bool right = state.auth_guards->password_work.run([&] {
      if (!account) {
        // An unknown account goes through a password check as well, where answering at once would
        // show by its speed that the account does not exist.
        verify_password_against_nothing(password);
        return false;
      }
      return verify_password(password, account->hash);
    });
    // The places stay taken on this path, which is how failures add up until the window passes.
    if (!right) return invalid_credentials();
    give_back();
    // Told only after the right password, so the state of an account is not shown to someone who
    // merely knows its e-mail.
    if (!account->confirmed) return auth_error(400, "email_not_confirmed", "Email not confirmed");
    if (account->banned) return auth_error(400, "user_banned", "User is banned");
    return in_auth_transaction(state, [&](Connection& db) -> Answer {
      // The account as it was checked: a password changed meanwhile is not the one verified.
      auto still = db.exec("select 1 from auth.users where id = $1::uuid and encrypted_password = $2 for share",
                           {account->id, account->hash});
      // The share lock lasts until the transaction ends, so the password cannot be changed between
      // this check and the writing of the new session.
      if (still.size() != 1) return invalid_credentials();
      return Answer::of_json(issue_session(state, db, account->id, "password"));
    });
  }
  if (grant == "refresh_token") {
    const std::string refresh = text_member(*body, "refresh_token");
    // The length is checked before hashing. The tokens issued here are 32 bytes in base64url, far
    // below 512 characters.
    if (refresh.empty() || refresh.size() > 512) {
      return auth_error(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    }
    const std::string hash = sha256_hex(refresh);
    return in_auth_transaction(state, [&](Connection& db) -> Answer {
      // The row lock makes a second refresh with the same token wait for the first. It then finds
      // the token used and goes through the reuse branch, so one parent does not get two children.
      auto rows = db.exec(
          "select t.session_id, t.user_id, t.revoked, coalesce(u.banned_until > now(), false),"
          " extract(epoch from t.revoked_at)::bigint, t.child_sealed"
          " from auth.refresh_tokens t join auth.users u on u.id = t.user_id where t.token_hash = $1 for update of t",
          {hash});
      if (rows.size() != 1) {
        return auth_error(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
      }
      const std::string session_id = rows.text(0, 0);
      if (rows.text(0, 2) == "t") {
        // Offered again soon after its use, it is the same device's retry (or two refreshes at
        // once): the session's current tokens. Later, whoever holds it may not be the session's
        // owner, so the whole session ends.
        const auto reuse = state.settings.refresh_token_reuse_seconds;
        const auto revoked_at = rows.optional_text(0, 4);
        // With an interval of 10 and a token used at 100, an offer at 109 is still a retry and one
        // at 110 ends the session. An interval of 0 turns retries off.
        if (reuse > 0 && revoked_at && state.now() - std::stoll(*revoked_at) < reuse) {
          if (rows.text(0, 3) == "t") return auth_error(400, "user_banned", "User is banned");
          if (auto current = current_refresh_token(db, refresh, rows.optional_text(0, 5))) {
            // No token is created here: the retry gets the refresh token already in force, with a
            // new access token beside it.
            return Answer::of_json(session_json(state, db, session_id, rows.text(0, 1), "token_refresh", *current));
          }
        }
        // Also reached within the interval when the chain of children cannot be followed to a
        // token in force.
        db.exec("delete from auth.sessions where id = $1::uuid", {session_id});
        return auth_error(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
      }
      // Returned before the renewal, so a banned user's token is not used up by the attempt.
      if (rows.text(0, 3) == "t") return auth_error(400, "user_banned", "User is banned");
      return Answer::of_json(renew_session(state, db, session_id, rows.text(0, 1), refresh, hash));
    });
  }
  return auth_error(400, "validation_failed", "unsupported_grant_type");
}

Answer sign_up(ServerState& state, const Request& request) {
  if (!state.settings.allow_signup) return auth_error(422, "signup_disabled", "Signups not allowed for this instance");
  std::vector<std::string> taken;
  // Taken before the body is read, so malformed requests count against the address too. Unlike at
  // sign-in, nothing is given back after a success: the limit counts sign-ups, not failures.
  if (auto refused = take_limits(
          state, {{"sign-up address " + request.client_address, state.settings.sign_ups_per_address}}, taken)) {
    return *refused;
  }
  auto body = body_object(request);
  if (!body) return auth_error(400, "bad_json", "Could not parse request body as JSON");
  // Kept in the case it was typed, since this is the form stored and mailed. The limit key below
  // is lowered so that case variants share one allowance.
  const std::string email = trimmed(text_member(*body, "email"));
  const std::string password = text_member(*body, "password");
  if (!looks_like_email(email)) {
    return auth_error(400, "email_address_invalid", "Unable to validate email address: invalid format");
  }
  if (auto refused =
          take_limits(state, {{"sign-up account " + lower(email), state.settings.sign_ups_per_account}}, taken)) {
    return *refused;
  }
  if (auto refused = password_refusal(state, password)) return *refused;
  json data = json::object();
  if (auto found = body->find("data"); found != body->end() && found->is_object()) data = *found;
  // Measured on the serialized text, in bytes. Data that is not an object was replaced by an empty
  // one above, not refused.
  if (data.dump().size() > 16384) return auth_error(422, "validation_failed", "User data is too large");
  const std::string hash = hash_new_password(state, password);
  const std::string redirect_to = query_value(request, "redirect_to").value_or("");
  return in_auth_transaction(state, [&](Connection& db) -> Answer {
    auto id = create_confirmed_user(db, email, hash, data);
    if (!id) return auth_error(422, "user_already_exists", "User already registered");
    if (state.settings.auto_confirm) return Answer::of_json(issue_session(state, db, *id, "password"));
    // create_confirmed_user has just set the confirmation, so it is cleared in the same
    // transaction and the account is not seen as confirmed in between.
    db.exec("update auth.users set email_confirmed_at = null, confirmation_sent_at = now() where id = $1::uuid", {*id});
    const std::string link = one_time_link(state, db, *id, "signup", redirect_to);
    write_mail(state.settings.mail_folder, email, "Confirme seu cadastro",
               "Para confirmar seu cadastro, abra este endereço:\n\n" + link + "\n");
    // The user is returned without tokens; the session comes when the mailed link is opened in
    // verify.
    return Answer::of_json(user_object(db, *id).value());
  });
}

// The caller's user and session, from a token that must be valid and whose session must stand.
std::optional<Answer> session_refusal(ServerState& state, const Request& request, Caller& caller) {
  // Only the token is judged here, without the database. Whether its session still exists is left
  // to the handler's own transaction, as user_route looks it up. The caller is filled in only when
  // nullopt is returned.
  const auto check = check_bearer(state, request);
  if (check.state == BearerState::none) {
    return auth_error(401, "no_authorization", "This endpoint requires a valid Bearer token");
  }
  if (check.state != BearerState::valid) {
    return auth_error(403, "bad_jwt",
                      check.state == BearerState::expired ? "invalid JWT: token is expired" : "invalid JWT");
  }
  caller = check.caller;
  return std::nullopt;
}

Answer user_route(ServerState& state, const Request& request) {
  Caller caller;
  if (auto refused = session_refusal(state, request, caller)) return *refused;
  std::optional<json> body;
  if (request.method == "PUT") {
    body = body_object(request);
    if (!body) return auth_error(400, "bad_json", "Could not parse request body as JSON");
    // The mere presence of either member is refused, even with a null value, so a client is not
    // told that a change succeeded when nothing was changed.
    if (body->contains("email") || body->contains("phone")) {
      return auth_error(422, "validation_failed", "Changing the e-mail or phone is not offered by this server");
    }
    if (body->contains("password")) {
      if (!(*body)["password"].is_string()) return auth_error(400, "validation_failed", "password must be a string");
      if (auto refused = password_refusal(state, (*body)["password"].get<std::string>())) return *refused;
    }
  }
  std::optional<std::string> hash;
  if (body && body->contains("password")) {
    // The new hash is ready before the transaction opens. A GET or a change without a password
    // skips it.
    hash = hash_new_password(state, (*body)["password"].get<std::string>());
  }
  return in_auth_transaction(state, [&](Connection& db) -> Answer {
    // An access token can outlive its session, for instance after a logout elsewhere, so the row
    // is looked up before anything is changed.
    auto standing = db.exec("select 1 from auth.sessions where id = $1::uuid and user_id = $2::uuid",
                            {caller.session_id, caller.user_id});
    if (standing.size() != 1) {
      return auth_error(403, "session_not_found", "Session from session_id claim in JWT does not exist");
    }
    if (hash) {
      db.exec("update auth.users set encrypted_password = $2, updated_at = now() where id = $1::uuid",
              {caller.user_id, *hash});
      // Other signed-in devices keep no session across a password change.
      db.exec("delete from auth.sessions where user_id = $1::uuid and id <> $2::uuid",
              {caller.user_id, caller.session_id});
    }
    // The jsonb operator merges at the top level: a stored {"a":1,"b":2} with {"b":3} becomes
    // {"a":1,"b":3}. Nested objects are replaced whole, and a null is stored as null, not taken as
    // a removal. Data that is not an object is ignored.
    if (body && body->contains("data") && (*body)["data"].is_object()) {
      db.exec(
          "update auth.users set raw_user_meta_data = raw_user_meta_data || $2::jsonb, updated_at = now()"
          " where id = $1::uuid",
          {caller.user_id, (*body)["data"].dump()});
    }
    // Read after both updates, so the answer shows the values just written.
    auto user = user_object(db, caller.user_id);
    if (!user) return auth_error(403, "user_not_found", "User from sub claim in JWT does not exist");
    return Answer::of_json(*user);
  });
}

Answer logout(ServerState& state, const Request& request) {
  Caller caller;
  if (auto refused = session_refusal(state, request, caller)) return *refused;
  // Without a scope all of the user's sessions end, the caller's included; local ends the caller's
  // alone and others spares just that one. A session that is already gone still gives 204.
  const std::string scope = query_value(request, "scope").value_or("global");
  if (scope != "global" && scope != "local" && scope != "others") {
    return auth_error(400, "validation_failed", "Unsupported logout scope");
  }
  return in_auth_transaction(state, [&](Connection& db) -> Answer {
    if (scope == "local") {
      db.exec("delete from auth.sessions where id = $1::uuid", {caller.session_id});
    } else if (scope == "others") {
      db.exec("delete from auth.sessions where user_id = $1::uuid and id <> $2::uuid",
              {caller.user_id, caller.session_id});
    } else {
      db.exec("delete from auth.sessions where user_id = $1::uuid", {caller.user_id});
    }
    return Answer::empty(204);
  });
}

Answer recover(ServerState& state, const Request& request) {
  std::vector<std::string> taken;
  // The same two steps as at sign-up: the address is counted before the body is read, the account
  // once its e-mail is known to be well formed.
  if (auto refused = take_limits(
          state, {{"recovery address " + request.client_address, state.settings.recoveries_per_address}}, taken)) {
    return *refused;
  }
  auto body = body_object(request);
  if (!body) return auth_error(400, "bad_json", "Could not parse request body as JSON");
  const std::string email = lower(trimmed(text_member(*body, "email")));
  if (!looks_like_email(email)) {
    return auth_error(400, "email_address_invalid", "Unable to validate email address: invalid format");
  }
  if (auto refused =
          take_limits(state, {{"recovery account " + email, state.settings.recoveries_per_account}}, taken)) {
    return *refused;
  }
  const std::string redirect_to = query_value(request, "redirect_to").value_or("");
  return in_auth_transaction(state, [&](Connection& db) -> Answer {
    auto rows = db.exec(
        "select id, email, coalesce(extract(epoch from recovery_sent_at)::bigint, 0) from auth.users"
        " where lower(email) = $1 for update",
        {email});
    // The same answer whether or not the e-mail has an account.
    if (rows.size() != 1) return Answer::of_json(json::object());
    // Zero stands for no recovery sent yet, from the coalesce in the query, and skips the wait
    // below.
    const std::int64_t last = std::stoll(rows.text(0, 2));
    // With the last mail at 1000 and now at 1045, the answer asks for 15 more seconds. The row
    // lock makes a second request arriving at the same time wait and then see the time the first
    // one wrote.
    if (last > 0 && state.now() - last < 60) {
      return auth_error(429, "over_email_send_rate_limit",
                        "For security purposes, you can only request this after " +
                            std::to_string(60 - (state.now() - last)) + " seconds.");
    }
    const std::string id = rows.text(0, 0);
    db.exec("update auth.users set recovery_sent_at = to_timestamp($2::bigint) where id = $1::uuid",
            {id, std::to_string(state.now())});
    const std::string link = one_time_link(state, db, id, "recovery", redirect_to);
    // Sent to the address stored with the account, not to the text typed in the request.
    write_mail(state.settings.mail_folder, rows.text(0, 1), "Redefinição de senha",
               "Para escolher uma nova senha, abra este endereço (vale por uma hora):\n\n" + link + "\n");
    return Answer::of_json(json::object());
  });
}

Answer verify(ServerState& state, const Request& request) {
  std::string token, type, redirect_to;
  // GET is the mailed link, with its values in the query; POST is a client sending them as JSON.
  if (request.method == "GET") {
    token = query_value(request, "token").value_or("");
    type = query_value(request, "type").value_or("");
    redirect_to = query_value(request, "redirect_to").value_or("");
  } else {
    auto body = body_object(request);
    if (!body) return auth_error(400, "bad_json", "Could not parse request body as JSON");
    // Either member must hold the token as it stood in the link, because the lookup below hashes
    // it. The second is read when the first is empty.
    token = text_member(*body, "token_hash");
    if (token.empty()) token = text_member(*body, "token");
    type = text_member(*body, "type");
  }
  // Accepted as another name for signup, the kind stored by one_time_link. From here on two kinds
  // are known.
  if (type == "email") type = "signup";
  if ((type != "signup" && type != "recovery") || token.empty() || token.size() > 512) {
    return auth_error(403, "otp_expired", "Email link is invalid or has expired");
  }
  return in_auth_transaction(state, [&](Connection& db) -> Answer {
    // Deleting and reading in one statement makes the token single use: of two requests arriving
    // together, one gets the row. An expired token is removed as well and then refused.
    auto rows = db.exec(
        "delete from auth.one_time_tokens where token_hash = $1 and kind = $2 returning user_id,"
        " expires_at > to_timestamp($3::bigint)",
        {sha256_hex(token), type, std::to_string(state.now())});
    if (rows.size() != 1 || rows.text(0, 1) != "t") {
      return auth_error(403, "otp_expired", "Email link is invalid or has expired");
    }
    const std::string user_id = rows.text(0, 0);
    // Following a recovery link confirms the address too, since it shows that the mail arrived. A
    // confirmation already set keeps its time.
    db.exec("update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()) where id = $1::uuid",
            {user_id});
    json session = issue_session(state, db, user_id, "otp");
    // The address is checked again because the query can have been edited since the link was made.
    // Without an allowed address the session is answered as JSON.
    if (request.method == "GET" && redirect_allowed(state, redirect_to)) {
      Answer answer = Answer::empty(303);
      // The tokens go after the #, a part of the address that browsers keep to themselves and do
      // not send to the server. Base64url and JWT characters need no encoding there.
      const std::string fragment = "access_token=" + session["access_token"].get<std::string>() +
                                   "&expires_at=" + std::to_string(session["expires_at"].get<std::int64_t>()) +
                                   "&expires_in=" + std::to_string(state.settings.access_token_seconds) +
                                   "&refresh_token=" + session["refresh_token"].get<std::string>() +
                                   "&token_type=bearer&type=" + type;
      answer.headers.emplace_back("Location", redirect_to + "#" + fragment);
      return answer;
    }
    return Answer::of_json(session);
  });
}

}  // namespace

bool looks_like_email(const std::string& email) {
  if (email.size() < 3 || email.size() > 254) return false;
  const auto at = email.find('@');
  if (at == std::string::npos || at == 0 || email.find('@', at + 1) != std::string::npos) return false;
  const auto dot = email.find('.', at);
  if (dot == std::string::npos || dot == at + 1 || dot == email.size() - 1) return false;
  for (unsigned char c : email) {
    // Blanks and control characters are refused, which keeps line breaks out of an address later
    // used in a mail. The loop reads unsigned values, so UTF-8 bytes above 0x7f pass.
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

// The status is repeated in the body as code, so a client that reads just the JSON has it as well.
Answer auth_error(int status, const std::string& error_code, const std::string& message) {
  return Answer::of_json({{"code", status}, {"error_code", error_code}, {"msg", message}}, status);
}

BearerCheck check_bearer(const ServerState& state, const Request& request) {
  BearerCheck out;
  const std::string token = bearer_of(request);
  // Clients may send the publishable key as their bearer; it names no user, so it counts as no
  // token and the caller stays anonymous.
  if (token.empty() || same_secret(token, state.publishable_key)) return out;
  auto verified = verify_jwt(token, state.jwt_secret, state.now(), state.settings.public_url + "/auth/v1");
  if (verified.verdict == JwtVerdict::expired) {
    out.state = BearerState::expired;
    return out;
  }
  // Set before the remaining checks, so each early return below reports a malformed token; valid
  // is set once they have all passed.
  out.state = BearerState::malformed;
  if (verified.verdict != JwtVerdict::valid) return out;
  const json& claims = verified.claims;
  // Only the tokens this server issues: role authenticated, a user and a session.
  if (claims.value("role", json()) != "authenticated" || claims.value("aud", json()) != "authenticated") return out;
  // Read with a null default so that a missing claim fails the tests below and does not throw.
  // Both ids must be UUIDs because handlers cast them with ::uuid in their queries.
  const auto sub = claims.value("sub", json());
  const auto session = claims.value("session_id", json());
  if (!sub.is_string() || !session.is_string() || !is_uuid(sub.get<std::string>()) ||
      !is_uuid(session.get<std::string>())) {
    return out;
  }
  out.state = BearerState::valid;
  out.caller.anonymous = false;
  out.caller.user_id = sub.get<std::string>();
  out.caller.session_id = session.get<std::string>();
  out.caller.claims = claims;
  return out;
}

std::optional<std::string> create_confirmed_user(Connection& db, const std::string& email,
                                                 const std::string& password_hash, const json& user_metadata) {
  const std::string id = random_uuid();
  // On a conflict no row is returned and no error is raised, so the caller's transaction stays
  // usable and can answer in its own words. nullopt means that the account was not created.
  auto rows = db.exec(
      "insert into auth.users (id, email, encrypted_password, email_confirmed_at, raw_app_meta_data,"
      " raw_user_meta_data) values ($1::uuid, $2, $3, now(), '{\"provider\":\"email\",\"providers\":[\"email\"]}',"
      " $4::jsonb) on conflict do nothing returning id",
      {id, email, password_hash, user_metadata.dump()});
  if (rows.size() != 1) return std::nullopt;
  return id;
}

Answer auth_route(ServerState& state, const std::string& route, const Request& request) {
  const std::string& m = request.method;
  if (route == "token" && m == "POST") return token_grant(state, request);
  if (route == "signup" && m == "POST") return sign_up(state, request);
  if (route == "user" && (m == "GET" || m == "PUT")) return user_route(state, request);
  if (route == "logout" && m == "POST") return logout(state, request);
  if (route == "recover" && m == "POST") return recover(state, request);
  if (route == "verify" && (m == "GET" || m == "POST")) return verify(state, request);
  // A known route with the wrong method ends here too, so it is answered 404 like an unknown one.
  return auth_error(404, "not_found", "Not found");
}

}  // namespace vexul::cloud_server
