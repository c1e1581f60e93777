/*
 * Three pulls run one after another, directory pages, snapshot preferences and customer pages, and
 * one lambda hands every row on as key, revision and document. Remote calls run outside the gate,
 * while rows are checked and written inside it. Both paged loops advance their cursor row by row,
 * so rows must arrive strictly increasing, and a page shorter than `page_size` ends the loop.
 */
#include "sync/preference_pull.h"

#include "customers/preference_json.h"
#include "support/failure.h"
#include "support/uuid.h"
#include "sync/sync_steps.h"
#include "sync/time_slice.h"

#include <optional>
#include <string>

namespace vexul::preference_pull {

namespace {

using nlohmann::json;
using preference_json::member;
using sync_steps::under_gate;

// The reference points into `entry`, or at a static JSON null when there is no document, so it
// stays valid as long as `entry` does.
const json& document_of(const json& entry) {
  static const json none;
  const json* found = member(entry, "document");
  return found ? *found : none;
}

// There is no default revision: a missing or non-integer one throws before the row reaches the
// preference module.
std::int64_t revision_of(const json& entry) {
  const auto revision = preference_json::signed_integer(member(entry, "revision"));
  if (!revision) throw Failure("Revisão inválida");
  return *revision;
}

}  // namespace

void sync_ux_directory(time_slice::SyncTimeSlice& slice, local_session::SessionLock& sessions,
                       const local_session::LocalSession& snapshot, const cloud_rpc::CloudConnection& cloud,
                       std::string_view store, database_gate::DatabaseGate& gate, sqlite::Connection& db,
                       const ux_preferences::ProfileHistory& settles_profile_operation) {
  const auto apply = [&](const std::string& key, const json& entry) {
    ux_preferences::apply_ux_snapshot(db, store, key, revision_of(entry), document_of(entry),
                                      settles_profile_operation);
  };

  // The first request sends an empty cursor, and an empty key is refused because it does not sort
  // strictly after it.
  std::string cursor;
  for (;;) {
    slice.refresh_priority_heads_if_due();
    local_session::ensure_session_unchanged(sessions, snapshot);
    const json page = cloud_rpc::call_cloud_rpc_json(
        cloud, "ux_directory_page_v1", {{"_after", cursor}, {"_limit", page_size}, {"_store", std::string(store)}});
    if (!page.is_array()) throw Failure("Cadastros inválidos");
    if (page.empty()) break;
    under_gate(gate, [&] {
      for (const json& entry : page) {
        const std::string* key = preference_json::text_member(entry, "key");
        if (!key) throw Failure("Cadastro inválido");
        if (!sync_steps::strictly_after(*key, cursor)) throw Failure("Cursor de cadastros inválido");
        apply(*key, entry);
        cursor = *key;
      }
    });
    // With 450 rows the pages hold 200, 200 and 50, and the third ends the loop here. With 400
    // rows the third page is empty and ends it above, before the gate is taken.
    if (page.size() < static_cast<std::size_t>(page_size)) break;
  }

  const json answer = cloud_rpc::call_cloud_rpc_json(cloud, "ux_snapshot_v4", {{"_store", std::string(store)}});
  under_gate(gate, [&] {
    // The session may have changed during the remote call or the wait for the gate, so it is
    // checked again before anything is written.
    local_session::ensure_session_unchanged(sessions, snapshot);
    const json* preferences = member(answer, "preferences");
    if (!preferences || !preferences->is_array()) throw Failure("Preferências inválidas");
    for (const json& entry : *preferences) {
      const std::string* key = preference_json::text_member(entry, "key");
      if (!key) throw Failure("Preferência inválida");
      apply(*key, entry);
    }
  });

  // No value means no customer has been read yet: the request then carries null, and the first id
  // is checked as a UUID but not for order.
  std::optional<std::string> after;
  for (;;) {
    slice.refresh_priority_heads_if_due();
    local_session::ensure_session_unchanged(sessions, snapshot);
    const json page = cloud_rpc::call_cloud_rpc_json(
        cloud, "ux_customers_page_v4",
        {{"_after", after ? json(*after) : json(nullptr)}, {"_limit", page_size}, {"_store", std::string(store)}});
    if (!page.is_array()) throw Failure("Página de clientes inválida");
    under_gate(gate, [&] {
      local_session::ensure_session_unchanged(sessions, snapshot);
      for (const json& entry : page) {
        const std::string* id = preference_json::text_member(entry, "id");
        if (!id || !uuid::is_uuid(*id)) throw Failure("Cliente inválido");
        if (after && !sync_steps::strictly_after(*id, *after)) throw Failure("Cursor de clientes inválido");
        apply("customer:" + *id, entry);
        after = *id;
      }
    });
    if (page.size() < static_cast<std::size_t>(page_size)) return;
  }
}

}  // namespace vexul::preference_pull
