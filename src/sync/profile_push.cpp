/*
 * Reads the due events in one gate hold, then sends them one at a time with the gate released,
 * taking it again to record each answer. The session is compared with the snapshot before the call
 * and again before the write, so both sides of the wait are covered.
 */
#include "sync/profile_push.h"

#include "access/operational.h"
#include "profile/profile_common.h"
#include "profile/profile_outbox.h"

namespace vexul::profile_push {

using nlohmann::json;
using profile_common::member;

namespace {

// False for null or any other non-string; the type is tested first because get_ref throws on a
// mismatch.
bool text_is(const json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

}  // namespace

void push_store_profile_operations(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                                   local_session::SessionLock& sessions, const local_session::LocalSession& snapshot,
                                   std::string_view store, const cloud_rpc::CloudConnection& cloud,
                                   const sync_steps::Progress& progress, const json& snapshot_answer) {
  if (!snapshot.admin) return;
  const auto events = sync_steps::under_gate(gate, [&] {
    std::vector<json> due;
    // Without the permission the list stays empty, so the loop below makes no call.
    if (operational::has_permission(db, snapshot, "settings.manage")) {
      due = profile_outbox::due_profile_operations(db, snapshot);
    }
    return due;
  });
  const bool common_announced =
      text_is(member(snapshot_answer, "profile_common_contract"), profile_common::common_contract);
  for (const json& event : events) {
    // Only a common event depends on the announcement: without it that event is skipped before any
    // call, while an event under another contract is sent either way.
    if (text_is(member(event, "sync_contract"), profile_common::common_contract) && !common_announced) continue;
    local_session::ensure_session_unchanged(sessions, snapshot);
    const json answer =
        cloud_rpc::call_cloud_rpc_json(cloud, "sync_ux_operation_zip14", {{"_store", store}, {"_event", event}});
    // An edit the answer left unconfirmed keeps its outcome; the next event is sent all the same.
    sync_steps::under_gate(gate, [&] {
      // The gate was free during the call, so the session may have changed meanwhile; a failure
      // here leaves the answer unrecorded.
      local_session::ensure_session_unchanged(sessions, snapshot);
      profile_outbox::send_profile_operation_checked(db, snapshot, event, answer);
      if (progress) progress("profile");
    });
  }
}

}  // namespace vexul::profile_push
