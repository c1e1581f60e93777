#pragma once

// The category, supplier and brand records as the offline product editor, the catalogue import
// and the preference reads see them: the stored "category:", "supplier:" and "brand:" preferences
// merged with the local `categories` table, and the filters that take one kind out of that list.
// It stands with the catalogue, below the preference module, because the catalogue's own edits
// read it.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

namespace vexul::directory_entries {

// The directory entries {key, revision, document}: the stored records by key (a document that is
// not JSON is null), then every category of the table without a stored record, by id, as
// {name, deleted: false} at revision 0.
std::vector<nlohmann::json> list_directory_preferences(sqlite::Connection& db, std::string_view store);

// {id, name} of each category entry (a text key of at least 9 bytes beginning "category:") whose
// document is not marked deleted, in list order: the id without every leading "category:", the
// name as stored (null when absent).
std::vector<nlohmann::json> directory_category_choices(std::vector<nlohmann::json> entries);

// The entries whose key is a text beginning "supplier:" / "brand:", unchanged, in order.
std::vector<nlohmann::json> keep_supplier_directory_entries(std::vector<nlohmann::json> entries);
std::vector<nlohmann::json> keep_brand_directory_entries(std::vector<nlohmann::json> entries);

}  // namespace vexul::directory_entries
