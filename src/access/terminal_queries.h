#pragma once

// Single reads of the establishment database that the session code needs: the terminal's binding
// and catalogue state, the installation id, the terminal name, the prepared offline operator and
// the login-name lookup. Each one statement, each read-only; database failures throw
// sqlite::Error, whose text is the command's answer where a caller passes it on.

#include "support/sqlite.h"

#include <optional>
#include <string>
#include <string_view>

namespace vexul::terminal_queries {

// The terminal id of this computer: `installation_id` of the single `installation_identity` row.
std::string read_installation_id(sqlite::Connection& db);
inline std::string query_installation_id(sqlite::Connection& db) { return read_installation_id(db); }

// True when `store` is a UUID, exactly one unrevoked binding ties this installation to it and its
// catalogue completed a pull; false when that binding holds but the catalogue never completed.
// Throws (Failure or sqlite::Error) otherwise: an invalid id, no binding, several, a revoked one,
// no `catalog_state` row, a database failure.
bool catalog_sync_completed(sqlite::Connection& db, std::string_view store);

// catalog_sync_completed with every error read as false, as the session code treats it.
bool catalog_sync_ready(sqlite::Connection& db, std::string_view store);

// "SELECT EXISTS(SELECT 1 FROM offline_access WHERE establishment_id=?1)".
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
