/*
 * Builds one list of directory entries from two sources, the stored preference records and the
 * local categories table, and narrows that list by kind. The filters take the list by value and
 * move or read entries out of it, so they touch no database and keep its order. Entries of an
 * unexpected shape are passed over instead of raising an error.
 */
#include "catalog/directory_entries.h"

#include "support/failure.h"
#include "support/json_text.h"
#include "support/single_row.h"

#include <array>
#include <string>
#include <unordered_set>

namespace vexul::directory_entries {

namespace {

using nlohmann::json;

// SQLite's LIKE ignores ASCII case by default, while the filters compare exact bytes: a key
// "Supplier:1" would be listed here but not kept as a supplier.
constexpr std::string_view stored_records_sql =
    "SELECT pref_key,revision,document FROM ux_preferences WHERE establishment_id=?1 AND (pref_key LIKE "
    "'category:%' OR pref_key LIKE 'supplier:%' OR pref_key LIKE 'brand:%') ORDER BY pref_key";
constexpr std::array stored_record_columns = {sqlite::ColumnKind::text, sqlite::ColumnKind::integer,
                                              sqlite::ColumnKind::text};
constexpr std::string_view categories_sql = "SELECT id,name FROM categories WHERE establishment_id=?1 ORDER BY id";
constexpr std::array category_columns = {sqlite::ColumnKind::text, sqlite::ColumnKind::text};

constexpr std::string_view category_prefix = "category:";

// The type is tested before get_ref, which throws on a value that is not text.
bool key_begins(const json& entry, std::string_view prefix) {
  if (!entry.is_object()) return false;
  const auto key = entry.find("key");
  return key != entry.end() && key->is_string() && key->get_ref<const std::string&>().starts_with(prefix);
}

std::vector<json> keep_prefix(std::vector<json> entries, std::string_view prefix) {
  std::vector<json> kept;
  for (auto& entry : entries) {
    if (key_begins(entry, prefix)) kept.push_back(std::move(entry));
  }
  return kept;
}

}  // namespace

std::vector<json> list_directory_preferences(sqlite::Connection& db, std::string_view store) {
  std::vector<json> entries;
  std::unordered_set<std::string> keys;
  {
    auto select = db.prepare(stored_records_sql);
    select.bind_all(store);
    while (select.step()) {
      auto values = sqlite::read_current_row(select, stored_record_columns);
      auto& key = std::get<std::string>(values[0]);
      // A stored document that is not JSON is listed as null, never refused.
      json document;
      try {
        document = json_text::parse(std::get<std::string>(values[2]));
      } catch (const Failure&) {
      }
      // Copied into the set before the next statement moves the key into the entry.
      keys.insert(key);
      entries.push_back(
          {{"key", std::move(key)}, {"revision", std::get<std::int64_t>(values[1])}, {"document", document}});
    }
  }
  auto select = db.prepare(categories_sql);
  select.bind_all(store);
  while (select.step()) {
    auto values = sqlite::read_current_row(select, category_columns);
    // Table id "7" becomes "category:7", the form of the stored keys. A stored record marked
    // deleted therefore also hides its table row, which would otherwise bring the category back.
    std::string key = std::string(category_prefix) + std::get<std::string>(values[0]);
    // A stored record wins over the table row, whatever its document says.
    if (keys.contains(key)) continue;
    entries.push_back({{"key", std::move(key)},
                       {"revision", 0},
                       {"document", {{"name", std::get<std::string>(std::move(values[1]))}, {"deleted", false}}}});
  }
  return entries;
}

std::vector<json> directory_category_choices(std::vector<json> entries) {
  std::vector<json> choices;
  for (auto& entry : entries) {
    if (!key_begins(entry, category_prefix)) continue;
    // An entry without a document gets a null one here, and so yields a choice with a null name.
    const json& document = entry["document"];
    // Only the boolean true counts as deleted; 1 or "true" does not. `contains` comes first
    // because reading a missing key of a const object is undefined.
    const bool deleted = document.is_object() && document.contains("deleted") && document["deleted"] == true;
    if (deleted) continue;
    // A view into the entry's own key, copied when the choice is built. "category:category:7" is
    // cut twice and gives "7".
    std::string_view id = entry["key"].get_ref<const std::string&>();
    while (id.starts_with(category_prefix)) id.remove_prefix(category_prefix.size());
    const json name = document.is_object() && document.contains("name") ? document["name"] : json();
    choices.push_back({{"id", std::string(id)}, {"name", name}});
  }
  return choices;
}

std::vector<json> keep_supplier_directory_entries(std::vector<json> entries) {
  return keep_prefix(std::move(entries), "supplier:");
}

std::vector<json> keep_brand_directory_entries(std::vector<json> entries) {
  return keep_prefix(std::move(entries), "brand:");
}

}  // namespace vexul::directory_entries
