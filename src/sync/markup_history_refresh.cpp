#include "sync/markup_history_refresh.h"

#include "access/operational.h"
#include "catalog/pricing.h"
#include "catalog/pricing_mass.h"
#include "storage/catalog_tables.h"
#include "support/json_numbers.h"

#include <optional>
#include <string>

namespace vexul::markup_history_refresh {

using nlohmann::json;
using sync_steps::under_gate;

std::int64_t pricing_revision(const json& snapshot_answer) {
  if (!snapshot_answer.is_object()) return 0;
  const auto preferences = snapshot_answer.find("preferences");
  if (preferences == snapshot_answer.end()) return 0;
  const auto entries = pricing::pricing_preference_entries(*preferences);
  if (entries.empty()) return 0;
  const auto revision = entries.front()->find("revision");
  if (revision == entries.front()->end()) return 0;
  return json_numbers::json_int64(*revision).value_or(0);
}

void refresh_store_markup_history(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                                  local_session::SessionLock& sessions, const local_session::LocalSession& snapshot,
                                  std::string_view store, const cloud_rpc::CloudConnection& cloud,
                                  const sync_steps::Progress& progress, const json& snapshot_answer) {
  if (!snapshot.admin) return;
  const std::int64_t revision = pricing_revision(snapshot_answer);
  const auto terminal = under_gate(gate, [&]() -> std::optional<std::string> {
    if (revision < 1) return std::nullopt;
    if (!operational::has_permission(db, snapshot, "settings.manage")) return std::nullopt;
    if (!pricing_mass::remote_pricing_history_is_stale(db, store, revision)) return std::nullopt;
    return catalog::read_installation_id(db);
  });
  if (!terminal) return;
  const auto result = cloud_rpc::call_cloud_rpc(cloud, "vexul_store_markup_history_v1",
                                                {{"_store", std::string(store)}, {"_terminal", *terminal}});
  // Any failure of the call leaves the copy stale; the next phase asks again.
  const json* answer = std::get_if<json>(&result);
  if (!answer) return;
  under_gate(gate, [&] {
    local_session::ensure_session_unchanged(sessions, snapshot);
    pricing_mass::store_remote_pricing_history(db, store, revision, *answer);
    if (progress) progress("preferences");
  });
}

}  // namespace vexul::markup_history_refresh
