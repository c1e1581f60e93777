#pragma once

// The loopback cloud in its stateful mode: one shop's account as a sync run sees it. Besides the
// catalogue, the operator status, the sign-in side, the numbering, the local sales, the store's
// settings snapshot and profile and the support desk (FakeCatalog, FakeAccount, FakeNumbering,
// FakeSales, FakeStoreProfile, FakeSupport), it keeps the operational records, the PDV heads and the audit
// trail, and pages `operational_snapshot_v26`, `pdv_page_v3` and `pdv_audit_page_v3` from them as the cloud cuts them
// (rows after `_after` in cursor order, at most `_limit`). A pushed operational event is applied once: the same
// operation id again gets its first answer and changes nothing.
//
// A test can script one call of a procedure (`script`), or hold the next call of a procedure until
// it lets it go (`hold`, `wait_until_held`, `release`), without any sleep.
//
//   FakeCloud cloud;
//   FakeShop shop(cloud);
//   shop.put_head(fake_head("order", 1));
//   shop.hold("operational_access_v26");
//   std::thread run([&] { ... sync_cycle ... });
//   shop.wait_until_held();  ... a second try ...  shop.release();

#include "fakes/fake_account.h"
#include "fakes/fake_catalog.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_numbers.h"
#include "fakes/fake_pdv.h"
#include "fakes/fake_preferences.h"
#include "fakes/fake_sales.h"
#include "fakes/fake_store_profile.h"
#include "fakes/fake_support.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexul::testing {

// A head of the n-th fake document of `kind`, as `pdv_page_v3` publishes it.
inline nlohmann::json fake_head(const std::string& kind, long long n, std::int64_t revision = 1) {
  return {{"entity_kind", kind},
          {"entity_id", fake_id(n)},
          {"revision", revision},
          {"document", {{"status", kind == "quote" ? "open" : "completed"}, {"total_cents", 1000 + n}}}};
}

class FakeShop {
 public:
  // Answers call number `call` of the procedure (from 1, counted from when the script was set)
  // instead of the shop, when it returns one.
  using Script = std::function<std::optional<FakeReply>(int call, const nlohmann::json& body)>;

  explicit FakeShop(FakeCloud& cloud)
      : catalog(cloud),
        account(cloud),
        numbering(cloud),
        sales(cloud),
        pdv(cloud),
        preferences(cloud),
        profile(cloud, preferences),
        support(cloud),
        state_(std::make_shared<State>()) {
    auto state = state_;
    cloud.on_rpc("sync_operational_v26", [state](const RecordedRequest& request) {
      return state->push(request.json_body().value("_event", nlohmann::json()));
    });
    cloud.on_rpc("operational_snapshot_v26", [state](const RecordedRequest& request) {
      const auto body = request.json_body();
      std::lock_guard lock(state->mutex);
      return FakeReply::json(page(state->records, body.value("_after", ""), body.value("_limit", 0)));
    });
    cloud.on_rpc("pdv_page_v3", [state](const RecordedRequest& request) {
      const auto body = request.json_body();
      std::lock_guard lock(state->mutex);
      return FakeReply::json(
          page(state->heads[body.value("_kind", "")], body.value("_after", ""), body.value("_limit", 0)));
    });
    // A shop without shared cash: its cash and down-payment journals are empty. A FakeCentral made
    // after the shop answers them from its ledger instead.
    cloud.on_rpc("cash_page_zip22", [](const RecordedRequest&) { return FakeReply::json(nlohmann::json::array()); });
    cloud.on_rpc("order_advances_page_v1",
                 [](const RecordedRequest&) { return FakeReply::json(nlohmann::json::array()); });
    cloud.on_rpc("pdv_audit_page_v3", [state](const RecordedRequest& request) {
      const auto body = request.json_body();
      std::lock_guard lock(state->mutex);
      return FakeReply::json(page(state->audit, body.value("_after", ""), body.value("_limit", 0)));
    });
    cloud.intercept([state](const RecordedRequest& request) { return state->intercept(request); });
  }
  ~FakeShop() { release(); }
  FakeShop(const FakeShop&) = delete;
  FakeShop& operator=(const FakeShop&) = delete;

  FakeCatalog catalog;
  FakeAccount account;
  FakeNumbering numbering;
  FakeSales sales;
  FakePdvOperations pdv;
  FakePreferences preferences;
  FakeStoreProfile profile;
  // The support desk on the cloud's own address, where its settings aim the central by default; a
  // FakeCentral serves one of its own.
  FakeSupport support;

  // An operational record {kind, id, revision, document} of the account.
  void put_record(const nlohmann::json& record) {
    std::lock_guard lock(state_->mutex);
    state_->records[record.at("kind").get<std::string>() + ":" + record.at("id").get<std::string>()] = record;
  }
  // A head {entity_kind, entity_id, revision, document}.
  void put_head(const nlohmann::json& head) {
    std::lock_guard lock(state_->mutex);
    state_->heads[head.at("entity_kind").get<std::string>()][head.at("entity_id").get<std::string>()] = head;
  }
  // An audit row {operation, entity, operator, at, action, before, after}.
  void put_audit(const nlohmann::json& row) {
    std::lock_guard lock(state_->mutex);
    state_->audit[row.at("operation").get<std::string>()] = row;
  }
  // Answers a new operational event instead of accepting it, when it returns one (a JSON answer
  // is remembered as the operation's answer; an HTTP refusal is not).
  void answer_operational(std::function<std::optional<FakeReply>(const nlohmann::json& event)> answer) {
    std::lock_guard lock(state_->mutex);
    state_->operational_answer = std::move(answer);
  }

  // The next new operational event is applied, and then its answer is lost with the connection.
  void lose_next_push_answer() {
    std::lock_guard lock(state_->mutex);
    state_->lose_answer = true;
  }

  void script(const std::string& procedure, Script script) {
    std::lock_guard lock(state_->mutex);
    state_->scripts[procedure] = std::move(script);
    state_->script_calls[procedure] = 0;
  }
  int calls(const std::string& procedure) const {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->calls.find(procedure);
    return it == state_->calls.end() ? 0 : it->second;
  }
  // The events pushed, repeats included, in arrival order.
  std::vector<nlohmann::json> pushed() const {
    std::lock_guard lock(state_->mutex);
    return state_->pushed;
  }
  // How many distinct operations the account applied.
  std::size_t applied() const {
    std::lock_guard lock(state_->mutex);
    return state_->answers.size();
  }
  std::optional<nlohmann::json> record(const std::string& kind, const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->records.find(kind + ":" + id);
    if (it == state_->records.end()) return std::nullopt;
    return it->second;
  }

  // The next call of `procedure` waits before its answer until release().
  void hold(const std::string& procedure) {
    std::lock_guard lock(state_->mutex);
    state_->held_procedure = procedure;
    state_->holding = true;
    state_->arrived = false;
  }
  // Blocks until the held call has arrived.
  void wait_until_held() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->arrived; });
  }
  void release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->holding = false;
      state_->held_procedure.clear();
    }
    state_->changed.notify_all();
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, nlohmann::json> records;  // by "kind:id"
    std::map<std::string, std::map<std::string, nlohmann::json>> heads;
    std::map<std::string, nlohmann::json> audit;
    std::map<std::string, nlohmann::json> answers;  // by operation
    std::vector<nlohmann::json> pushed;
    std::function<std::optional<FakeReply>(const nlohmann::json&)> operational_answer;
    std::map<std::string, Script> scripts;
    std::map<std::string, int> calls;
    std::map<std::string, int> script_calls;
    std::string held_procedure;
    bool lose_answer = false;
    bool holding = false;
    bool arrived = false;

    std::optional<FakeReply> intercept(const RecordedRequest& request) {
      constexpr std::string_view prefix = "/rest/v1/rpc/";
      if (!request.path.starts_with(prefix)) return std::nullopt;
      const std::string procedure = request.path.substr(prefix.size());
      Script script;
      int call = 0;
      {
        std::unique_lock lock(mutex);
        ++calls[procedure];
        call = ++script_calls[procedure];
        if (holding && procedure == held_procedure) {
          arrived = true;
          changed.notify_all();
          changed.wait(lock, [&] { return !holding; });
        }
        const auto found = scripts.find(procedure);
        if (found != scripts.end()) script = found->second;
      }
      if (!script) return std::nullopt;
      return script(call, nlohmann::json::parse(request.body, nullptr, false));
    }

    FakeReply push(const nlohmann::json& event) {
      std::function<std::optional<FakeReply>(const nlohmann::json&)> answer_with;
      const std::string operation = event.value("operation", "");
      {
        std::lock_guard lock(mutex);
        pushed.push_back(event);
        if (const auto it = answers.find(operation); it != answers.end()) return FakeReply::json(it->second);
        answer_with = operational_answer;
      }
      nlohmann::json answer = FakeAccount::accepted(event);
      if (answer_with) {
        if (auto reply = answer_with(event)) {
          if (reply->status != 200) return *reply;  // refused: nothing applied, nothing remembered
          answer = nlohmann::json::parse(reply->body);
        }
      }
      std::lock_guard lock(mutex);
      answers[operation] = answer;
      if (answer.is_object() && answer.value("status", "") == "accepted") {
        const auto& record = answer["record"];
        records[record.value("kind", "") + ":" + record.value("id", "")] = record;
      }
      if (std::exchange(lose_answer, false)) return FakeReply::dropped();
      return FakeReply::json(answer);
    }
  };

  // The rows after `after` in key order, at most `limit`.
  static nlohmann::json page(const std::map<std::string, nlohmann::json>& rows, const std::string& after,
                             std::int64_t limit) {
    nlohmann::json out = nlohmann::json::array();
    for (auto it = rows.upper_bound(after); it != rows.end() && static_cast<std::int64_t>(out.size()) < limit; ++it) {
      out.push_back(it->second);
    }
    return out;
  }

  std::shared_ptr<State> state_;
};

}  // namespace vexul::testing
