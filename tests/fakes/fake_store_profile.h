/*
 * Two cloud procedures are answered from one mutex-guarded State, which the handlers hold by
 * shared pointer and so keep alive even after the fake itself is gone. A call is recorded first,
 * then offered to its script, and reaches the built-in answer only when no scripted reply comes
 * back. An accepted event changes the profile, raises the revision by one and passes both on to
 * the preferences fake once a base has been set.
 */
#pragma once

// The store's settings side of the loopback cloud. The store profile is kept as the cloud holds
// it: an event of `sync_ux_operation_zip14` is merged and answered as the cloud answers it, a
// common event field by field (a field changed in both places is a `field_conflict`), a whole
// document by replacing it (one that expects a revision the cloud has not reached is a
// `revision_conflict`), and the profile base that the preferences fake's `ux_snapshot_v4` answers
// follows. `zip14_retry_probe` allows the operations a test names. Any call can be answered by a
// script instead.
//
//   FakeStoreProfile profile(cloud, preferences);
//   profile.set_profile_base({{"name", "LOJA"}}, 3);   // also announces "store_profile_common_v1"

#include "fakes/fake_cloud.h"
#include "fakes/fake_preferences.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vexul::testing {

class FakeStoreProfile {
 public:
  using Script = std::function<std::optional<FakeReply>(const nlohmann::json& body)>;

  // State keeps only a reference to `preferences`, so that object must outlive any call the cloud
  // can still deliver to these handlers.
  FakeStoreProfile(FakeCloud& cloud, FakePreferences& preferences) : state_(std::make_shared<State>(preferences)) {
    auto state = state_;
    cloud.on_rpc("sync_ux_operation_zip14", [state](const RecordedRequest& request) {
      const auto body = request.json_body();
      {
        // The lock covers just this append: scripted() takes the same non-recursive mutex and
        // would deadlock if it were still held. The event is recorded even when a script answers
        // it or the merge ends in a conflict.
        std::lock_guard lock(state->mutex);
        state->events.push_back(body);
      }
      if (auto reply = state->scripted("sync_ux_operation_zip14", body)) return *reply;
      std::lock_guard lock(state->mutex);
      // The event must be a JSON object, because merge() reads it with value(), which throws on
      // other types. One lock spans the whole merge, so concurrent events are applied one after
      // the other.
      return FakeReply::json(state->merge(body.value("_store", ""), body.value("_event", nlohmann::json())));
    });
    cloud.on_rpc("zip14_retry_probe", [state](const RecordedRequest& request) {
      const auto body = request.json_body();
      {
        std::lock_guard lock(state->mutex);
        state->probes.push_back(body);
      }
      if (auto reply = state->scripted("zip14_retry_probe", body)) return *reply;
      std::lock_guard lock(state->mutex);
      const std::string operation = body.value("_operation", "");
      // A probe does not use up the permission: an allowed operation keeps answering true.
      return FakeReply::json({{"operation", operation}, {"retry", state->retry.count(operation) > 0}});
    });
  }

  // The cloud's profile and its revision; announces the common contract with it.
  void set_profile_base(const nlohmann::json& document, std::int64_t revision) {
    std::lock_guard lock(state_->mutex);
    state_->profile = document;
    state_->revision = revision;
    // Until this is set, merge() still moves the profile and revision but publish() passes nothing
    // on.
    state_->announced = true;
    state_->publish();
  }
  void script(const std::string& procedure, Script script) {
    std::lock_guard lock(state_->mutex);
    // Replaces an earlier script of the same procedure. An empty function brings the built-in
    // answer back, since scripted() tests it before calling.
    state_->scripts[procedure] = std::move(script);
  }
  void allow_retry(const std::string& operation) {
    std::lock_guard lock(state_->mutex);
    state_->retry.insert(operation);
  }
  nlohmann::json profile() const {
    std::lock_guard lock(state_->mutex);
    return state_->profile;
  }
  std::int64_t revision() const {
    std::lock_guard lock(state_->mutex);
    return state_->revision;
  }
  // The bodies {_store, _event} received, in order.
  std::vector<nlohmann::json> events() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
  }
  std::vector<nlohmann::json> probes() const {
    std::lock_guard lock(state_->mutex);
    return state_->probes;
  }

 private:
  struct State {
    explicit State(FakePreferences& preferences) : preferences(preferences) {}

    FakePreferences& preferences;
    mutable std::mutex mutex;
    bool announced = false;
    nlohmann::json profile = nlohmann::json::object();
    std::int64_t revision = 0;
    std::vector<nlohmann::json> events;
    std::vector<nlohmann::json> probes;
    std::set<std::string> retry;
    std::map<std::string, Script> scripts;

    // Copies the script under the lock and runs it unlocked, so a script may itself call
    // profile(), events() or script() on the fake.
    std::optional<FakeReply> scripted(const std::string& procedure, const nlohmann::json& body) {
      Script script;
      {
        std::lock_guard lock(mutex);
        const auto found = scripts.find(procedure);
        if (found != scripts.end()) script = found->second;
      }
      return script ? script(body) : std::nullopt;
    }

    // Callers hold `mutex`, since the profile and revision are read here without locking.
    void publish() {
      if (!announced) return;
      preferences.set_snapshot_member("profile_common_contract", "store_profile_common_v1");
      preferences.set_snapshot_member("profile_base", {{"revision", revision}, {"document", profile}});
    }

    // Callers hold `mutex`. Both conflict answers return before the profile or revision is
    // touched, so a refused event leaves no trace in either.
    nlohmann::json merge(const std::string& store, const nlohmann::json& event) {
      const std::string operation = event.value("operation", "");
      const auto& document = event.value("document", nlohmann::json::object());
      const auto& base = event.contains("base_document") ? event["base_document"] : nlohmann::json();
      nlohmann::json receipt = {{"status", "accepted"},
                                {"establishment_id", store},
                                {"operator", event.value("operator", nlohmann::json())},
                                {"operation", operation},
                                {"source_document", document},
                                {"previous_revision", revision},
                                {"revision", revision + 1}};
      if (event.value("sync_contract", "") == "store_profile_common_v1") {
        nlohmann::json merged = profile;
        std::vector<std::string> conflicting;
        // Only fields that differ from the event's base are written. With base {name: A, phone:
        // 1}, event {name: B, phone: 1} and cloud {name: A, phone: 2}, the result is {name: B,
        // phone: 2}. A field the event omits keeps the cloud's value, and a missing field compares
        // as null.
        for (const auto& [key, value] : document.items()) {
          const auto before = base.is_object() && base.contains(key) ? base[key] : nlohmann::json();
          if (before == value) continue;
          const auto current = profile.contains(key) ? profile[key] : nlohmann::json();
          // Both sides arriving at the same value is no conflict: from base A, cloud B and event B
          // pass, while cloud C and event B list the key.
          if (current != before && current != value) conflicting.push_back(key);
          merged[key] = value;
        }
        if (!conflicting.empty()) {
          return {
              {"status", "conflict"}, {"operation", operation}, {"code", "field_conflict"}, {"fields", conflicting}};
        }
        receipt["receipt_contract"] = "store_profile_common_v1";
        receipt["base_document"] = base;
        receipt["base_revision"] = event.value("expected_revision", nlohmann::json());
        receipt["canonical_document"] = merged;
        profile = merged;
      } else if (event.value("expected_revision", std::int64_t{0}) > revision) {
        // Only an expectation ahead of the cloud is refused: at revision 3, expecting 5 conflicts,
        // while expecting 3 or less replaces the document.
        return {{"status", "conflict"},
                {"operation", operation},
                {"code", "revision_conflict"},
                {"remote_revision", revision}};
      } else if (event.contains("base_document")) {
        receipt["receipt_contract"] = "store_profile_v3";
        receipt["base_document"] = base;
        receipt["base_revision"] = event.value("expected_revision", nlohmann::json());
        profile = document;
      } else {
        receipt["receipt_contract"] = "store_profile_v2";
        // This receipt counts from the event's expectation, not from the stored revision:
        // expecting 3 while the cloud is at 5 answers 4, and the stored revision becomes 6.
        receipt["revision"] = event.value("expected_revision", 0) + 1;
        profile = document;
      }
      // Raised only after the receipt has read the old value, and before publish(), so the
      // snapshot carries the new revision with the new document.
      ++revision;
      publish();
      return receipt;
    }
  };
  std::shared_ptr<State> state_;
};

}  // namespace vexul::testing
