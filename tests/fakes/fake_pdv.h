#pragma once

// The cloud account's side of the PDV operation push on the loopback fake: the three procedures
// `sync_pdv_operation_zip23`, `sync_pdv_order_stock_v1` and `sync_pdv_order_advances_v1` take an
// event as the cloud does. By default the account applies a new operation once and accepts it with
// one stock receipt per product whose stock the operation moved (and, for a conversion, one per
// product its sale took), each at the product's next cloud version; the same operation id again
// gets its first answer. A test may answer an event otherwise (conflict, error, another status, a
// malformed body, a dropped connection) from the default answer it is handed.
//
//   FakeCloud cloud;
//   FakePdvOperations pdv(cloud);
//   pdv.answer([](const nlohmann::json& event, const nlohmann::json& accepted) -> std::optional<FakeReply> {
//     return FakeReply::json({{"status", "conflict"}, {"code", "revision_conflict"}});
//   });
//   ... push ...
//   EXPECT_EQ(pdv.pushed().at(0).procedure, "sync_pdv_order_stock_v1");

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

class FakePdvOperations {
 public:
  static constexpr const char* procedures[] = {"sync_pdv_operation_zip23", "sync_pdv_order_stock_v1",
                                               "sync_pdv_order_advances_v1"};

  // Replaces the account's answer to an event when it returns a reply; `accepted` is the answer
  // the account would give. A reply given here is not remembered.
  using Answer = std::function<std::optional<FakeReply>(const nlohmann::json& event, const nlohmann::json& accepted)>;

  struct Push {
    std::string procedure;
    nlohmann::json store;
    nlohmann::json event;
  };

  explicit FakePdvOperations(FakeCloud& cloud) : state_(std::make_shared<State>()) {
    for (const char* procedure : procedures) {
      cloud.on_rpc(procedure, [state = state_, name = std::string(procedure)](const RecordedRequest& request) {
        const auto body = request.json_body();
        return state->push(name, body.value("_store", nlohmann::json()), body.value("_event", nlohmann::json()));
      });
    }
  }

  void answer(Answer answer) {
    std::lock_guard lock(state_->mutex);
    state_->answer = std::move(answer);
  }
  // Every event received, repeats included, in arrival order.
  std::vector<Push> pushed() const {
    std::lock_guard lock(state_->mutex);
    return state_->pushed;
  }
  // How many distinct operations the account applied.
  std::size_t applied() const {
    std::lock_guard lock(state_->mutex);
    return state_->answers.size();
  }
  // The cloud stock change applied so far to a product, in milliunits.
  std::int64_t stock_change(const std::string& product) const {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->stock.find(product);
    return it == state_->stock.end() ? 0 : it->second;
  }

  // Quantities of a document per product, stock-controlled lines only.
  static std::map<std::string, std::int64_t> quantities(const nlohmann::json& document) {
    std::map<std::string, std::int64_t> out;
    if (!document.is_object() || !document.contains("items")) return out;
    for (const auto& item : document["items"]) {
      if (item.value("no_stock_control", false)) continue;
      out[item.value("product_id", "")] += item.value("quantity_milliunits", std::int64_t{0});
    }
    return out;
  }

  // The stock an operation moves, per product, old − new: what the account applies to its stock.
  static std::map<std::string, std::int64_t> movements(const nlohmann::json& event) {
    const std::string action = event.value("action", "");
    const nlohmann::json before = event.contains("before") && event["before"].is_object()
                                      ? event["before"].value("document", nlohmann::json())
                                      : nlohmann::json();
    const nlohmann::json& after = event["document"];
    const auto committing = [](const nlohmann::json& d) {
      return d.is_object() && d.value("stock_commitment_version", 0) == 1;
    };
    std::map<std::string, std::int64_t> old_quantities, new_quantities;
    if (action == "edit") {
      old_quantities = quantities(before);
      new_quantities = quantities(after);
    } else if (action == "cancel") {
      old_quantities = quantities(before);
    } else if ((action == "order" && committing(after)) || action == "quote_order") {
      if (committing(before)) old_quantities = quantities(before);
      new_quantities = quantities(after);
    } else if ((action == "convert" || action == "cancel_order") && committing(after)) {
      old_quantities = quantities(before);
    }
    std::map<std::string, std::int64_t> out;
    for (const auto& [product, quantity] : old_quantities) out[product] += quantity;
    for (const auto& [product, quantity] : new_quantities) out[product] -= quantity;
    std::erase_if(out, [](const auto& entry) { return entry.second == 0; });
    return out;
  }

  // What the sale of a conversion takes, from its sale payload ("1.500" is 1500 milliunits).
  static std::map<std::string, std::int64_t> sale_movements(const nlohmann::json& payload) {
    std::map<std::string, std::int64_t> out;
    for (const auto& item : payload.value("items", nlohmann::json::array())) {
      if (item.value("no_stock_control", false)) continue;
      const std::string quantity = item.value("quantity", "0.000");
      const auto point = quantity.find('.');
      const std::int64_t milliunits =
          std::stoll(quantity.substr(0, point)) * 1000 + std::stoll(quantity.substr(point + 1));
      out[item.value("product_id", "")] -= milliunits;
    }
    return out;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::map<std::string, nlohmann::json> answers;  // by operation
    std::map<std::string, std::int64_t> versions;   // product → cloud version
    std::map<std::string, std::int64_t> stock;      // product → change applied
    std::vector<Push> pushed;
    Answer answer;

    nlohmann::json receipts(const std::map<std::string, std::int64_t>& moved) {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& [product, delta] : moved) {
        stock[product] += delta;
        out.push_back({{"product_id", product}, {"version", ++versions[product]}, {"delta_milliunits", delta}});
      }
      return out;
    }

    FakeReply push(const std::string& procedure, const nlohmann::json& store, const nlohmann::json& event) {
      std::unique_lock lock(mutex);
      pushed.push_back({procedure, store, event});
      const std::string operation = event.value("operation", "");
      if (const auto it = answers.find(operation); it != answers.end()) return FakeReply::json(it->second);
      // The default answer is worked out first and kept only when the test does not replace it.
      const auto saved_versions = versions;
      const auto saved_stock = stock;
      nlohmann::json accepted = {{"status", "accepted"}, {"operation", operation}, {"code", "applied"}};
      accepted["stock_receipts"] = receipts(movements(event));
      if (event.contains("sale_payload") && event["sale_payload"].is_object()) {
        accepted["sale_id"] = event["sale_payload"].value("sale", "");
        accepted["sale_stock_receipts"] = receipts(sale_movements(event["sale_payload"]));
      }
      const Answer replace = answer;
      lock.unlock();
      std::optional<FakeReply> reply;
      if (replace) reply = replace(event, accepted);
      lock.lock();
      if (reply) {
        versions = saved_versions;
        stock = saved_stock;
        return *reply;
      }
      answers[operation] = accepted;
      return FakeReply::json(accepted);
    }
  };

  std::shared_ptr<State> state_;
};

}  // namespace vexul::testing
