// The read side of the preferences: the settings record the main window loads, one entry with its
// default, and one comment with its sync state.

#include "customers/customer_data.h"

#include "catalog/pricing_recovery.h"
#include "customers/ux_preferences.h"
#include "customers/ux_recovery.h"
#include "support/json_text.h"
#include "support/single_row.h"

#include <array>
#include <string>
#include <vector>

namespace vexul::ux_preferences {

namespace {

using nlohmann::json;

inline constexpr sqlite::RowQuery<2, sqlite::Integer, sqlite::Text> query_preference_entry{
    "SELECT revision,document FROM ux_preferences WHERE establishment_id=?1 AND pref_key=?2"};
inline constexpr sqlite::RowQuery<1, sqlite::Integer> query_pending_ux_outbox_count{
    "SELECT count(*) FROM ux_outbox WHERE establishment_id=?1 AND state='pending'"};

// Keys count from 1 while the loop counts from 0, so i = 2 gives "field3", kind "phone", label
// "Telefone". The order matters because validate_settings compares each key with its position, and
// the label passes check_custom_field_kinds, which ignores letter case.
json default_fields() {
  json fields = json::array();
  const std::array<const char*, 3> labels = {"CAMPO EDITÁVEL 01", "CAMPO EDITÁVEL 02", "Telefone"};
  for (int i = 0; i < 3; ++i) {
    fields.push_back(
        {{"key", "field" + std::to_string(i + 1)}, {"kind", i < 2 ? "text" : "phone"}, {"label", labels[i]}});
  }
  return fields;
}

}  // namespace

// Revision 0 stands for "no row yet". save_preference reads a missing row as 0 too, so a window
// that got the fallback can send 0 back as its expected revision for the first save.
json load_preference_entry(sqlite::Connection& db, std::string_view store, std::string_view key, const json& fallback) {
  const auto row = sqlite::read_optional_row(db, query_preference_entry, store, key);
  if (!row) return {{"document", fallback}, {"revision", 0}};
  const auto& [revision, text] = *row;
  return {{"document", json_text::parse(text)}, {"revision", revision}};
}

json read_ux_settings(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                      std::string_view store_name) {
  json settings = json::object();
  // This counts pending rows under every key of the store, not just the keys loaded below.
  settings["pending"] = sqlite::read_single_row(db, query_pending_ux_outbox_count, store);
  // With no key given, the selection covers the whole store; only the number of blocked operations
  // is kept.
  settings["conflicts"] = pricing_recovery::select_pricing_recovery_operations(
                              db, store, std::nullopt, "blocked", &ux_recovery::load_ux_conflict_resolution)
                              .size();
  settings["settings"] = load_preference_entry(db, store, "settings", {{"fields", default_fields()}});
  // Shortcuts are stored per operator, so the operator id is part of the key. The six defaults
  // meet the count, known-name and no-repeat rules of validate_shortcuts.
  settings["shortcuts"] =
      load_preference_entry(db, store, "shortcuts:" + std::string(operator_id),
                            {{"shortcuts", {"sale", "order", "product", "orders", "missing", "cash"}}});
  settings["store_profile"] = load_preference_entry(db, store, "store_profile", {{"name", store_name}});
  settings["printing"] = load_preference_entry(db, store, "printing", {{"printer_name", ""}});
  settings["pricing"] = load_preference_entry(db, store, "pricing", {{"markup_basis_points", 0}});
  // The null fallback lets the reader tell a store without saved templates from one whose
  // templates are empty texts.
  settings["whatsapp"] = load_preference_entry(db, store, "whatsapp", nullptr);
  return settings;
}

// The document comes from ux_preferences, while its state comes from the newest outbox edit that
// is neither synced nor covered by a conflict resolution. Without such an edit the answer stays
// "synced" with a null error.
json preference_with_pending_state(sqlite::Connection& db, std::string_view store, std::string_view key) {
  customer_data::check_note_ownership(db, store, key);
  json answer = load_preference_entry(db, store, key, {{"text", ""}});
  answer["state"] = "synced";
  answer["error"] = nullptr;
  auto rows = db.prepare(
      "SELECT operation,state,last_error FROM ux_outbox WHERE establishment_id=?1 AND pref_key=?2 AND "
      "state<>'synced' ORDER BY sequence DESC");
  rows.bind_all(store, key);
  static constexpr std::array columns = {sqlite::ColumnKind::text, sqlite::ColumnKind::text,
                                         sqlite::ColumnKind::text_or_null};
  // All rows are gathered before the loop below runs further queries on the same connection.
  std::vector<std::vector<sqlite::ColumnValue>> edits;
  while (rows.step()) edits.push_back(sqlite::read_current_row(rows, columns));
  for (auto& edit : edits) {
    // Rows run from newest to oldest. If the newest edit has a resolution and the next one is
    // pending, the first is skipped and the answer becomes "pending"; older edits are not looked
    // at.
    if (ux_recovery::load_ux_conflict_resolution(db, store, std::get<std::string>(edit[0]))) continue;
    answer["state"] = std::get<std::string>(edit[1]);
    const auto& error = std::get<std::optional<std::string>>(edit[2]);
    answer["error"] = error ? json(*error) : json(nullptr);
    break;
  }
  return answer;
}

}  // namespace vexul::ux_preferences
