#pragma once

// The central service's support desk on a loopback fake: POST /api/public/windows/v1/support with
// its four actions. A submitted ticket is kept and answered with its receipt (protocol "VEXUL-" and
// the operation, status "open"); "capabilities" answers whether conversations are offered; a
// message is kept and acknowledged as sent; "read" pages the operator's tickets of that terminal in
// operation order after `after`, 100 at a time. The team's answers and status changes are put in
// place by the test. Every request is recorded with its headers by the server it runs on.
//
//   FakeSupport desk(central.server());
//   desk.respond(ticket, "Pode reiniciar o terminal?", "2026-05-02T10:00:00Z");
//   desk.script("submit", [](const nlohmann::json&) { return FakeReply::error(500, "x"); });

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

inline constexpr const char* support_route = "/api/public/windows/v1/support";

class FakeSupport {
 public:
  // Answers a request of one action instead of the desk, when it returns a reply.
  using Script = std::function<std::optional<FakeReply>(const nlohmann::json& request)>;

  explicit FakeSupport(FakeCloud& server) : state_(std::make_shared<State>()) {
    auto state = state_;
    server.on("POST", support_route, [state](const RecordedRequest& request) { return state->answer(request); });
  }

  void set_conversation(bool offered) {
    std::lock_guard lock(state_->mutex);
    state_->conversation = offered;
  }
  void script(const std::string& action, Script script) {
    std::lock_guard lock(state_->mutex);
    state_->scripts[action] = std::move(script);
  }
  // An answer of the support team on a kept ticket.
  void respond(const std::string& ticket, const std::string& text, const std::string& date) {
    std::lock_guard lock(state_->mutex);
    state_->tickets.at(ticket)["responses"].push_back({{"text", text}, {"date", date}});
  }
  void set_status(const std::string& ticket, const std::string& status) {
    std::lock_guard lock(state_->mutex);
    state_->tickets.at(ticket)["status"] = status;
  }
  // A ticket receipt the desk pages as it stands (tests of paging put many in place).
  void put_ticket(const nlohmann::json& receipt) {
    std::lock_guard lock(state_->mutex);
    state_->tickets[receipt.at("operation").get<std::string>()] = receipt;
  }
  std::optional<nlohmann::json> ticket(const std::string& operation) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->tickets.find(operation);
    if (found == state_->tickets.end()) return std::nullopt;
    return found->second;
  }
  // The requests' bodies in arrival order, and those of one action.
  std::vector<nlohmann::json> requests(const std::string& action = "") const {
    std::lock_guard lock(state_->mutex);
    std::vector<nlohmann::json> out;
    for (const auto& body : state_->requests) {
      if (action.empty() || body.value("action", "") == action) out.push_back(body);
    }
    return out;
  }
  std::vector<nlohmann::json> messages() const {
    std::lock_guard lock(state_->mutex);
    return state_->messages;
  }

  // The receipt of a submission as the desk answers it.
  static nlohmann::json receipt_of(const nlohmann::json& submission) {
    const auto& document = submission.at("document");
    nlohmann::json source = nlohmann::json::object();
    for (const char* key : {"subject", "description", "kind", "priority", "page", "attachments"}) {
      if (document.contains(key)) source[key] = document[key];
    }
    const std::string operation = submission.at("operation").get<std::string>();
    return {{"operation", operation},
            {"store", submission.at("store")},
            {"operator", submission.at("operator")},
            {"terminal", submission.at("terminal")},
            {"protocol", "VEXUL-" + operation},
            {"status", "open"},
            {"responses", nlohmann::json::array()},
            {"source_document", source}};
  }

 private:
  struct State {
    mutable std::mutex mutex;
    bool conversation = true;
    std::map<std::string, nlohmann::json> tickets;  // receipts by operation
    std::vector<nlohmann::json> messages;
    std::vector<nlohmann::json> requests;
    std::map<std::string, Script> scripts;

    FakeReply answer(const RecordedRequest& request) {
      const auto body = nlohmann::json::parse(request.body, nullptr, false);
      Script script;
      {
        std::lock_guard lock(mutex);
        requests.push_back(body);
        if (!body.is_object()) return FakeReply::error(400, "bad_request");
        const auto found = scripts.find(body.value("action", ""));
        if (found != scripts.end()) script = found->second;
      }
      if (script) {
        if (auto reply = script(body)) return *reply;
      }
      std::lock_guard lock(mutex);
      const std::string action = body.value("action", "");
      if (action == "submit") {
        const std::string operation = body.value("operation", "");
        auto found = tickets.find(operation);
        if (found == tickets.end()) found = tickets.emplace(operation, receipt_of(body)).first;
        return FakeReply::json(found->second);
      }
      if (action == "capabilities") return FakeReply::json({{"conversation", conversation}});
      if (action == "message") {
        messages.push_back(body);
        nlohmann::json ack = body;
        ack["state"] = "confirmed";
        return FakeReply::json(ack);
      }
      if (action == "read") {
        nlohmann::json page = nlohmann::json::array();
        const std::string after = body.value("after", "");
        for (auto it = tickets.upper_bound(after); it != tickets.end() && page.size() < 100; ++it) {
          if (it->second.value("operator", "") == body.value("operator", "") &&
              it->second.value("terminal", "") == body.value("terminal", "")) {
            page.push_back(it->second);
          }
        }
        return FakeReply::json({{"tickets", page}});
      }
      return FakeReply::error(400, "unknown_action");
    }
  };
  std::shared_ptr<State> state_;
};

}  // namespace vexul::testing
