#pragma once

// Single reads of the establishment database that the session code needs: the terminal's binding
// and catalogue state, the installation id, the terminal name, the prepared offline operator and
// the login-name lookup. Each one named statement read with the single-row routine, each
// read-only; database failures throw sqlite::Error, whose text is the command's answer where a
// caller passes it on.

#include "storage/catalog_binding.h"
#include "storage/catalog_tables.h"
#include "support/single_row.h"

#include <optional>
#include <string>
#include <string_view>

namespace vexul::terminal_queries {

inline constexpr sqlite::RowQuery<2, sqlite::Text> query_active_user_by_login_sql{
    "SELECT id FROM operational_records WHERE establishment_id=?1 AND kind='user' AND "
    "lower(json_extract(document,'$.login'))=lower(?2) AND json_extract(document,'$.active')=1"};
inline constexpr sqlite::RowQuery<1, sqlite::Text> query_terminal_name_sql{
    "SELECT name FROM terminal_bindings WHERE establishment_id=?1"};
inline constexpr sqlite::RowQuery<1, sqlite::Text, sqlite::Text> query_offline_access_operator_sql{
    "SELECT operator_id,role FROM offline_access WHERE establishment_id=?1"};
inline constexpr sqlite::RowQuery<1, sqlite::Flag> query_offline_access_exists_sql{
    "SELECT EXISTS(SELECT 1 FROM offline_access WHERE establishment_id=?1)"};

// The terminal id of this computer: `installation_id` of the single `installation_identity` row.
using catalog::read_installation_id;
inline std::string query_installation_id(sqlite::Connection& db) { return read_installation_id(db); }

// True when this installation holds the one unrevoked binding to `store` and its catalogue
// completed a pull; false while that binding holds but the catalogue never completed. Throws
// otherwise: the invalid-query refusal (no binding, a revoked one, a store that is not a UUID) or
// another sqlite::Error (no `catalog_state` row, a database failure).
using catalog::catalog_sync_completed;

// catalog_sync_completed with every error read as false, as the session code treats it.
bool catalog_sync_ready(sqlite::Connection& db, std::string_view store);

bool query_offline_access_exists(sqlite::Connection& db, std::string_view store);

struct OfflineAccessOperator {
  std::string operator_id;
  std::string role;
};

// The operator and role of the establishment's `offline_access` row; throws sqlite::Error also when
// there is no row.
OfflineAccessOperator query_offline_access_operator(sqlite::Connection& db, std::string_view store);

// The `name` of the establishment's `terminal_bindings` row; throws sqlite::Error also when there
// is no row.
std::string query_terminal_name(sqlite::Connection& db, std::string_view store);

// The id of an active user record whose `login` equals `login` with ASCII letters folded; none
// when no record matches.
std::optional<std::string> query_active_user_by_login(sqlite::Connection& db, std::string_view store,
                                                      std::string_view login);

}  // namespace vexul::terminal_queries
