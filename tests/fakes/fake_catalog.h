#pragma once

// The cloud account's catalogue on the loopback fake: `desktop_operator_status`,
// `catalog_terminal_status` and `catalog_page_v3` answered from rows a test puts in place, pages
// cut at `_after_time`/`_after_id` and `_limit` as the cloud cuts them (categories and deletions
// by (updated_at, id), products by id), and a hook to answer one page call otherwise. Its
// product administration (`admin`) answers the administrative pages, pushes and markup history.
//
//   FakeCloud cloud;
//   FakeCatalog catalog(cloud);
//   catalog.add_product(fake_product(1, "Café"));
//   ... refresh ...
//   EXPECT_EQ(catalog.page_calls("products"), 1);

#include "fakes/fake_cloud.h"
#include "fakes/fake_product_admin.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vexul::testing {

// The id of the n-th fake row: ids in increasing byte order as n grows.
inline std::string fake_id(long long n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012lld", n);
  return text;
}

// A products row as the cloud publishes it.
inline nlohmann::json fake_product(long long n, std::string name, std::int64_t price_cents = 1000) {
  return {{"id", fake_id(n)},
          {"category_id", nullptr},
          {"internal_code", "COD-" + std::to_string(n)},
          {"barcode", "789" + std::to_string(1000000 + n)},
          {"name", std::move(name)},
          {"unit", "un"},
          {"price_cents", price_cents},
          {"cost_cents", price_cents / 2},
          {"stock_quantity", "10"},
          {"status", "active"},
          {"version", 1},
          {"updated_at", "2026-01-01T00:00:00Z"},
          {"supplier_code", ""},
          {"storage_location", ""},
          {"no_stock_control", false},
          {"applied_operations", nlohmann::json::array()}};
}

class FakeCatalog {
 public:
  // Answers the page call of `kind` numbered `call` (from 1) instead of the rows, when it returns
  // a reply.
  using PageOverride = std::function<std::optional<FakeReply>(const std::string& kind, int call)>;

  explicit FakeCatalog(FakeCloud& cloud) : admin(cloud), state_(std::make_shared<State>()) {
    auto state = state_;
    cloud.on_rpc("desktop_operator_status", [state](const RecordedRequest&) {
      std::lock_guard lock(state->mutex);
      return FakeReply::json(state->operator_status);
    });
    cloud.on_rpc("catalog_terminal_status", [state](const RecordedRequest&) {
      std::lock_guard lock(state->mutex);
      return state->terminal_status;
    });
    cloud.on_rpc("catalog_page_v3", [state](const RecordedRequest& request) {
      const auto body = request.json_body();
      const std::string kind = body.value("_kind", "");
      std::lock_guard lock(state->mutex);
      const int call = ++state->calls[kind];
      if (state->page_override) {
        if (auto reply = state->page_override(kind, call)) return *reply;
      }
      return FakeReply::json(state->page(kind, body));
    });
  }

  FakeProductAdmin admin;

  void add_category(nlohmann::json row) { add("categories", std::move(row)); }
  void add_product(nlohmann::json row) { add("products", std::move(row)); }
  void add_deletion(nlohmann::json row) { add("deletions", std::move(row)); }

  void set_terminal_status(FakeReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->terminal_status = std::move(reply);
  }
  void set_operator_status(nlohmann::json answer) {
    std::lock_guard lock(state_->mutex);
    state_->operator_status = std::move(answer);
  }
  void override_pages(PageOverride override) {
    std::lock_guard lock(state_->mutex);
    state_->page_override = std::move(override);
  }
  int page_calls(const std::string& kind) const {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->calls.find(kind);
    return it == state_->calls.end() ? 0 : it->second;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::map<std::string, std::vector<nlohmann::json>> rows;
    std::map<std::string, int> calls;
    FakeReply terminal_status = FakeReply::json(true);
    nlohmann::json operator_status = {
        {"operator_id", "11111111-1111-4111-8111-111111111111"}, {"admin", true}, {"store_name", "Loja Centro"}};
    PageOverride page_override;

    // Rows of the kind in stream order, sorted once after each change.
    std::map<std::string, bool> sorted;

    static std::tuple<std::string, std::string> key(const std::string& kind, const nlohmann::json& row) {
      return {kind == "products" ? std::string() : row.value("updated_at", ""), row.value("id", "")};
    }

    nlohmann::json page(const std::string& kind, const nlohmann::json& body) {
      auto& list = rows[kind];
      if (!sorted[kind]) {
        std::stable_sort(list.begin(), list.end(),
                         [&](const auto& a, const auto& b) { return key(kind, a) < key(kind, b); });
        sorted[kind] = true;
      }
      const std::tuple<std::string, std::string> after{kind == "products" ? "" : body.value("_after_time", ""),
                                                       body.value("_after_id", "")};
      auto first = std::upper_bound(list.begin(), list.end(), after,
                                    [&](const auto& cursor, const auto& row) { return cursor < key(kind, row); });
      const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(0, body.value("_limit", 0)));
      const auto count = std::min<std::size_t>(limit, static_cast<std::size_t>(list.end() - first));
      return nlohmann::json(std::vector<nlohmann::json>(first, first + static_cast<std::ptrdiff_t>(count)));
    }
  };

  void add(const std::string& kind, nlohmann::json row) {
    std::lock_guard lock(state_->mutex);
    state_->rows[kind].push_back(std::move(row));
    state_->sorted[kind] = false;
  }

  std::shared_ptr<State> state_;
};

}  // namespace vexul::testing
