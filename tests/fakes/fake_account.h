#pragma once

// The cloud account's sign-in and operational side on the loopback fake: the auth service's
// password grant (POST /auth/v1/token?grant_type=password) and user lookup (GET /auth/v1/user) over
// the accounts a test adds, the roles the catalog page lists (GET /rest/v1/user_roles), and the
// remote procedures `operational_access_v26` (the operator's access record a test puts in place)
// and `sync_operational_v26` (pushed events recorded and answered, by default "accepted" with the
// confirmed record). The operator status and the catalogue stay with FakeCatalog.
//
//   FakeCloud cloud;
//   FakeAccount account(cloud);
//   account.add({.id = operator_id, .email = "ana@loja.com", .password = "senha", .token = "token-da-ana"});
//   account.set_access(user_record);

#include "fakes/fake_cloud.h"

#include <nlohmann/json.hpp>

#include <functional>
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
    std::string token;  // the access token the password grant hands out and the lookup accepts
  };
  // Answers one push instead of the default, when it returns a reply.
  using PushAnswer = std::function<std::optional<FakeReply>(const nlohmann::json& event)>;
  // Runs when an access check arrives, before its answer is sent (the caller waits meanwhile).
  using AccessHook = std::function<void()>;

  explicit FakeAccount(FakeCloud& cloud) : state_(std::make_shared<State>()) {
    auto state = state_;
    cloud.on_auth("token", [state](const RecordedRequest& request) {
      if (request.query != "grant_type=password") return FakeReply::error(400, "unsupported_grant_type");
      const auto body = nlohmann::json::parse(request.body, nullptr, false);
      std::lock_guard lock(state->mutex);
      for (const auto& account : state->accounts) {
        if (body.is_object() && body.value("email", "") == account.email &&
            body.value("password", "") == account.password) {
          return FakeReply::json({{"access_token", account.token},
                                  {"token_type", "bearer"},
                                  {"user", {{"id", account.id}, {"email", account.email}}}});
        }
      }
      return FakeReply::json({{"error", "invalid_grant"}, {"error_description", "Invalid login credentials"}}, 400);
    });
    cloud.on_auth("user", [state](const RecordedRequest& request) {
      std::lock_guard lock(state->mutex);
      if (const auto* account = state->by_token(request)) {
        return FakeReply::json({{"id", account->id}, {"email", account->email}});
      }
      return FakeReply::json({{"message", "invalid JWT"}}, 401);
    });
    cloud.on_rest("user_roles", [state](const RecordedRequest& request) {
      std::lock_guard lock(state->mutex);
      if (state->by_token(request) == nullptr) return FakeReply::json({{"message", "invalid JWT"}}, 401);
      return FakeReply::json(state->roles);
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
  // The rows of `user_roles` for every signed-in account: [{establishment_id, role}].
  void set_roles(nlohmann::json rows) {
    std::lock_guard lock(state_->mutex);
    state_->roles = std::move(rows);
  }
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
  struct State {
    mutable std::mutex mutex;
    std::vector<Account> accounts;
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
