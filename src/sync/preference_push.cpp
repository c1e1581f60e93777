/*
 * Pending preference changes are sent in passes: a batch is chosen under the gate, each change
 * goes out with the gate released, and its answer is logged and recorded under the gate again. The
 * key and document of a change decide its remote procedure, the permission it needs and whether it
 * is held back. Passes repeat because recorded answers change what is pending, and they stop at an
 * empty batch or at a pass that recorded nothing.
 */
#include "sync/preference_push.h"

#include "access/operational.h"
#include "customers/preference_json.h"
#include "customers/ux_preferences.h"
#include "support/failure.h"
#include "support/log_sink.h"
#include "sync/pdv_operation_push.h"

#include <string>

namespace vexul::preference_push {

namespace {

using nlohmann::json;
using preference_json::member;
using preference_json::signed_integer;
using sync_steps::under_gate;

// This route is compared again after the call: only here may the procedure be missing, and only
// here is "pricing" progress reported.
inline constexpr std::string_view markup_route = "vexul_apply_store_markup_v1";

// The view points into the string held by `value`, so it must not outlive it. A missing member and
// one that is not text both give no value.
std::optional<std::string_view> text_of(const json& value, std::string_view key) {
  const json* found = member(value, key);
  if (!found || !found->is_string()) return std::nullopt;
  return std::string_view(found->get_ref<const std::string&>());
}

const json& document_of(const json& event) {
  static const json none;
  const json* found = member(event, "document");
  return found ? *found : none;
}

// An absent or non-boolean flag matches neither true nor false. A `pricing` change without the
// flag is therefore neither a markup request nor held back, and takes the general route.
bool reprice_existing_is(const json& event, bool value) {
  const json* reprice = member(document_of(event), "reprice_existing");
  return reprice && reprice->is_boolean() && reprice->get<bool>() == value;
}

std::string_view route_of(const json& event) {
  const auto key = text_of(event, "key").value_or("");
  if (key == "pricing" && reprice_existing_is(event, true)) return markup_route;
  if (key.starts_with("operation_note:")) return "sync_ux_operation_note_v1";
  return "sync_ux_operation_zip23";
}

// Without the store-defaults contract the cloud would take these for the legacy settings.
bool held_back(const json& event) {
  const auto key = text_of(event, "key").value_or("");
  return key == "whatsapp" || (key == "pricing" && reprice_existing_is(event, false));
}

// The -1 for a missing or unreadable revision serves only the permission choice; the event itself
// is sent as it was queued.
std::int64_t expected_revision_of(const json& event) {
  const json* expected = member(event, "expected_revision");
  return signed_integer(expected).value_or(-1);
}

// Status and code reach the log only when they pass the word checks, so free text from the cloud
// cannot break up the line. A bad status is written as "invalid", a bad code as nothing.
void log_answer(const json& event, const json& answer) {
  const json* operation = member(event, "operation");
  const auto status = text_of(answer, "status");
  const auto code = text_of(answer, "code");
  log_sink::write_log_line("ux: operation=" + (operation ? operation->dump() : std::string("null")) +
                           " status=" + std::string(pdv_operation_push::is_status_word(status) ? *status : "invalid") +
                           " code=" + std::string(pdv_operation_push::is_code_word(code) ? *code : ""));
}

}  // namespace

// The pointer refers to an element of `entries` and is valid only while that array lives
// unchanged.
const json* find_pricing_preference(const json& entries) {
  if (!entries.is_array()) return nullptr;
  for (const json& entry : entries) {
    if (text_of(entry, "key") == "pricing") return &entry;
  }
  return nullptr;
}

std::optional<std::int64_t> preference_revision(const json& entry) {
  const json* revision = member(entry, "revision");
  return signed_integer(revision);
}

void push_store_preference_operations(database_gate::DatabaseGate& gate, local_session::SessionLock& sessions,
                                      const local_session::LocalSession& snapshot, sqlite::Connection& db,
                                      std::string_view store, bool store_defaults,
                                      const cloud_rpc::CloudConnection& cloud, const sync_steps::Progress& progress) {
  // This runs before the first batch is read, so comments put back to pending here can still go
  // out in this run.
  under_gate(gate, [&] {
    local_session::ensure_session_unchanged(sessions, snapshot);
    if (operational::has_permission(db, snapshot, "sales.edit")) ux_preferences::retry_note_dependencies(db, store);
  });

  // What this session may send now is chosen with the batch, so passed-over changes never fill it.
  const auto eligible = [&](const json& event) {
    const auto author = text_of(event, "operator");
    // A change without a text `operator` compares unequal to any operator id, so only an
    // administrator can send it.
    if (!snapshot.admin && author != std::string_view(snapshot.operator_id)) return false;
    const auto key = text_of(event, "key");
    if (!key) throw Failure("Preferência inválida");
    if (!store_defaults && held_back(event)) return false;
    return operational::has_permission(
        db, snapshot, ux_preferences::key_permission(*key, expected_revision_of(event), document_of(event)));
  };

  for (;;) {
    local_session::ensure_session_unchanged(sessions, snapshot);
    const auto batch = under_gate(gate, [&] { return ux_preferences::pending_preference_batch(db, store, eligible); });
    if (batch.empty()) return;
    // Passed-over changes have no answer recorded and would be read again. If a pass records one
    // comment and skips one markup request, the next pass finds only the markup request, skips it,
    // leaves this false and ends the loop.
    bool applied = false;
    for (const json& event : batch) {
      local_session::ensure_session_unchanged(sessions, snapshot);
      const std::string_view route = route_of(event);
      auto result = cloud_rpc::call_cloud_rpc(cloud, route, {{"_event", event}, {"_store", std::string(store)}});
      if (const auto* rejection = std::get_if<cloud_rpc::RpcRejection>(&result)) {
        if (route == markup_route && (rejection->code == "42883" || rejection->code == "PGRST202")) continue;
        throw Failure(rejection->message);
      }
      const json& answer = std::get<json>(result);
      under_gate(gate, [&] {
        // Logging comes before the checks and the recording, so an answer that is then refused
        // still leaves its line.
        log_answer(event, answer);
        const auto operation = text_of(event, "operation");
        if (!operation) throw Failure("Operação inválida");
        ux_preferences::apply_preference_receipts(db, store, *operation, answer);
        if (route == markup_route && progress) progress("pricing");
      });
      applied = true;
    }
    if (!applied) return;
  }
}

}  // namespace vexul::preference_push
