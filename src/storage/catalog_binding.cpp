/*
 * Writes the terminal's binding to a store and later answers whether that store's catalogue pull
 * has completed. Binding checks its arguments first, then looks for conflicts and writes both rows
 * in one transaction. The question passes the binding gate before it reads the completion time.
 */
#include "storage/catalog_binding.h"

#include "storage/binding_queries.h"
#include "storage/catalog_tables.h"
#include "support/uuid.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vexul::catalog {

namespace {

constexpr std::string_view bind_sql =
    "INSERT INTO terminal_bindings(establishment_id,terminal_id,name,revoked_at) VALUES(?1,?2,?3,NULL) "
    "ON CONFLICT(establishment_id) DO UPDATE SET name=excluded.name,revoked_at=NULL";
constexpr std::string_view create_state_sql =
    "INSERT INTO catalog_state(establishment_id) VALUES(?1) ON CONFLICT(establishment_id) DO NOTHING";

// Whether the text holds anything but Unicode white space.
bool has_content(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  // U8_NEXT advances i by one whole character and yields a negative cp for malformed UTF-8, which
  // counts as content; empty text never enters the loop and is blank.
  for (std::int32_t i = 0; i < length;) {
    UChar32 cp;
    U8_NEXT(bytes, i, length, cp);
    if (cp < 0 || !u_isUWhiteSpace(cp)) return true;
  }
  return false;
}

}  // namespace

void bind_terminal_to_establishment(sqlite::Connection& db, std::string_view store, std::string_view terminal_id,
                                    std::string_view name) {
  if (!uuid::is_uuid(store)) refuse("store is not a uuid");
  if (read_installation_id(db) != terminal_id) refuse("terminal id is not this installation");
  if (!has_content(name)) refuse("terminal name is blank");
  sqlite::Transaction transaction(db);
  // Runs before the upsert, whose conflict branch leaves terminal_id alone: another terminal's row
  // would otherwise be renamed and unrevoked. A refusal throws before either write.
  if (sqlite::read_single_row(db, queries::terminal_binding_conflicts, terminal_id, store) != 0) {
    refuse("terminal or store already bound elsewhere");
  }
  db.prepare(bind_sql).bind_all(store, terminal_id, name).run();
  db.prepare(create_state_sql).bind_all(store).run();
  transaction.commit();
}

bool catalog_sync_completed(sqlite::Connection& db, std::string_view store) {
  // Called for its throw alone, so an unbound store is refused before its state is read.
  count_this_terminal_binding(db, store);
  // A missing row is the no-row error, a NULL completion time is false.
  return sqlite::read_single_row(db, queries::catalog_last_completed, store).has_value();
}

}  // namespace vexul::catalog
