// A row the cloud sent back, applied without overwriting local changes the cloud has not settled.

#include "customers/customer_data.h"

#include "catalog/pricing.h"
#include "catalog/pricing_mass.h"
#include "customers/ux_preferences.h"
#include "customers/ux_recovery.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/json_read.h"
#include "support/single_row.h"
#include "support/uuid.h"

#include <string>
#include <vector>

namespace vexul::ux_preferences {

namespace {

using nlohmann::json;

inline constexpr sqlite::RowQuery<2, sqlite::Text> query_preference_document{
    "SELECT document FROM ux_preferences WHERE establishment_id=?1 AND pref_key=?2"};
inline constexpr sqlite::RowQuery<2, sqlite::Integer> snapshot_preference_revision_row{
    "SELECT revision FROM ux_preferences WHERE establishment_id=?1 AND pref_key=?2"};
inline constexpr sqlite::RowQuery<1, sqlite::Flag> query_unconfirmed_profile_edit_exists{
    "SELECT EXISTS(SELECT 1 FROM patch30_outbox WHERE establishment_id=?1 AND scope='profile' AND "
    "state<>'confirmed')"};

// The local store profile's non-blank texts fill what the cloud's copy leaves null or blank.
void merge_local_profile(sqlite::Connection& db, std::string_view store, json& working) {
  // The cloud's non-blank values win. With {"name":""} from the cloud and {"name":"Loja"} stored
  // here, the result has "Loja"; local numbers, booleans and nested values are not carried over.
  if (!working.is_object()) throw Failure("Perfil remoto inválido");
  const auto local_text = sqlite::read_optional_row(db, query_preference_document, store, "store_profile");
  if (!local_text) return;
  const auto local = parse_json_or_none(*local_text);
  if (!local || !local->is_object()) throw Failure("Perfil local inválido");
  for (const auto& [member, value] : local->items()) {
    if (!value.is_string() || is_null_or_blank_value(value)) continue;
    const auto found = working.find(member);
    if (found == working.end() || is_null_or_blank_value(*found)) working[member] = value;
  }
}

// Whether the profile history settles every store-profile operation not yet confirmed.
bool profile_deliveries_settled(sqlite::Connection& db, std::string_view store, const ProfileHistory& settles) {
  // No unconfirmed operation means settled. Otherwise the history must vouch for each one, and an
  // empty callback counts as not settled.
  if (!sqlite::read_single_row(db, query_unconfirmed_profile_edit_exists, store)) return true;
  std::vector<std::string> operations;
  {
    // The inner block ends this statement before the callback gets the same connection.
    auto rows = db.prepare(
        "SELECT operation FROM patch30_outbox WHERE establishment_id=?1 AND scope='profile' AND state<>'confirmed'");
    rows.bind(1, store);
    while (rows.step()) operations.push_back(rows.column_text(0));
  }
  for (const auto& operation : operations) {
    if (!settles || !settles(db, store, operation)) return false;
  }
  return true;
}

}  // namespace

// The cloud's row is recorded as the remote base, then dropped if local work is unsettled or the
// local revision is newer. Otherwise it is written together with the customer, category, terminal
// name and product prices that follow from it. Returning without an exception therefore does not
// mean that the row was applied.
void apply_ux_snapshot(sqlite::Connection& db, std::string_view store, std::string_view key, std::int64_t revision,
                       const json& document, const ProfileHistory& settles_profile_operation) {
  // This comes before the early returns so that the cloud's version is on record even when local
  // changes keep it from being applied. It receives the document as sent, not the merged profile.
  ux_recovery::record_ux_remote_base(db, store, key, revision, document);
  json working = document;
  const bool profile = key == "store_profile";
  // The merge runs before the checks for unsettled work, so an unusable profile raises its failure
  // even when the row would have been skipped.
  if (profile) merge_local_profile(db, store, working);
  if (key_has_unsettled_operations(db, store, key, "dirty")) return;
  if (profile && !profile_deliveries_settled(db, store, settles_profile_operation)) return;
  const auto local = sqlite::read_optional_row(db, snapshot_preference_revision_row, store, key).value_or(0);
  // An equal revision goes on and is written again. With 7 stored, 6 is ignored while 7 and 8
  // continue.
  if (revision < local) return;
  const bool pricing = key == "pricing";
  // For pricing, a repeat with the same revision and equal content stops here, so products are not
  // repriced again. If the content differs or the stored text cannot be parsed, the row is
  // applied.
  if (pricing && revision == local) {
    if (const auto stored = sqlite::read_optional_row(db, query_preference_document, store, key)) {
      const auto parsed = parse_json_or_none(*stored);
      if (parsed && json_equal::same_json(*parsed, working)) return;
    }
  }

  // Inside the caller's transaction when there is one, else a transaction of its own.
  sqlite::Savepoint savepoint(db, "ux_snapshot_row");
  const std::string text = json_read::compact_text(working);
  db.prepare(
        "INSERT INTO ux_preferences VALUES (?1,?2,?3,?4) ON CONFLICT(establishment_id,pref_key) DO UPDATE SET "
        "revision=excluded.revision,document=excluded.document")
      .bind_all(store, key, revision, text)
      .run();
  if (key.size() > 8 && key.starts_with("customer:")) {
    const std::string_view id = key.substr(9);
    // The upsert above has already run at this point; the failure leaves before the savepoint is
    // released.
    if (!uuid::is_uuid(id)) throw Failure("Cliente remoto inválido");
    customer_data::upsert_ux_customer(db, store, id, revision, working);
  }
  customer_data::upsert_key_category(db, store, key, working);
  if (profile) {
    auto rename = db.prepare("UPDATE terminal_bindings SET name=?2 WHERE establishment_id=?1");
    rename.bind(1, store);
    // A profile without a text name sets the terminal name to NULL. The earlier merge has already
    // filled in the local name if the cloud's was missing, null or blank.
    const auto name = working.find("name");
    if (name != working.end() && name->is_string()) {
      rename.bind(2, name->get_ref<const std::string&>());
    } else {
      rename.bind(2, nullptr);
    }
    rename.run();
  }
  if (pricing) {
    pricing::parse_pricing_preference(working);
    // No local operation stands behind a remote change, so a label built from the revision takes
    // its place: revision 7 gives "remote-pricing-7". The null passed below stands where
    // save_preference gives the earlier document.
    const std::string label = "remote-pricing-" + std::to_string(revision);
    const auto reprice = working.find("reprice_existing");
    // A missing member runs the ordinary markup repricing, true runs the mass repricing, and false
    // stores the markup without touching products.
    if (reprice == working.end()) {
      pricing::reprice_markup_products(db, store, label, nullptr);
    } else if (*reprice == true) {
      pricing_mass::apply_mass_markup_reprice(db, store, label, nullptr);
    }
  }
  // The release comes last so that an exception in any step above leaves the function with the
  // savepoint still unreleased.
  savepoint.release();
}

}  // namespace vexul::ux_preferences
