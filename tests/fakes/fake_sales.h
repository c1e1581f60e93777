#pragma once

// The cloud account's side of the terminal's local sales on the loopback fake:
// `sync_offline_sale_zip22` records every request body and, unless a test answers otherwise,
// takes the sale once: "accepted" with its `sale_id` and one stock receipt per stock-controlled
// product of its items (the summed quantity, at the line's catalogue version + 1). The same sale
// pushed again gets its first answer back and is not taken twice.
//
//   FakeCloud cloud;
//   FakeSales sales(cloud);
//   sales.answer([](const nlohmann::json& body) -> std::optional<FakeReply> {
//     return FakeReply::json({{"status", "conflict"}, {"code", "stock_conflict"}});
//   });

#include "fakes/fake_cloud.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexul::testing {

class FakeSales {
 public:
  // Answers one push instead of the account, when it returns a reply (nothing is taken then).
  using Answer = std::function<std::optional<FakeReply>(const nlohmann::json& body)>;

  explicit FakeSales(FakeCloud& cloud) : state_(std::make_shared<State>()) {
    auto state = state_;
    cloud.on_rpc("sync_offline_sale_zip22", [state](const RecordedRequest& request) {
      const auto body = nlohmann::json::parse(request.body, nullptr, false);
      Answer answer;
      {
        std::lock_guard lock(state->mutex);
        state->bodies.push_back(body);
        answer = state->answer;
      }
      if (answer) {
        if (auto reply = answer(body)) return *reply;
      }
      const nlohmann::json::json_pointer at_sale("/_payload/_sale");
      if (!body.is_object() || !body.contains(at_sale) || !body[at_sale].is_string()) {
        return FakeReply::error(400, "22023", "payload sem venda");
      }
      const std::string sale = body[at_sale].get<std::string>();
      std::lock_guard lock(state->mutex);
      auto taken = state->taken.find(sale);
      if (taken == state->taken.end()) taken = state->taken.emplace(sale, acceptance(body)).first;
      return FakeReply::json(taken->second);
    });
  }

  void answer(Answer answer) {
    std::lock_guard lock(state_->mutex);
    state_->answer = std::move(answer);
  }
  // Every request body, repeats included, in arrival order.
  std::vector<nlohmann::json> bodies() const {
    std::lock_guard lock(state_->mutex);
    return state_->bodies;
  }
  // The sales the account took, by id.
  std::size_t taken() const {
    std::lock_guard lock(state_->mutex);
    return state_->taken.size();
  }

  // "1.500" -> 1500.
  static std::int64_t milliunits(const std::string& quantity) {
    const auto point = quantity.find('.');
    return std::stoll(quantity.substr(0, point)) * 1000 + std::stoll(quantity.substr(point + 1));
  }

  // The account's acceptance of a pushed sale: its receipts from the items, by product.
  static nlohmann::json acceptance(const nlohmann::json& body) {
    const auto& payload = body.at("_payload");
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> moved;  // product -> (version, delta)
    for (const auto& item : payload.at("_items")) {
      if (item.value("no_stock_control", false)) continue;
      auto& [version, delta] = moved[item.at("product_id").get<std::string>()];
      version = item.at("catalog_version").get<std::int64_t>() + 1;
      delta -= milliunits(item.at("quantity").get<std::string>());
    }
    nlohmann::json receipts = nlohmann::json::array();
    for (const auto& [product, applied] : moved) {
      receipts.push_back({{"product_id", product}, {"version", applied.first}, {"delta_milliunits", applied.second}});
    }
    return {{"status", "accepted"}, {"sale_id", payload.at("_sale")}, {"stock_receipts", std::move(receipts)}};
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<nlohmann::json> bodies;
    std::map<std::string, nlohmann::json> taken;
    Answer answer;
  };
  std::shared_ptr<State> state_;
};

}  // namespace vexul::testing
