#pragma once

// The cloud account's sign-in and operational side on the loopback fake: the auth service's
// password and refresh grants (POST /auth/v1/token), user lookup (GET /auth/v1/user), sign-up,
// sign-out and recovery over the accounts a test adds; the tables the sign-in reads (GET
// /rest/v1/user_roles and /rest/v1/establishments, one object when the client asks for one, and a
// store inserted only with the caller as its owner); the `operational-users` function (capabilities,
// an account created once per operation, a password reset); and the remote procedures
// `operational_access_v26` (the operator's access record a test puts in place) and
// `sync_operational_v26` (pushed events recorded and answered, by default "accepted" with the
// confirmed record). The operator status and the catalogue stay with FakeCatalog.
//
//   FakeCloud cloud;
//   FakeAccount account(cloud);
//   account.add({.id = operator_id, .email = "ana@loja.com", .password = "senha", .token = "token-da-ana"});
//   account.set_access(user_record);

#include "fakes/fake_cloud.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexul::testing {

class FakeAccount {
 public:
  struct Account {
    std::string id;
    std::string email;
    std::string password;
    std::string token;      // the access token the password grant hands out and the lookup accepts
    bool confirmed = true;  // an account still to confirm its e-mail gets no token
  };
  struct Store {
    std::string id;
    std::string name;
    std::string owner_id;
  };
  // Answers one push instead of the default, when it returns a reply.
  using PushAnswer = std::function<std::optional<FakeReply>(const nlohmann::json& event)>;
  // Runs when an access check arrives, before its answer is sent (the caller waits meanwhile).
  using AccessHook = std::function<void()>;

  explicit FakeAccount(FakeCloud& cloud) : state_(std::make_shared<State>()) {
    auto state = state_;
    cloud.on_auth("token", [state](const RecordedRequest& request) {
      const auto body = nlohmann::json::parse(request.body, nullptr, false);
      std::lock_guard lock(state->mutex);
      if (request.query == "grant_type=password") {
        for (const auto& account : state->accounts) {
          if (body.is_object() && body.value("email", "") == account.email &&
              body.value("password", "") == account.password) {
            if (!account.confirmed) return auth_error(400, "email_not_confirmed", "Email not confirmed");
            return auth_json(session_of(account));
          }
        }
        return auth_error(400, "invalid_credentials", "Invalid login credentials");
      }
      if (request.query == "grant_type=refresh_token") {
        for (const auto& account : state->accounts) {
          if (body.is_object() && body.value("refresh_token", "") == refresh_of(account)) {
            ++state->refreshes;
            return auth_json(session_of(account));
          }
        }
        return auth_error(400, "refresh_token_not_found", "Invalid Refresh Token");
      }
      return auth_error(400, "unsupported_grant_type", "grant");
    });
    cloud.on_auth("user", [state](const RecordedRequest& request) {
      std::lock_guard lock(state->mutex);
      if (const auto* account = state->by_token(request)) return auth_json(user_of(*account));
      return auth_error(401, "bad_jwt", "invalid JWT");
    });
    cloud.on_auth("logout", [state](const RecordedRequest&) {
      std::lock_guard lock(state->mutex);
      ++state->sign_outs;
      return FakeReply::raw("", 204);
    });
    cloud.on_auth("recover", [](const RecordedRequest&) { return auth_json(nlohmann::json::object()); });
    cloud.on_auth("signup", [state](const RecordedRequest& request) {
      const auto body = nlohmann::json::parse(request.body, nullptr, false);
      if (!body.is_object() || !body.contains("email")) return auth_error(400, "validation_failed", "email");
      std::lock_guard lock(state->mutex);
      const std::string email = body.value("email", "");
      for (const auto& account : state->accounts) {
        if (account.email == email) return auth_error(422, "user_already_exists", "User already registered");
      }
      Account pending{next_id(state->accounts.size()), email, body.value("password", ""),
                      "token-" + std::to_string(state->accounts.size() + 1), false};
      state->accounts.push_back(pending);
      nlohmann::json user = user_of(pending);
      user["identities"] = nlohmann::json::array({{{"provider", "email"}, {"user_id", pending.id}}});
      user["confirmation_sent_at"] = now_text();
      return auth_json(user);
    });
    cloud.on_rest("user_roles", [state](const RecordedRequest& request) {
      std::lock_guard lock(state->mutex);
      const auto* caller = state->by_token(request);
      if (caller == nullptr) return FakeReply::json({{"code", "PGRST301"}, {"message", "invalid JWT"}}, 401);
      const auto user = eq_filter(request, "user_id");
      const auto store = eq_filter(request, "establishment_id");
      nlohmann::json rows = nlohmann::json::array();
      for (const auto& row : state->roles) {
        // A row without a user belongs to every signed-in account.
        const std::string owner = row.value("user_id", caller->id);
        if (user && owner != *user) continue;
        if (store && row.value("establishment_id", "") != *store) continue;
        rows.push_back({{"establishment_id", row.value("establishment_id", "")}, {"role", row.value("role", "")}});
      }
      return table_rows(request, rows);
    });
    cloud.on_rest("establishments", [state](const RecordedRequest& request) {
      std::lock_guard lock(state->mutex);
      const auto* caller = state->by_token(request);
      if (caller == nullptr) return FakeReply::json({{"code", "PGRST301"}, {"message", "invalid JWT"}}, 401);
      if (request.method == "POST") {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || body.value("owner_id", "") != caller->id) {
          return FakeReply::json({{"code", "42501"}, {"message", "new row violates row-level security policy"}}, 403);
        }
        state->stores.push_back({body.value("id", ""), body.value("name", ""), caller->id});
        state->roles.push_back(
            {{"user_id", caller->id}, {"establishment_id", body.value("id", "")}, {"role", "admin"}});
        return FakeReply::raw("", 201);
      }
      const auto id = eq_filter(request, "id");
      const auto owner = eq_filter(request, "owner_id");
      nlohmann::json rows = nlohmann::json::array();
      for (const auto& store : state->stores) {
        if ((id && store.id != *id) || (owner && store.owner_id != *owner)) continue;
        rows.push_back({{"id", store.id}, {"name", store.name}, {"owner_id", store.owner_id}});
      }
      return table_rows(request, rows);
    });
    cloud.on("POST", "/functions/v1/operational-users", [state](const RecordedRequest& request) {
      const auto body = nlohmann::json::parse(request.body, nullptr, false);
      std::lock_guard lock(state->mutex);
      state->user_service_calls.push_back(body.is_discarded() ? nlohmann::json() : body);
      const auto* caller = state->by_token(request);
      if (caller == nullptr) return FakeReply::json({{"error", "unauthorized"}, {"code", "unauthorized"}}, 401);
      const std::string action = body.is_object() ? body.value("action", "") : "";
      if (action == "capabilities") return FakeReply::json({{"ok", true}, {"permissions_schema", 1}});
      if (action == "reset") return FakeReply::json({{"ok", true}});
      if (action != "create") return FakeReply::json({{"error", "ação inválida"}, {"code", "invalid"}}, 400);
      // The same operation is the same account: a repeat answers the first creation.
      const std::string operation = body.value("operation", "");
      if (const auto made = state->created.find(operation); made != state->created.end()) {
        return FakeReply::json({{"ok", true}, {"record", {{"id", made->second}}}});
      }
      for (const auto& account : state->accounts) {
        if (account.email == body.value("email", "")) {
          return FakeReply::json({{"error", "conta existente"}, {"code", "account_exists"}}, 409);
        }
      }
      Account made{next_id(state->accounts.size()), body.value("email", ""), body.value("password", ""),
                   "token-" + std::to_string(state->accounts.size() + 1), true};
      state->accounts.push_back(made);
      state->created[operation] = made.id;
      return FakeReply::json({{"ok", true}, {"record", {{"id", made.id}}}});
    });
    cloud.on_rpc("operational_access_v26", [state](const RecordedRequest&) {
      AccessHook hook;
      {
        std::lock_guard lock(state->mutex);
        ++state->access_calls;
        hook = state->access_hook;
      }
      if (hook) hook();
      std::lock_guard lock(state->mutex);
      return state->access;
    });
    cloud.on_rpc("sync_operational_v26", [state](const RecordedRequest& request) {
      const auto event = request.json_body().value("_event", nlohmann::json());
      PushAnswer answer;
      {
        std::lock_guard lock(state->mutex);
        state->pushed.push_back(event);
        answer = state->push_answer;
      }
      if (answer) {
        if (auto reply = answer(event)) return *reply;
      }
      return FakeReply::json(accepted(event));
    });
  }

  void add(Account account) {
    std::lock_guard lock(state_->mutex);
    state_->accounts.push_back(std::move(account));
  }
  // The rows of `user_roles`: [{establishment_id, role}] for every signed-in account, or with
  // `user_id` for that account alone.
  void set_roles(nlohmann::json rows) {
    std::lock_guard lock(state_->mutex);
    state_->roles = std::move(rows);
  }
  void add_store(Store store) {
    std::lock_guard lock(state_->mutex);
    state_->stores.push_back(std::move(store));
  }
  int refreshes() const {
    std::lock_guard lock(state_->mutex);
    return state_->refreshes;
  }
  int sign_outs() const {
    std::lock_guard lock(state_->mutex);
    return state_->sign_outs;
  }
  std::vector<nlohmann::json> user_service_calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->user_service_calls;
  }
  // The refresh token the grants hand out with the account's access token.
  static std::string refresh_of(const Account& account) { return "refresh-" + account.token; }
  void set_access(nlohmann::json record) { set_access_reply(FakeReply::json(record)); }
  void set_access_reply(FakeReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->access = std::move(reply);
  }
  void on_access(AccessHook hook) {
    std::lock_guard lock(state_->mutex);
    state_->access_hook = std::move(hook);
  }
  void answer_pushes(PushAnswer answer) {
    std::lock_guard lock(state_->mutex);
    state_->push_answer = std::move(answer);
  }
  int access_calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->access_calls;
  }
  std::vector<nlohmann::json> pushed() const {
    std::lock_guard lock(state_->mutex);
    return state_->pushed;
  }

  // The cloud's confirmation of a pushed event: its record at the next revision.
  static nlohmann::json accepted(const nlohmann::json& event) {
    return {{"operation", event.value("operation", nlohmann::json())},
            {"status", "accepted"},
            {"record",
             {{"kind", event.value("kind", nlohmann::json())},
              {"id", event.value("id", nlohmann::json())},
              {"revision", event.value("expected_revision", 0) + 1},
              {"document", event.value("document", nlohmann::json())}}}};
  }

 private:
  // The auth service names its API version; the client reads error codes only then.
  static FakeReply auth_json(const nlohmann::json& value, int status = 200) {
    return FakeReply::json(value, status).with_header("x-supabase-api-version", "2024-01-01");
  }
  static FakeReply auth_error(int status, const std::string& code, const std::string& message) {
    return auth_json({{"code", code}, {"error_code", code}, {"msg", message}, {"message", message}}, status);
  }
  static nlohmann::json user_of(const Account& account) {
    return {{"id", account.id},
            {"aud", "authenticated"},
            {"role", "authenticated"},
            {"email", account.email},
            {"email_confirmed_at", account.confirmed ? nlohmann::json("2026-01-01T00:00:00Z") : nlohmann::json()},
            {"app_metadata", nlohmann::json::object()},
            {"user_metadata", nlohmann::json::object()},
            {"created_at", "2026-01-01T00:00:00Z"}};
  }
  // An hour from the machine's clock: the window's client refreshes a session near its end.
  static nlohmann::json session_of(const Account& account) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return {{"access_token", account.token}, {"refresh_token", refresh_of(account)},
            {"token_type", "bearer"},        {"expires_in", 3600},
            {"expires_at", now + 3600},      {"user", user_of(account)}};
  }
  static std::string now_text() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
  }
  static std::string next_id(std::size_t n) {
    char text[37];
    std::snprintf(text, sizeof text, "acc00000-0000-4000-8000-%012zu", n + 1);
    return text;
  }
  // The value of a PostgREST `eq.` filter of the query, none when absent.
  static std::optional<std::string> eq_filter(const RecordedRequest& request, const std::string& name) {
    const std::string key = name + "=eq.";
    for (std::size_t at = 0; at <= request.query.size();) {
      const auto end = std::min(request.query.find('&', at), request.query.size());
      const std::string part = request.query.substr(at, end - at);
      if (part.starts_with(key)) return part.substr(key.size());
      at = end + 1;
    }
    return std::nullopt;
  }
  // One object when the client asks for exactly one (406 otherwise), else the array.
  static FakeReply table_rows(const RecordedRequest& request, const nlohmann::json& rows) {
    const auto accept = request.header("Accept");
    if (!accept || accept->find("vnd.pgrst.object") == std::string::npos) return FakeReply::json(rows);
    if (rows.size() != 1) return FakeReply::json({{"code", "PGRST116"}, {"message", "not one row"}}, 406);
    return FakeReply::json(rows[0]);
  }

  struct State {
    mutable std::mutex mutex;
    std::vector<Account> accounts;
    std::vector<Store> stores;
    std::map<std::string, std::string> created;  // operation to the account it made
    std::vector<nlohmann::json> user_service_calls;
    int refreshes = 0;
    int sign_outs = 0;
    nlohmann::json roles = nlohmann::json::array();
    FakeReply access = FakeReply::json(nullptr);
    AccessHook access_hook;
    PushAnswer push_answer;
    int access_calls = 0;
    std::vector<nlohmann::json> pushed;

    const Account* by_token(const RecordedRequest& request) const {
      const auto authorization = request.header("Authorization");
      for (const auto& account : accounts) {
        if (authorization && *authorization == "Bearer " + account.token) return &account;
      }
      return nullptr;
    }
  };

  std::shared_ptr<State> state_;
};

}  // namespace vexul::testing
