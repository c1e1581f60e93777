#pragma once

// The cloud account's product administration on the loopback fake: `product_admin_page_v1` paged
// from the administrative records a test puts in place (by id after `_after`, at most `_limit`),
// `sync_product_admin_v1` applying a pushed edit once as the cloud does (the revision the edit was
// made against must be the record's; the fields are laid over the record, its revision advances,
// a stock change is counted and answered with its receipt; the same operation again gets its
// first answer), and `vexul_store_markup_history_v1` answering the history a test sets.
//
//   FakeCloud cloud;
//   FakeProductAdmin admin(cloud);
//   admin.put(fake_admin_record(store, 1, "Caneta"));
//   ... sync run ...
//   EXPECT_EQ(admin.pushed().size(), 1u);

#include "fakes/fake_cloud.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexul::testing {

// The administrative record of the n-th product (id 00000000-0000-4000-8000-…n) as the cloud pages it.
inline nlohmann::json fake_admin_record(const std::string& store, long long n, const std::string& name,
                                        std::int64_t revision = 1) {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012lld", n);
  return {{"id", id},
          {"establishment_id", store},
          {"admin_revision", revision},
          {"name", name},
          {"barcode", ""},
          {"unit", "un"},
          {"status", "active"},
          {"price_cents", 1000},
          {"cost_cents", 500},
          {"minimum_quantity", 0},
          {"notes", ""},
          {"photo_path", nullptr},
          {"created_at", "2026-01-01T00:00:00.000Z"},
          {"storage_location", ""},
          {"version", 1},
          {"stock_quantity", 0}};
}

class FakeProductAdmin {
 public:
  // Answers a pushed event not applied yet instead of applying it, when it returns a reply (a
  // scripted answer is not remembered: the same event sent again is asked again).
  using EditAnswer = std::function<std::optional<FakeReply>(const nlohmann::json& event)>;

  explicit FakeProductAdmin(FakeCloud& cloud) : state_(std::make_shared<State>()) {
    auto state = state_;
    cloud.on_rpc("product_admin_page_v1", [state](const RecordedRequest& request) {
      const auto body = request.json_body();
      std::lock_guard lock(state->mutex);
      state->page_requests.push_back(body);
      nlohmann::json page = nlohmann::json::array();
      const auto limit = body.value("_limit", 0);
      for (auto it = state->records.upper_bound(body.value("_after", "")); it != state->records.end(); ++it) {
        if (static_cast<std::int64_t>(page.size()) >= limit) break;
        page.push_back(it->second);
      }
      return FakeReply::json(page);
    });
    cloud.on_rpc("sync_product_admin_v1", [state](const RecordedRequest& request) {
      const auto body = request.json_body();
      return state->push(body.value("_store", ""), body.value("_event", nlohmann::json()));
    });
    cloud.on_rpc("vexul_store_markup_history_v1", [state](const RecordedRequest& request) {
      const auto body = request.json_body();
      std::lock_guard lock(state->mutex);
      ++state->history_calls;
      if (state->history_reply) return *state->history_reply;
      return FakeReply::json({{"store", body.value("_store", "")}, {"history", state->history}});
    });
  }

  // A record of the account, by its `id`.
  void put(nlohmann::json record) {
    const std::string id = record.at("id").get<std::string>();
    std::lock_guard lock(state_->mutex);
    state_->records[id] = std::move(record);
  }
  std::optional<nlohmann::json> record(const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->records.find(id);
    if (it == state_->records.end()) return std::nullopt;
    return it->second;
  }
  void answer_edits(EditAnswer answer) {
    std::lock_guard lock(state_->mutex);
    state_->edit_answer = std::move(answer);
  }
  // The events pushed, repeats included, in arrival order.
  std::vector<nlohmann::json> pushed() const {
    std::lock_guard lock(state_->mutex);
    return state_->pushed;
  }
  // The bodies of the page calls, in arrival order.
  std::vector<nlohmann::json> page_requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->page_requests;
  }
  // The account's stock change of a product, in thousandths, from the edits it accepted.
  std::int64_t stock_change(const std::string& product) const {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->stock.find(product);
    return it == state_->stock.end() ? 0 : it->second;
  }

  void set_markup_history(nlohmann::json history) {
    std::lock_guard lock(state_->mutex);
    state_->history = std::move(history);
  }
  // Answers every history call with `reply` instead (none: the history again).
  void set_markup_history_reply(std::optional<FakeReply> reply) {
    std::lock_guard lock(state_->mutex);
    state_->history_reply = std::move(reply);
  }
  int history_calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->history_calls;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::map<std::string, nlohmann::json> records;  // by id
    std::map<std::string, nlohmann::json> answers;  // by operation
    std::map<std::string, std::int64_t> stock;      // by product
    std::map<std::string, std::int64_t> versions;   // stock version by product
    std::vector<nlohmann::json> pushed;
    std::vector<nlohmann::json> page_requests;
    EditAnswer edit_answer;
    nlohmann::json history = nlohmann::json::array();
    std::optional<FakeReply> history_reply;
    int history_calls = 0;

    FakeReply push(const std::string& store, const nlohmann::json& event) {
      const std::string operation = event.value("operation", "");
      EditAnswer answer_with;
      {
        std::lock_guard lock(mutex);
        pushed.push_back(event);
        if (const auto it = answers.find(operation); it != answers.end()) return FakeReply::json(it->second);
        answer_with = edit_answer;
      }
      if (answer_with) {
        if (auto reply = answer_with(event)) return *reply;
      }
      std::lock_guard lock(mutex);
      const nlohmann::json answer = apply(store, event);
      answers[operation] = answer;
      return FakeReply::json(answer);
    }

    nlohmann::json apply(const std::string& store, const nlohmann::json& event) {
      const std::string operation = event.value("operation", "");
      const std::string product = event.value("product", "");
      const std::int64_t expected = event.value("expected_revision", std::int64_t{-1});
      const nlohmann::json& edit = event.at("document");
      auto found = records.find(product);
      const std::int64_t current = found == records.end() ? 0 : found->second.value("admin_revision", 0);
      if (current != expected) return {{"operation", operation}, {"status", "conflict"}, {"code", "stale_revision"}};
      nlohmann::json record = found == records.end()
                                  ? nlohmann::json{{"id", product},         {"establishment_id", store},
                                                   {"photo_path", nullptr}, {"created_at", "2026-01-01T00:00:00.000Z"},
                                                   {"version", 1},          {"stock_quantity", 0}}
                                  : found->second;
      record.update(edit.value("fields", nlohmann::json::object()));
      record["admin_revision"] = expected + 1;
      nlohmann::json answer = {
          {"operation", operation}, {"status", "accepted"}, {"product", product}, {"revision", expected + 1}};
      const std::int64_t delta = edit.value("stock_delta_milliunits", std::int64_t{0});
      if (delta != 0) {
        stock[product] += delta;
        // The catalogue publishes its rows at version 1: the change is counted from version 2 on.
        const std::int64_t version = ++versions.try_emplace(product, 1).first->second;
        answer["stock_receipt"] = {{"product_id", product}, {"delta_milliunits", delta}, {"version", version}};
      }
      records[product] = std::move(record);
      return answer;
    }
  };

  std::shared_ptr<State> state_;
};

}  // namespace vexul::testing
