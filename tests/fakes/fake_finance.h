#pragma once

// The cloud account's side of the finance sync on the loopback fake: `vexul_finance_sync_v1`
// takes a pushed finance event and `vexul_finance_page_v1` pages through the receipts it keeps.
// By default the account accepts each new operation once, numbering its receipts 1, 2, ... per
// establishment, with the records a save wrote and the entries a settlement or transfer wrote;
// the same operation again gets its receipt back marked `duplicate`. A page holds the receipts
// after `_after`, at most `_limit`. A test may answer otherwise (a refusal, a server code, a
// redirect, a slow or malformed reply, a page of its own) from the default it is handed.
//
//   FakeCloud cloud;
//   FakeFinance finance(cloud);
//   finance.on_page([](const nlohmann::json& body, const nlohmann::json& page) -> std::optional<FakeReply> {
//     return FakeReply::error(404, "PGRST202");
//   });

#include "fakes/fake_cloud.h"
#include "support/uuid.h"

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

class FakeFinance {
 public:
  // Replaces the account's answer when it returns a reply; `standard` is the answer it would give
  // (the receipt for a push, the page for a page request). A push answered by the script keeps
  // no receipt.
  using Script = std::function<std::optional<FakeReply>(const nlohmann::json& body, const nlohmann::json& standard)>;

  // Entry members without a value (title of a transfer leg, reversal of a settlement) are written
  // as null, or left out.
  enum class EntryNulls { written, left_out };

  explicit FakeFinance(FakeCloud& cloud, EntryNulls nulls = EntryNulls::written) : state_(std::make_shared<State>()) {
    state_->nulls = nulls;
    cloud.on_rpc("vexul_finance_sync_v1",
                 [state = state_](const RecordedRequest& request) { return state->push(request.json_body()); });
    cloud.on_rpc("vexul_finance_page_v1",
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
  // The receipts kept, in sequence order.
  std::vector<nlohmann::json> receipts() const {
    std::lock_guard lock(state_->mutex);
    return state_->kept;
  }
  // A receipt of another computer's operation, kept as if pushed there.
  void keep(nlohmann::json receipt) {
    std::lock_guard lock(state_->mutex);
    state_->kept.push_back(std::move(receipt));
  }

  // The account's acceptance of an event: its records and entries as the cloud derives them.
  static nlohmann::json accepted_receipt(const nlohmann::json& event, std::int64_t sequence,
                                         EntryNulls nulls = EntryNulls::written) {
    using nlohmann::json;
    const json& command = event["intent"]["command"];
    const std::string action = command.value("action", "");
    const std::string operation = event.value("operation", "");
    const json& document = command.contains("document") ? command["document"] : json(nullptr);
    json records = json::array();
    json entries = json::array();
    const auto absent = [&](json& entry, const char* key) {
      if (nulls == EntryNulls::written) entry[key] = nullptr;
    };
    if (action == "save") {
      records.push_back({{"kind", command["kind"]},
                         {"id", command["id"]},
                         {"revision", command["expected"].get<std::int64_t>() + 1},
                         {"document", document}});
    } else if (action == "save_batch") {
      for (const json& installment : document["installments"]) {
        records.push_back({{"kind", command["kind"]},
                           {"id", installment["id"]},
                           {"revision", 1},
                           {"document", installment["document"]}});
      }
    } else if (action == "settle") {
      const std::int64_t amount = document["amount_cents"].get<std::int64_t>();
      json entry = {{"id", operation},
                    {"operation", operation},
                    {"account_id", document["account_id"]},
                    {"title_kind", command["kind"]},
                    {"title_id", command["id"]},
                    {"amount_cents", command["kind"] == "payable" ? -amount : amount},
                    {"principal_cents", amount + document["discount_cents"].get<std::int64_t>() -
                                            document["interest_cents"].get<std::int64_t>() -
                                            document["fine_cents"].get<std::int64_t>()},
                    {"date", document["date"]},
                    {"document", document}};
      absent(entry, "reverses");
      entries.push_back(std::move(entry));
    } else if (action == "transfer") {
      const std::int64_t amount = document["amount_cents"].get<std::int64_t>();
      const std::string accounts[] = {document["from_account"].get<std::string>(),
                                      document["to_account"].get<std::string>()};
      for (int leg = 0; leg < 2; ++leg) {
        json entry = {
            {"id", uuid::new_v5("6ba7b812-9dad-11d1-80b4-00c04fd430c8", operation + ":" + std::to_string(leg))},
            {"operation", operation},
            {"account_id", accounts[leg]},
            {"amount_cents", leg == 0 ? -amount : amount},
            {"principal_cents", 0},
            {"date", document["date"]},
            {"document", document}};
        absent(entry, "title_kind");
        absent(entry, "title_id");
        absent(entry, "reverses");
        entries.push_back(std::move(entry));
      }
    }
    return {{"protocol", "vexul_finance_receipt_v1"},
            {"store", event["store"]},
            {"operation", operation},
            {"status", "accepted"},
            {"sequence", sequence},
            {"event", event},
            {"records", std::move(records)},
            {"entries", std::move(entries)}};
  }

 private:
  struct State {
    std::mutex mutex;
    EntryNulls nulls = EntryNulls::written;
    Script push_script;
    Script page_script;
    std::vector<nlohmann::json> pushes;
    std::vector<nlohmann::json> page_requests;
    std::vector<nlohmann::json> kept;

    FakeReply push(const nlohmann::json& body) {
      std::unique_lock lock(mutex);
      pushes.push_back(body);
      const nlohmann::json& event = body.contains("_event") ? body["_event"] : nlohmann::json(nullptr);
      nlohmann::json receipt;
      for (const nlohmann::json& earlier : kept) {
        if (earlier["operation"] == event.value("operation", "")) {
          receipt = earlier;
          receipt["duplicate"] = true;
        }
      }
      const bool repeat = !receipt.is_null();
      if (!repeat) receipt = accepted_receipt(event, static_cast<std::int64_t>(kept.size()) + 1, nulls);
      Script script = push_script;
      lock.unlock();
      if (script) {
        // An answer of the test's own keeps nothing: the account did not accept the operation.
        if (auto reply = script(body, receipt)) return *reply;
      }
      lock.lock();
      if (!repeat) kept.push_back(receipt);
      return FakeReply::json(receipt);
    }

    FakeReply page(const nlohmann::json& body) {
      std::unique_lock lock(mutex);
      page_requests.push_back(body);
      const std::int64_t after = body.value("_after", std::int64_t{0});
      const std::int64_t limit = body.value("_limit", std::int64_t{0});
      nlohmann::json rows = nlohmann::json::array();
      for (const nlohmann::json& receipt : kept) {
        const std::int64_t sequence = receipt["sequence"].get<std::int64_t>();
        if (sequence > after && static_cast<std::int64_t>(rows.size()) < limit)
          rows.push_back({{"sequence", sequence}, {"receipt", receipt}});
      }
      const nlohmann::json page = {
          {"protocol", "vexul_finance_page_v1"}, {"store", body.value("_store", "")}, {"rows", rows}};
      Script script = page_script;
      lock.unlock();
      if (script) {
        if (auto reply = script(body, page)) return *reply;
      }
      return FakeReply::json(page);
    }
  };

  std::shared_ptr<State> state_;
};

}  // namespace vexul::testing
