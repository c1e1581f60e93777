/*
 * Runs the header's statements for one store and hands back plain values; database errors pass
 * through to the caller, except in the readiness check, which turns them into false.
 */
#include "access/terminal_queries.h"

#include "support/failure.h"

namespace vexul::terminal_queries {

bool catalog_sync_ready(sqlite::Connection& db, std::string_view store) {
  try {
    // False therefore does not tell a refused binding from a pull that never finished.
    return catalog_sync_completed(db, store);
  } catch (const Failure&) {
    return false;
  } catch (const sqlite::Error&) {
    return false;  // the callers answer an unreadable or missing binding as "not authorised"
  }
}

bool query_offline_access_exists(sqlite::Connection& db, std::string_view store) {
  // EXISTS yields one row even when the table has none for the store, so absence reads as false,
  // not as an error.
  return sqlite::read_single_row(db, query_offline_access_exists_sql, store);
}

OfflineAccessOperator query_offline_access_operator(sqlite::Connection& db, std::string_view store) {
  auto [operator_id, role] = sqlite::read_single_row(db, query_offline_access_operator_sql, store);
  return {std::move(operator_id), std::move(role)};
}

std::string query_terminal_name(sqlite::Connection& db, std::string_view store) {
  return sqlite::read_single_row(db, query_terminal_name_sql, store);
}

std::optional<std::string> query_active_user_by_login(sqlite::Connection& db, std::string_view store,
                                                      std::string_view login) {
  return sqlite::read_optional_row(db, query_active_user_by_login_sql, store, login);
}

}  // namespace vexul::terminal_queries
