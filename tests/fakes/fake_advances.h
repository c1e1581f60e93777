#pragma once

// The cloud account's side of order advances on the loopback fake, over the shared cash's ledger
// (FakeCentral): `sync_order_advance_v1` accepts a pushed advance event, `sync_order_advance_
// resolution_v1` a pushed resolution with the receipt of the event it regularises, and
// `order_advances_page_v1` pages through the journal. By default every new event is accepted once
// and kept in the ledger's journal with the order's revision before it (an order's n-th event is
// confirmed with revision n and paged with n − 1); the same operation again gets its first answer
// back. A page holds the journal rows whose event operation sorts after `_after`, at most
// `_limit`, in operation order. A test may answer otherwise (another status, a bad revision,
// another event, pages of its own) from the default it is handed.
//
//   FakeCloud cloud;  FakeShop shop(cloud);  FakeCentral central(cloud, store);
//   FakeAdvances advances(cloud, central);
//   advances.on_push([](const nlohmann::json& body, const nlohmann::json& standard) -> std::optional<FakeReply> {
//     return FakeReply::json({{"operation", body["_event"]["operation"]}, {"status", "conflict"}});
//   });

#include "fakes/fake_central.h"
#include "fakes/fake_cloud.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexul::testing {

class FakeAdvances {
 public:
  // Replaces the account's answer when it returns a reply; `standard` is the answer it would give.
  // A push answered by the script keeps nothing in the journal.
  using Script = std::function<std::optional<FakeReply>(const nlohmann::json& body, const nlohmann::json& standard)>;

  FakeAdvances(FakeCloud& cloud, FakeCentral& central, std::string store)
      : state_(std::make_shared<State>(central, std::move(store))) {
    cloud.on_rpc("sync_order_advance_v1",
                 [state = state_](const RecordedRequest& request) { return state->push(request.json_body(), false); });
    cloud.on_rpc("sync_order_advance_resolution_v1",
                 [state = state_](const RecordedRequest& request) { return state->push(request.json_body(), true); });
    cloud.on_rpc("order_advances_page_v1",
                 [state = state_](const RecordedRequest& request) { return state->page(request.json_body()); });
  }

  void on_push(Script script) {
    std::lock_guard lock(state_->mutex);
    state_->push_script = std::move(script);
  }
  void on_page(Script script) {
    std::lock_guard lock(state_->mutex);
    state_->page_script = std::move(script);
  }
  // The bodies received, in arrival order.
  std::vector<nlohmann::json> pushes() const {
    std::lock_guard lock(state_->mutex);
    return state_->pushes;
  }
  std::vector<nlohmann::json> page_requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->page_requests;
  }

 private:
  struct State {
    State(FakeCentral& c, std::string s) : central(c), store(std::move(s)) {}
    FakeCentral& central;
    std::string store;
    mutable std::mutex mutex;
    Script push_script;
    Script page_script;
    std::vector<nlohmann::json> pushes;
    std::vector<nlohmann::json> page_requests;

    // The order's revision once `event` is in the journal: its position among the order's rows.
    std::int64_t revision_of(const nlohmann::json& event) const {
      std::int64_t before = 0;
      for (const auto& row : central.order_advances()) {
        if (row["event"].value("operation", "") == event.value("operation", "")) return row.value("revision", 0) + 1;
        if (row["event"].value("order", "") == event.value("order", "")) ++before;
      }
      return before + 1;
    }
    bool journal_has(const nlohmann::json& event) const {
      for (const auto& row : central.order_advances()) {
        if (row["event"].value("operation", "") == event.value("operation", "")) return true;
      }
      return false;
    }

    FakeReply push(const nlohmann::json& body, bool resolution) {
      std::unique_lock lock(mutex);
      pushes.push_back(body);
      const nlohmann::json event = body.value("_event", nlohmann::json::object());
      const nlohmann::json advance = resolution ? event.value("original_event", nlohmann::json::object()) : event;
      const std::int64_t revision = revision_of(advance);
      const nlohmann::json receipt = {{"operation", advance.value("operation", "")},
                                      {"status", "accepted"},
                                      {"receipt_contract", "order_advance_v1"},
                                      {"establishment_id", store},
                                      {"event", advance},
                                      {"revision", revision}};
      nlohmann::json standard = receipt;
      if (resolution) {
        standard = {{"operation", event.value("operation", "")},
                    {"status", "accepted"},
                    {"receipt_contract", "order_advance_resolution_v1"},
                    {"establishment_id", store},
                    {"event", event},
                    {"source_receipt", receipt}};
      }
      if (push_script) {
        const Script script = push_script;
        lock.unlock();
        if (auto reply = script(body, standard)) return *reply;
        lock.lock();
      }
      if (!journal_has(advance)) {
        central.put_order_advance({{"establishment_id", store}, {"event", advance}, {"revision", revision - 1}});
      }
      return FakeReply::json(standard);
    }

    FakeReply page(const nlohmann::json& body) {
      std::unique_lock lock(mutex);
      page_requests.push_back(body);
      auto rows = central.order_advances();
      std::sort(rows.begin(), rows.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
        return a["event"].value("operation", "") < b["event"].value("operation", "");
      });
      const std::string after = body.value("_after", "");
      const std::size_t limit = body.value("_limit", 0u);
      nlohmann::json standard = nlohmann::json::array();
      for (const auto& row : rows) {
        if (row["event"].value("operation", "") > after && standard.size() < limit) standard.push_back(row);
      }
      if (page_script) {
        const Script script = page_script;
        lock.unlock();
        if (auto reply = script(body, standard)) return *reply;
      }
      return FakeReply::json(standard);
    }
  };
  std::shared_ptr<State> state_;
};

}  // namespace vexul::testing
