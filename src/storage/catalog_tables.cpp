/*
 * Supplies the installation id, the binding gate and the single refusal path that the gate itself
 * uses.
 */
#include "storage/catalog_tables.h"

#include "storage/binding_queries.h"
#include "storage/local_store.h"
#include "support/log_sink.h"
#include "support/uuid.h"

namespace vexul::catalog {

std::string read_installation_id(sqlite::Connection& db) {
  return sqlite::read_single_row(db, queries::installation_id);
}

void count_this_terminal_binding(sqlite::Connection& db, std::string_view store) {
  if (!uuid::is_uuid(store)) refuse("store is not a uuid");
  // A missing or revoked binding counts 0 and is refused.
  if (sqlite::read_single_row(db, queries::this_terminal_bindings, store) != 1) refuse("terminal not bound to store");
}

void refuse(std::string_view cause) {
  // Logged before the throw because the exception carries no cause.
  log_sink::write_log_line("catalog: refused: " + std::string(cause));
  throw local_store::InvalidQuery();
}

}  // namespace vexul::catalog
