#pragma once

// The cloud's side of the interface preferences on the loopback fake. It keeps a directory of
// keyed entries ({key, revision, document}), the store's preferences and its customers
// ({id, revision, document}), and pages them as the pull asks: `ux_directory_page_v1` by key
// after `_after` (text), `ux_customers_page_v4` by id after `_after` (null first), at most
// `_limit`; `ux_snapshot_v4` answers {"preferences": [...]} with the members the other fakes of
// the account set (the store profile's contract and base; a member set so replaces the default),
// or a test answers the whole route itself. The three push routes accept each event
// ({"operation", "status": "accepted"}) unless a script answers otherwise.
//
//   FakeCloud cloud;
//   FakePreferences preferences(cloud);
//   preferences.on_push("sync_ux_operation_zip23", [](const nlohmann::json& body) -> std::optional<FakeReply> {
//     return FakeReply::json({{"operation", body["_event"]["operation"]}, {"status", "conflict"}});
//   });

#include "fakes/fake_cloud.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexul::testing {

class FakePreferences {
 public:
  using Script = std::function<std::optional<FakeReply>(const nlohmann::json& body)>;

  static constexpr const char* push_routes[] = {"sync_ux_operation_zip23", "sync_ux_operation_note_v1",
                                                "vexul_apply_store_markup_v1"};

  explicit FakePreferences(FakeCloud& cloud) : state_(std::make_shared<State>()) {
    cloud.on_rpc("ux_directory_page_v1", [state = state_](const RecordedRequest& request) {
      return state->page(request.json_body(), state->directory, "key", "ux_directory_page_v1");
    });
    cloud.on_rpc("ux_customers_page_v4", [state = state_](const RecordedRequest& request) {
      return state->page(request.json_body(), state->customers, "id", "ux_customers_page_v4");
    });
    cloud.on_rpc("ux_snapshot_v4", [state = state_](const RecordedRequest& request) {
      std::lock_guard lock(state->mutex);
      if (auto it = state->scripts.find("ux_snapshot_v4"); it != state->scripts.end()) {
        if (auto reply = it->second(request.json_body())) return *reply;
      }
      nlohmann::json answer = {{"preferences", state->preferences}};
      answer.update(state->snapshot_members);
      return FakeReply::json(answer);
    });
    for (const char* route : push_routes) {
      cloud.on_rpc(route, [state = state_, route](const RecordedRequest& request) {
        const nlohmann::json body = request.json_body();
        std::lock_guard lock(state->mutex);
        state->pushed.emplace_back(route, body);
        if (auto it = state->scripts.find(route); it != state->scripts.end()) {
          if (auto reply = it->second(body)) return *reply;
        }
        return FakeReply::json({{"operation", body["_event"]["operation"]}, {"status", "accepted"}});
      });
    }
  }

  // The entries kept, each in key (or id) order as the cloud's pages give them.
  void put_entry(const std::string& key, std::int64_t revision, const nlohmann::json& document) {
    std::lock_guard lock(state_->mutex);
    state_->directory[key] = {{"key", key}, {"revision", revision}, {"document", document}};
  }
  void put_customer(const std::string& id, std::int64_t revision, const nlohmann::json& document) {
    std::lock_guard lock(state_->mutex);
    state_->customers[id] = {{"id", id}, {"revision", revision}, {"document", document}};
  }
  void put_preference(const std::string& key, std::int64_t revision, const nlohmann::json& document) {
    std::lock_guard lock(state_->mutex);
    state_->preferences.push_back({{"key", key}, {"revision", revision}, {"document", document}});
  }
  // One member of the snapshot answer.
  void set_snapshot_member(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(state_->mutex);
    state_->snapshot_members[key] = std::move(value);
  }
  // Answers a route (a page, the snapshot or a push) in the default's place when it returns a reply.
  void on(const std::string& route, Script script) {
    std::lock_guard lock(state_->mutex);
    state_->scripts[route] = std::move(script);
  }
  // The push bodies received, with their route, in arrival order.
  std::vector<std::pair<std::string, nlohmann::json>> pushed() const {
    std::lock_guard lock(state_->mutex);
    return state_->pushed;
  }

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, nlohmann::json> directory, customers;
    nlohmann::json preferences = nlohmann::json::array();
    nlohmann::json snapshot_members = nlohmann::json::object();
    std::map<std::string, Script> scripts;
    std::vector<std::pair<std::string, nlohmann::json>> pushed;

    FakeReply page(const nlohmann::json& body, const std::map<std::string, nlohmann::json>& rows, const char*,
                   const char* route) {
      std::lock_guard lock(mutex);
      if (auto it = scripts.find(route); it != scripts.end()) {
        if (auto reply = it->second(body)) return *reply;
      }
      const std::string after = body["_after"].is_string() ? body["_after"].get<std::string>() : "";
      const auto limit = body["_limit"].get<std::size_t>();
      nlohmann::json out = nlohmann::json::array();
      for (auto it = rows.upper_bound(after); it != rows.end() && out.size() < limit; ++it) out.push_back(it->second);
      return FakeReply::json(out);
    }
  };
  std::shared_ptr<State> state_;
};

}  // namespace vexul::testing
