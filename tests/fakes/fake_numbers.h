#pragma once

// The cloud account's commercial numbering on the loopback fake: `vexul_document_numbers_page_v1`
// answered from the numbers a test puts in place, per kind, as pages of the rows whose id is above
// `_after` (byte order) in id order, at most `_limit` rows, as the cloud cuts them; and a hook to
// answer one page call otherwise.
//
//   FakeCloud cloud;
//   FakeNumbering numbering(cloud);
//   numbering.number("sale", sale_id, 17);
//   ... numbers step ...
//   EXPECT_EQ(numbering.page_calls("sale"), 1);

#include "fakes/fake_cloud.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vexul::testing {

class FakeNumbering {
 public:
  // Answers the page call of `kind` numbered `call` (from 1) instead of the rows, when it returns
  // a reply.
  using Override = std::function<std::optional<FakeReply>(const std::string& kind, int call)>;

  explicit FakeNumbering(FakeCloud& cloud) : state_(std::make_shared<State>()) {
    cloud.on_rpc("vexul_document_numbers_page_v1", [state = state_](const RecordedRequest& request) {
      const auto body = request.json_body();
      const std::string kind = body.at("_kind").get<std::string>();
      const std::string after = body.at("_after").get<std::string>();
      const auto limit = body.at("_limit").get<std::size_t>();
      std::lock_guard lock(state->mutex);
      const int call = ++state->calls[kind];
      if (state->override_page) {
        if (auto reply = state->override_page(kind, call)) return *reply;
      }
      nlohmann::json page = nlohmann::json::array();
      const auto& rows = state->numbers[kind];
      for (auto it = rows.upper_bound(after); it != rows.end() && page.size() < limit; ++it) {
        page.push_back({{"id", it->first}, {"number", it->second}});
      }
      return FakeReply::json(page);
    });
  }

  void number(const std::string& kind, const std::string& id, std::int64_t number) {
    std::lock_guard lock(state_->mutex);
    state_->numbers[kind][id] = number;
  }
  void override_pages(Override override_page) {
    std::lock_guard lock(state_->mutex);
    state_->override_page = std::move(override_page);
  }
  int page_calls(const std::string& kind) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->calls.find(kind);
    return found == state_->calls.end() ? 0 : found->second;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::map<std::string, std::map<std::string, std::int64_t>> numbers;
    std::map<std::string, int> calls;
    Override override_page;
  };
  std::shared_ptr<State> state_;
};

}  // namespace vexul::testing
