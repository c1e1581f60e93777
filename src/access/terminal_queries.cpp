#include "access/terminal_queries.h"

#include "support/failure.h"
#include "support/uuid.h"

namespace vexul::terminal_queries {

namespace {

// The error SQLite itself reports when a single-row read finds nothing.
[[noreturn]] void no_rows() { throw sqlite::Error(SQLITE_DONE, "Query returned no rows"); }

}  // namespace

std::string read_installation_id(sqlite::Connection& db) {
  auto statement = db.prepare("SELECT installation_id FROM installation_identity WHERE singleton=1");
  if (!statement.step()) no_rows();
  return statement.column_text(0);
}

bool catalog_sync_completed(sqlite::Connection& db, std::string_view store) {
  if (!uuid::parse(store)) throw Failure("Estabelecimento inválido");
  const std::string installation = read_installation_id(db);
  auto bindings = db.prepare("SELECT terminal_id,revoked_at FROM terminal_bindings WHERE establishment_id=?1");
  bindings.bind(1, store);
  int count = 0;
  bool bound_here = false;
  while (bindings.step()) {
    ++count;
    bound_here = bindings.column_text(0) == installation && bindings.is_null(1);
  }
  if (count != 1 || !bound_here) throw Failure("Terminal não autorizado");
  auto state = db.prepare("SELECT last_completed_at FROM catalog_state WHERE establishment_id=?1");
  state.bind(1, store);
  if (!state.step()) throw Failure("Terminal não autorizado");
  return !state.is_null(0);
}

bool catalog_sync_ready(sqlite::Connection& db, std::string_view store) {
  try {
    return catalog_sync_completed(db, store);
  } catch (const Failure&) {
    return false;  // not bound here, or not synced
  } catch (const sqlite::Error&) {
    return false;  // the callers answer an unreadable binding as "not authorised"
  }
}

bool query_offline_access_exists(sqlite::Connection& db, std::string_view store) {
  auto statement = db.prepare("SELECT EXISTS(SELECT 1 FROM offline_access WHERE establishment_id=?1)");
  statement.bind(1, store);
  if (!statement.step()) no_rows();
  return statement.column_int64(0) != 0;
}

OfflineAccessOperator query_offline_access_operator(sqlite::Connection& db, std::string_view store) {
  auto statement = db.prepare("SELECT operator_id,role FROM offline_access WHERE establishment_id=?1");
  statement.bind(1, store);
  if (!statement.step()) no_rows();
  return {statement.column_text(0), statement.column_text(1)};
}

std::string query_terminal_name(sqlite::Connection& db, std::string_view store) {
  auto statement = db.prepare("SELECT name FROM terminal_bindings WHERE establishment_id=?1");
  statement.bind(1, store);
  if (!statement.step()) no_rows();
  return statement.column_text(0);
}

std::optional<std::string> query_active_user_by_login(sqlite::Connection& db, std::string_view store,
                                                      std::string_view login) {
  auto statement = db.prepare(
      "SELECT id FROM operational_records WHERE establishment_id=?1 AND kind='user' AND "
      "lower(json_extract(document,'$.login'))=lower(?2) AND json_extract(document,'$.active')=1");
  statement.bind(1, store).bind(2, login);
  if (!statement.step()) return std::nullopt;
  return statement.column_text(0);
}

}  // namespace vexul::terminal_queries
