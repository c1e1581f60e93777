/*
 * Plays the central's cash-closing service and the cloud's cash journal for tests, with both
 * driven by one ledger held in memory. A closing command is verified, tied to its terminal's key,
 * recorded and then dispatched on its action; nearly every accepted command is answered with a
 * fresh snapshot of the session. Cash operations pushed through the cloud become movements, and
 * these feed both the expected cash and the digest that an acknowledgement has to match. A closing
 * runs start, ack from the participants, then finalize or cancel, and reconcile follows for the
 * other terminals. Handlers and test-side accessors meet at the ledger's mutex.
 */
#include "fakes/fake_central.h"

#include "support/text.h"

#include <sodium.h>

#include <algorithm>
#include <set>
#include <utility>

namespace vexul::testing {

namespace {

using nlohmann::json;

// Gives "" for a non-object, a missing member or a member that is not a string, so malformed input
// falls through to ordinary comparisons and is refused there instead of throwing. For example,
// {"action": 5} read with "action" gives "".
std::string text_member(const json& object, const char* key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

bool verify_signature(const std::string& payload, const std::string& signature_hex, const std::string& key_hex,
                      const std::string& label) {
  // The exact lengths are checked first because the decoders below are told to read 128 and 64
  // characters whatever the strings hold: two hex digits per byte of a 64-byte signature and a
  // 32-byte key.
  if (signature_hex.size() != 128 || key_hex.size() != 64) return false;
  std::uint8_t signature[64];
  std::uint8_t key[32];
  // With no end pointer given, sodium_hex2bin reports failure on a character that is not hex, so a
  // partly decoded key or signature is not used.
  if (sodium_hex2bin(signature, 64, signature_hex.data(), 128, nullptr, nullptr, nullptr) != 0 ||
      sodium_hex2bin(key, 32, key_hex.data(), 64, nullptr, nullptr, nullptr) != 0) {
    return false;
  }
  const std::string message = label + "\n" + text::sha256_hex_text(payload) + "\n";
  // 21 characters of label, a newline, 64 hex digits of digest and a last newline make 87. A label
  // of another length therefore gets every signature refused, however well it was made.
  if (message.size() != 87) return false;
  return crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     key) == 0;
}

FakeReply refusal(int status, const std::string& code) { return FakeReply::json({{"code", code}}, status); }

}  // namespace

// `closing_command`, `push_cash_operation` and `cash_page` take the mutex themselves, while
// `fence_of`, `status_of`, `new_fence` and `recomputed_digest` expect the caller to hold it.
// std::mutex is not recursive, so locking in one of those helpers would hang the commands that
// call them.
struct FakeCentral::Ledger {
  std::string store;
  std::string label = fake_signature_label;
  mutable std::mutex mutex;
  std::optional<FakeReply> fail_next;
  std::function<void()> before_answer;
  std::vector<json> commands;
  std::vector<std::string> actions;
  std::map<std::string, std::string> pinned;  // terminal -> public key
  std::map<std::string, json> sessions;       // the central's sessions, as the cloud pages them
  std::map<std::string, json> cloud_sessions;
  // Terminals that belong to each session. A closing copies this set into its participants when it
  // starts, so a terminal that joins later by reading is not waited for until another start.
  std::map<std::string, std::set<std::string>> members;
  struct Closing {
    json request;  // null while none
    // One entry per epoch of this session, oldest first. The last is the current one, and
    // `status_of` reports those before it as history.
    std::vector<json> fences;
    std::map<std::string, json> participants;
    std::vector<json> deferred;
  };
  std::map<std::string, Closing> closings;
  // Shared by all sessions and only ever raised, so an epoch number identifies one fence in the
  // whole ledger.
  std::int64_t epochs = 0;
  std::map<std::string, json> movements;  // by operation
  std::map<std::string, json> receipts;   // first answer of each cash operation
  std::vector<json> pushed;
  std::vector<json> order_advances;
  json configuration_row;
  int acks_matching = 0;
  int acks_mismatching = 0;

  json fence_of(const std::string& session, const json& request) const {
    return {{"establishment_id", store},           {"session_id", session},           {"epoch", request["epoch"]},
            {"request_id", request["request_id"]}, {"revision", request["revision"]}, {"state", request["state"]}};
  }

  // Builds the answer from the ledger as it stands, without changing it, so `finalize` can use the
  // same rules to decide that a caller uses to see what is blocking. An unknown session gives a
  // null session, no membership and zero expected cash.
  json status_of(const std::string& session_id, const std::string& terminal) const {
    json answer = {{"status", "accepted"}};
    const auto found = sessions.find(session_id);
    answer["session"] = found != sessions.end() ? found->second : json(nullptr);
    const auto member = members.find(session_id);
    if (found != sessions.end() && member != members.end() && member->second.contains(terminal)) {
      answer["membership"] = {{"establishment_id", store},
                              {"session_id", session_id},
                              {"terminal_id", terminal},
                              {"revision", found->second["revision"]}};
    }
    const auto closing = closings.find(session_id);
    json blockers = json::array();
    json participants = json::array();
    if (closing != closings.end() && !closing->second.request.is_null()) {
      const Closing& c = closing->second;
      answer["request"] = c.request;
      json history = json::array();
      // Writing the bound as i + 1 < size leaves out the current fence and also holds for an empty
      // list, where size - 1 would wrap round.
      for (std::size_t i = 0; i + 1 < c.fences.size(); ++i) history.push_back(c.fences[i]);
      answer["history"] = history;
      for (const auto& [id, entry] : c.participants) {
        participants.push_back(entry);
        // Participants are still listed after a cancel or a finalize, but they block only while
        // the request is frozen.
        if (c.request["state"] != "frozen") continue;
        // An epoch not yet acknowledged is null and so differs from the current one. Each terminal
        // yields at most one blocker, the first that applies: with 2 pending and 1 conflicting
        // operation only `terminal_pending` is reported, with 2.
        if (entry["acknowledged_epoch"] != c.request["epoch"]) {
          blockers.push_back(
              {{"code", "terminal_not_confirmed"}, {"terminal_id", id}, {"terminal_name", entry["terminal_name"]}});
        } else if (!entry["pending_operations"].empty()) {
          blockers.push_back(
              {{"code", "terminal_pending"}, {"terminal_id", id}, {"pending", entry["pending_operations"].size()}});
        } else if (!entry["conflict_operations"].empty()) {
          blockers.push_back({{"code", "terminal_conflicts"},
                              {"terminal_id", id},
                              {"conflicts", entry["conflict_operations"].size()}});
        }
      }
      answer["deferred_terminals"] = c.deferred;
    }
    answer["participants"] = participants;
    answer["blockers"] = blockers;
    // Opening cash plus the signed movements of the session: an opening of 10000, a supply of 5000
    // and a withdrawal of 2000 give 13000.
    std::int64_t cash = found != sessions.end() ? found->second.value("opening_cents", 0) : 0;
    for (const auto& [id, movement] : movements) {
      if (movement["session_id"] == session_id) cash += movement["components"].value("cash", 0);
    }
    answer["expected"] = {{"sales_cents", 0}, {"cash_cents", cash}};
    // nlohmann::json keeps object keys sorted, so the text hashed is stable:
    // {"cash_cents":13000,"sales_cents":0} in that example. A movement that changes the cash total
    // changes the digest, and a finalize carrying the earlier one is then refused.
    answer["expected_sha256"] = text::sha256_hex_text(answer["expected"].dump());
    answer["presence_timeout_seconds"] = 45;
    return answer;
  }

  // Set the request's state before calling this: the fence copies state, revision and epoch as
  // they are at that moment.
  void new_fence(const std::string& session, Closing& closing) {
    closing.request["epoch"] = ++epochs;
    closing.fences.push_back(fence_of(session, closing.request));
  }

  // The digest a terminal must have sent: the operations of the session the cloud took from it,
  // synced, with the lists it reports.
  std::string recomputed_digest(const std::string& session, const std::string& terminal, const json& command) const {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& [operation, movement] : movements) {
      if (movement["session_id"] == session && movement["terminal_id"] == terminal)
        rows.emplace_back(operation, "synced");
    }
    for (const auto& id : command.value("pending_operations", json::array()))
      rows.emplace_back(id.get<std::string>(), "pending");
    for (const auto& id : command.value("conflict_operations", json::array()))
      rows.emplace_back(id.get<std::string>(), "conflict");
    // The digest depends on order, so both sides must list operations by id. With "a" accepted by
    // the cloud and "b" pending, the text hashed is [["a","synced"],["b","pending"]]; with no
    // operations it is []. An operation the cloud already took but the terminal still calls
    // pending appears twice here, so a terminal that listed it once does not match.
    std::sort(rows.begin(), rows.end());
    json text = json::array();
    for (const auto& [operation, state] : rows) text.push_back(json::array({operation, state}));
    return text::sha256_hex_text(text.dump());
  }

  FakeReply closing_command(const RecordedRequest& request) {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex);
      // Taking the hook out of the ledger makes it run once. It is called after the lock is
      // released because it may use the accessors, which lock the same mutex. It also runs before
      // `fail_next` is looked at, so a hook can script the failure of the very request it
      // interrupts.
      hook = std::exchange(before_answer, nullptr);
    }
    if (hook) hook();
    std::lock_guard lock(mutex);
    if (fail_next) {
      FakeReply reply = *fail_next;
      fail_next.reset();
      // A null command and a marker action are added together, so the two lists keep the same
      // length and an index means the same request in both.
      commands.push_back(nullptr);
      actions.push_back("<falha>");
      return reply;
    }
    // "Bearer " is 7 characters, so something must follow it; the token itself is not compared
    // with anything. A request refused here leaves no entry in `commands` or `actions`.
    const auto bearer = request.header("Authorization");
    if (!bearer || !bearer->starts_with("Bearer ") || bearer->size() <= 7) return refusal(401, "unauthorized");
    const json body = json::parse(request.body, nullptr, false);
    // The payload travels as text because the signature covers the digest of its exact bytes;
    // parsing it and dumping it again could change them.
    const std::string payload_text = text_member(body.value("proof", json::object()), "payload_utf8");
    const json payload = json::parse(payload_text, nullptr, false);
    // The payload names the key that verifies it, so this proves possession of that key, and the
    // pinning below ties the key to a terminal. The validity must span exactly 120: issued at 1000
    // means expiring at 1120. No clock is consulted, so fixed times work in tests.
    if (text_member(body, "action") != "cash_closing" || !payload.is_object() ||
        !verify_signature(payload_text, text_member(body["proof"], "signature_hex"),
                          text_member(payload, "public_key_hex"), label) ||
        text_member(payload, "establishment_id") != store ||
        payload.value("expires_at", 0) != payload.value("issued_at", 0) + 120) {
      commands.push_back(nullptr);
      actions.push_back("<assinatura>");
      return refusal(401, "cash_signature_invalid");
    }
    const std::string terminal = text_member(payload, "terminal_id");
    const std::string key = text_member(payload, "public_key_hex");
    // emplace leaves an existing entry alone and returns it, so the first verified key of a
    // terminal stays and a later, different one is refused below. That refused command is still
    // recorded, since its signature was good.
    const auto pinned_key = pinned.emplace(terminal, key).first;
    commands.push_back(payload);
    const json command = payload["command"];
    const std::string action = text_member(command, "action");
    actions.push_back(action);
    if (pinned_key->second != key) return refusal(403, "cash_terminal_not_authorized");
    const std::string session_id = text_member(command, "session_id");
    const std::string operator_id = text_member(payload, "operator_id");

    if (action == "open") {
      // One open session at a time for the whole ledger, counting those placed by `open_session`.
      for (const auto& [id, s] : sessions) {
        if (s["status"] == "open") return refusal(409, "cash_request_changed");
      }
      sessions[session_id] = {{"id", session_id},
                              {"terminal_id", terminal},
                              {"status", "open"},
                              {"revision", 1},
                              {"opened_by", operator_id},
                              {"opened_at", "2026-05-01T09:00:00Z"},
                              {"opening_cents", command.value("opening_cents", 0)},
                              {"configuration_revision", 1},
                              {"cash_membership_version", 2}};
      members[session_id].insert(terminal);
      return FakeReply::json(status_of(session_id, terminal));
    }
    const auto session = sessions.find(session_id);
    if (session == sessions.end()) return refusal(404, "cash_session_unknown");
    // Creates an empty closing on first use, with a null request, which is why other code tests
    // the request for null and not just whether the entry exists.
    Closing& closing = closings[session_id];
    if (action == "read") {
      // Reading an open session is how a further terminal joins it; reading a closed one does not
      // add members.
      if (session->second["status"] == "open") members[session_id].insert(terminal);
      return FakeReply::json(status_of(session_id, terminal));
    }
    if (action == "start") {
      // A session can be started again after a cancel, but not while a request is frozen or from
      // an outdated revision.
      if (session->second["status"] != "open" || command.value("revision", json()) != session->second["revision"] ||
          (!closing.request.is_null() && closing.request["state"] == "frozen")) {
        return refusal(409, "cash_request_changed");
      }
      closing.request = {{"establishment_id", store},
                         {"session_id", session_id},
                         {"request_id", command["request_id"]},
                         {"requester_terminal", terminal},
                         {"requester_actor", operator_id},
                         {"state", "frozen"},
                         {"revision", session->second["revision"]}};
      // Acknowledgements start afresh, while the fences are kept. In a new ledger, start gives
      // epoch 1, cancel 2 and a second start 3, with 1 and 2 then shown as history.
      closing.participants.clear();
      for (const auto& member : members[session_id]) {
        closing.participants[member] = {
            {"terminal_id", member},         {"terminal_name", "Terminal " + member.substr(0, 8)},
            {"acknowledged_epoch", nullptr}, {"acknowledged_revision", nullptr},
            {"operations_sha256", nullptr},  {"acknowledged_at", nullptr},
            {"pending_operations", nullptr}, {"conflict_operations", nullptr}};
      }
      new_fence(session_id, closing);
      return FakeReply::json(status_of(session_id, terminal));
    }
    // The null test must come first: operator[] on a non-const null json turns it into an object,
    // and `status_of` would then take the closing as started. The branches below test
    // `same_request` first for the same reason.
    const bool same_request = !closing.request.is_null() &&
                              command.value("request_id", json()) == closing.request["request_id"] &&
                              command.value("revision", json()) == closing.request["revision"];
    if (action == "ack") {
      if (!same_request || closing.request["state"] != "frozen" ||
          command.value("epoch", json()) != closing.request["epoch"]) {
        return refusal(409, "cash_request_changed");
      }
      // A digest that does not match is still answered with the normal status, not a refusal. It
      // is only counted, and the terminal's entry is left as it was, so an unconfirmed terminal
      // goes on blocking.
      const bool matches =
          recomputed_digest(session_id, terminal, command) == text_member(command, "operations_sha256");
      (matches ? acks_matching : acks_mismatching)++;
      if (matches) {
        auto& entry = closing.participants[terminal];
        entry["terminal_id"] = terminal;
        entry["acknowledged_epoch"] = command["epoch"];
        entry["acknowledged_revision"] = command["revision"];
        entry["operations_sha256"] = command["operations_sha256"];
        entry["acknowledged_at"] = "2026-05-01T19:00:00Z";
        entry["pending_operations"] = command["pending_operations"];
        entry["conflict_operations"] = command["conflict_operations"];
      }
      return FakeReply::json(status_of(session_id, terminal));
    }
    if (action == "cancel") {
      if (!same_request || command.value("epoch", json()) != closing.request["epoch"] ||
          closing.request["state"] != "frozen") {
        return refusal(409, "cash_request_changed");
      }
      closing.request["state"] = "aborted";
      new_fence(session_id, closing);
      return FakeReply::json(status_of(session_id, terminal));
    }
    if (action == "finalize") {
      // The blockers and expected digest are worked out again here, so a movement or
      // acknowledgement that arrived since the caller's last read counts. A command carrying
      // `local_check` is refused too.
      if (!same_request || command.value("epoch", json()) != closing.request["epoch"] ||
          closing.request["state"] != "frozen" || !status_of(session_id, terminal)["blockers"].empty() ||
          command.value("expected_sha256", json()) != status_of(session_id, terminal)["expected_sha256"] ||
          command.contains("local_check")) {
        return refusal(409, "cash_request_changed");
      }
      json& s = session->second;
      s["status"] = "closed";
      s["closed_by"] = operator_id;
      s["closed_at"] = "2026-05-01T20:00:00Z";
      // The session moves on, say from revision 1 to 2, while the request keeps the revision it
      // was started with. The decision below copies the session, so these changes have to come
      // before it.
      s["revision"] = s["revision"].get<std::int64_t>() + 1;
      closing.request["state"] = "closed";
      closing.request["decision"] = {
          {"status", "accepted"},
          {"request_id", closing.request["request_id"]},
          {"session", s},
          {"intent",
           {{"action", "finalize"}, {"session_id", session_id}, {"request_id", closing.request["request_id"]}}}};
      // Every participant but the one finalizing still has to learn of the closing; each stays
      // listed with a null time until it sends `reconcile`.
      closing.deferred.clear();
      for (const auto& [id, entry] : closing.participants) {
        if (id != terminal) closing.deferred.push_back({{"terminal_id", id}, {"reconciled_at", nullptr}});
      }
      new_fence(session_id, closing);
      return FakeReply::json(status_of(session_id, terminal));
    }
    if (action == "reconcile") {
      // A terminal without a deferred entry changes nothing and still gets the status.
      for (auto& entry : closing.deferred) {
        if (entry["terminal_id"] == terminal) entry["reconciled_at"] = "2026-05-01T21:00:00Z";
      }
      return FakeReply::json(status_of(session_id, terminal));
    }
    return refusal(400, "cash_action_unknown");
  }

  // Applies an operation once and repeats its first answer afterwards. That includes a conflict:
  // an operation refused because its session was not open stays refused when sent again after the
  // session opens.
  FakeReply push_cash_operation(const json& event) {
    std::lock_guard lock(mutex);
    // Recorded before the duplicate check, so resends show up in `pushed_cash_events` too.
    pushed.push_back(event);
    const std::string operation = text_member(event, "operation");
    if (const auto seen = receipts.find(operation); seen != receipts.end()) return FakeReply::json(seen->second);
    json receipt = {{"status", "accepted"}};
    const std::string session = text_member(event, "session");
    const std::string action = text_member(event, "action");
    // Other actions are accepted and given a receipt but create no movement, so they leave the
    // expected cash and the digests alone.
    if (action == "supply" || action == "withdrawal") {
      const auto open = sessions.find(session);
      if (open == sessions.end() || open->second["status"] != "open") {
        receipt = {{"status", "conflict"}, {"code", "session_not_open"}};
      } else {
        const std::int64_t amount = event["document"].value("amount_cents", 0);
        movements[operation] = {{"id", operation},
                                {"session_id", session},
                                {"operation_id", operation},
                                {"components", {{"cash", action == "supply" ? amount : -amount}}},
                                {"terminal_id", text_member(event, "terminal")},
                                {"operator_id", text_member(event, "operator")},
                                {"kind", action},
                                {"occurred_at", text_member(event, "captured_at")},
                                {"description", event["document"].value("description", "")}};
      }
    }
    receipts[operation] = receipt;
    return FakeReply::json(receipt);
  }

  // The cursor is exclusive and ids compare as strings: of "a", "b" and "c", after "a" with limit
  // 1 gives "b". The sort is needed because session rows are joined from two maps. A limit of 0
  // gives an empty page.
  static json page(std::vector<json> rows, const std::string& after, std::size_t limit) {
    std::sort(rows.begin(), rows.end(), [](const json& a, const json& b) { return a["id"] < b["id"]; });
    json out = json::array();
    for (const auto& row : rows) {
      if (row["id"].get<std::string>() <= after) continue;
      if (out.size() >= limit) break;
      out.push_back(row);
    }
    return out;
  }

  FakeReply cash_page(const json& body) {
    std::lock_guard lock(mutex);
    const std::string kind = body.value("_kind", "");
    const std::string after = body.value("_after", "");
    const std::size_t limit = body.value("_limit", 0);
    // The configuration is a single row or none, so cursor and limit do not apply to it. A kind
    // not handled here gives an empty page.
    if (kind == "configuration") {
      return FakeReply::json(configuration_row.is_null() ? json::array() : json::array({configuration_row}));
    }
    std::vector<json> rows;
    if (kind == "sessions") {
      for (const auto& [id, s] : sessions) rows.push_back(s);
      for (const auto& [id, s] : cloud_sessions) rows.push_back(s);
    } else if (kind == "movements") {
      for (const auto& [id, m] : movements) rows.push_back(m);
    }
    return FakeReply::json(page(std::move(rows), after, limit));
  }
};

FakeCentral::FakeCentral(FakeCloud& cloud, std::string store) : ledger_(std::make_shared<Ledger>()) {
  ledger_->store = std::move(store);
  // Handlers hold their own share of the ledger instead of `this`, so those registered on `cloud`
  // keep it alive if this object is destroyed first.
  auto ledger = ledger_;
  server_.on("POST", "/api/public/windows/v1/enrollments",
             [ledger](const RecordedRequest& request) { return ledger->closing_command(request); });
  cloud.on_rpc("sync_cash_operation_zip22", [ledger](const RecordedRequest& request) {
    return ledger->push_cash_operation(request.json_body().value("_event", json()));
  });
  cloud.on_rpc("cash_page_zip22",
               [ledger](const RecordedRequest& request) { return ledger->cash_page(request.json_body()); });
  cloud.on_rpc("order_advances_page_v1", [ledger](const RecordedRequest& request) {
    const json body = request.json_body();
    std::lock_guard lock(ledger->mutex);
    json out = json::array();
    const std::string after = body.value("_after", "");
    // Rows go out in the order they were put, unlike the cash pages. Put them in increasing order
    // of operation: after a page ending at "b", a row "a" put later falls behind the cursor.
    for (const auto& row : ledger->order_advances) {
      if (row["event"]["operation"].get<std::string>() > after && out.size() < body.value("_limit", 0u))
        out.push_back(row);
    }
    return FakeReply::json(out);
  });
}

central_settings::CentralSettings FakeCentral::settings() const {
  return {server_.base_url(), server_.ca_pem(), fake_signature_label};
}

cloud_settings::CloudSettings FakeCentral::cloud_settings_with_central(const FakeCloud& cloud) const {
  auto settings = cloud.settings();
  settings.central_base_url = server_.base_url();
  // PEM certificates can simply be joined into one bundle; without the cloud's part the same
  // client could no longer verify the cloud.
  settings.trusted_ca_pem = settings.trusted_ca_pem.value_or("") + server_.ca_pem();
  return settings;
}

std::map<std::string, std::optional<std::string>> FakeCentral::process_environment(
    const std::filesystem::path& ca_file) const {
  server_.write_ca_file(ca_file);
  return {{"VEXUL_TEST_CENTRAL_URL", server_.base_url()}, {"VEXUL_TEST_CENTRAL_CA", ca_file.string()}};
}

std::vector<json> FakeCentral::commands() const {
  std::lock_guard lock(ledger_->mutex);
  return ledger_->commands;
}
std::vector<std::string> FakeCentral::actions() const {
  std::lock_guard lock(ledger_->mutex);
  return ledger_->actions;
}
void FakeCentral::fail_next(FakeReply reply) {
  std::lock_guard lock(ledger_->mutex);
  // Holds one reply: a second call before a command arrives replaces the first.
  ledger_->fail_next = std::move(reply);
}
void FakeCentral::before_next_answer(std::function<void()> action) {
  std::lock_guard lock(ledger_->mutex);
  ledger_->before_answer = std::move(action);
}
std::vector<json> FakeCentral::movements() const {
  std::lock_guard lock(ledger_->mutex);
  std::vector<json> out;
  // Ordered by operation id, not by arrival; use `pushed_cash_events` to check the order of
  // sending.
  for (const auto& [id, m] : ledger_->movements) out.push_back(m);
  return out;
}
std::vector<json> FakeCentral::pushed_cash_events() const {
  std::lock_guard lock(ledger_->mutex);
  return ledger_->pushed;
}
json FakeCentral::session(const std::string& id) const {
  std::lock_guard lock(ledger_->mutex);
  const auto found = ledger_->sessions.find(id);
  return found == ledger_->sessions.end() ? json(nullptr) : found->second;
}
int FakeCentral::acks_matching() const {
  std::lock_guard lock(ledger_->mutex);
  return ledger_->acks_matching;
}
int FakeCentral::acks_mismatching() const {
  std::lock_guard lock(ledger_->mutex);
  return ledger_->acks_mismatching;
}
void FakeCentral::configure(const std::string& terminal, const json& terminals) {
  std::lock_guard lock(ledger_->mutex);
  // Replaces any earlier row, with the revision staying at 1.
  ledger_->configuration_row = {{"terminals", terminals},
                                {"configuration", {{"terminal_id", terminal}, {"revision", 1}}}};
}
void FakeCentral::put_order_advance(const json& row) {
  std::lock_guard lock(ledger_->mutex);
  ledger_->order_advances.push_back(row);
}
std::vector<json> FakeCentral::order_advances() const {
  std::lock_guard lock(ledger_->mutex);
  return ledger_->order_advances;
}
void FakeCentral::open_session(const std::string& id, const std::string& terminal, std::int64_t opening_cents,
                               std::int64_t revision, const std::vector<std::string>& members) {
  std::lock_guard lock(ledger_->mutex);
  // Members are added to those the id already has, and `terminal` is not among them unless listed,
  // whereas an `open` command makes its sender a member. The session row itself is replaced, and
  // other open sessions are not checked.
  for (const auto& member : members) ledger_->members[id].insert(member);
  ledger_->sessions[id] = {{"id", id},
                           {"terminal_id", terminal},
                           {"status", "open"},
                           {"revision", revision},
                           {"opened_by", "operador"},
                           {"opened_at", "2026-05-01T09:00:00Z"},
                           {"opening_cents", opening_cents},
                           {"configuration_revision", 1},
                           {"cash_membership_version", 2}};
}

void FakeCentral::put_cloud_session(const json& row) {
  std::lock_guard lock(ledger_->mutex);
  // Seen only in the session pages: closing commands answer that such a session is unknown, and a
  // supply or withdrawal for it is a conflict. The row needs a string `id`, or the conversion
  // throws.
  ledger_->cloud_sessions[row["id"].get<std::string>()] = row;
}

void FakeCentral::change_session(const std::string& id, const json& changes) {
  std::lock_guard lock(ledger_->mutex);
  // Throws std::out_of_range for an id the central does not hold. Members not named in `changes`
  // keep their values, so the revision moves only when it is given.
  ledger_->sessions.at(id).update(changes);
}

}  // namespace vexul::testing
