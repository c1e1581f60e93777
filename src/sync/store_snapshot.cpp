/*
 * Fetches one answer with the gate free and applies it in up to three separate gate holds, each
 * opening with a session check. The pricing defaults and the profile base need an administrator
 * and the matching contract in the answer; the preferences are applied for every session. The same
 * answer is then returned with the defaults flag, so later steps decide on the document that was
 * applied here.
 */
#include "sync/store_snapshot.h"

#include "access/operational.h"
#include "catalog/pricing_recovery.h"
#include "customers/ux_preferences.h"
#include "profile/historical_profile.h"
#include "profile/profile_common.h"
#include "storage/catalog_tables.h"
#include "storage/shared_queries.h"
#include "support/failure.h"

namespace vexul::store_snapshot {

using nlohmann::json;
using profile_common::member;
using profile_common::signed_integer;

namespace {

bool text_is(const json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// A store without a stored row counts as revision 0, so a first pricing revision of 1 is seen as a
// rise.
std::int64_t pricing_revision(sqlite::Connection& db, std::string_view store) {
  return sqlite::read_optional_row(db, shared_queries::query_pricing_preference_revision, store).value_or(0);
}

}  // namespace

StoreSnapshot apply_store_snapshot(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                                   local_session::SessionLock& sessions, const local_session::LocalSession& snapshot,
                                   std::string_view store, const cloud_rpc::CloudConnection& cloud,
                                   const sync_steps::Progress& progress) {
  const auto report = [&](std::string_view phase) {
    if (progress) progress(phase);
  };
  StoreSnapshot result;
  result.answer = cloud_rpc::call_cloud_rpc_json(cloud, "ux_snapshot_v4", {{"_store", store}});
  // Refers into `result`, which must not be changed until the parts below have been applied.
  const json& answer = result.answer;
  // Set for every session, not only an administrator's, because the caller hands it on to the
  // preference push.
  result.store_defaults = text_is(member(answer, "settings_contract"), store_defaults_contract);

  if (snapshot.admin && result.store_defaults) {
    sync_steps::under_gate(gate, [&] {
      local_session::ensure_session_unchanged(sessions, snapshot);
      // Leaves only this hold: without the permission the pricing recovery is skipped, and the
      // profile base and preferences still follow.
      if (!operational::has_permission(db, snapshot, "settings.manage")) return;
      const std::string terminal = catalog::read_installation_id(db);
      pricing_recovery::recover_pricing_in_transaction(db, store, snapshot.operator_id, terminal, answer);
    });
  }

  const json& base = member(answer, "profile_base");
  // A base that is not an object is skipped quietly, whereas an object without a readable revision
  // is a failure.
  if (snapshot.admin && text_is(member(answer, "profile_common_contract"), profile_common::common_contract) &&
      base.is_object()) {
    sync_steps::under_gate(gate, [&] {
      local_session::ensure_session_unchanged(sessions, snapshot);
      const auto revision = signed_integer(member(base, "revision"));
      if (!revision) throw Failure("Revisão remota ausente");
      profile_common::store_profile_remote_base(db, store, *revision, member(base, "document"));
    });
  }

  sync_steps::under_gate(gate, [&] {
    local_session::ensure_session_unchanged(sessions, snapshot);
    const json& preferences = member(answer, "preferences");
    // An empty list is accepted and applies nothing; anything other than an array ends the step.
    if (!preferences.is_array()) throw Failure("Preferências inválidas");
    for (const json& preference : preferences) {
      const json& key = member(preference, "key");
      if (!key.is_string()) throw Failure("Preferência inválida");
      const auto revision = signed_integer(member(preference, "revision"));
      if (!revision) throw Failure("Revisão inválida");
      const json& document = member(preference, "document");
      const json& reprice = member(document, "reprice_existing");
      const bool repricing = text_is(key, "pricing") && reprice.is_boolean() && reprice.get<bool>();
      // Has to be read before the preference is applied, to be compared afterwards. If the stored
      // revision goes from 4 to 5, "pricing" is reported; if it stays at 4, as when nothing newer
      // was applied, it is not.
      const std::int64_t before = repricing ? pricing_revision(db, store) : 0;
      ux_preferences::apply_ux_snapshot(db, store, key.get<std::string>(), *revision, document,
                                        &historical_profile::rebuild_profile_history);
      if (repricing && pricing_revision(db, store) > before) report("pricing");
    }
  });
  report("preferences");
  return result;
}

}  // namespace vexul::store_snapshot
