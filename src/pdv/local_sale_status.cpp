/*
 * Lists this terminal's local sales with their sync state and takes chosen ones out of sending.
 * Both paths start from the installation id kept in the database, and the listing also demands a
 * live binding to the store. Exclusion puts its conditions into one UPDATE per sale and judges the
 * outcome by the number of rows changed, inside a transaction that covers the whole selection.
 */
#include "pdv/local_sale_status.h"

#include "storage/catalog_tables.h"
#include "support/failure.h"
#include "support/single_row.h"
#include "support/text.h"
#include "support/uuid.h"

#include <array>

namespace vexul::offline_sales {

namespace {

inline constexpr sqlite::RowQuery<2, sqlite::Count> count_live_bindings{
    "SELECT COUNT(*) FROM terminal_bindings WHERE establishment_id=?1 AND terminal_id=?2 AND revoked_at IS NULL"};

// The sales are read straight from their table: no index narrows them to one terminal, and going
// through the status index would look every sale's row up in the table once more.
constexpr std::string_view list_sql =
    "SELECT s.id,c.display_state,s.total_cents,s.created_at,COALESCE(c.last_error,s.error_code),c.excluded FROM "
    "local_sales s NOT INDEXED JOIN local_sale_sync_control c ON c.establishment_id=s.establishment_id AND "
    "c.operation_id=s.id WHERE s.establishment_id=?1 AND s.terminal_id=?2 ORDER BY s.created_at DESC,s.id DESC";

// Must follow the column order of list_sql; the std::get calls in list_terminal_local_sales rely
// on the same positions and kinds.
constexpr std::array<sqlite::ColumnKind, 6> list_columns = {
    sqlite::ColumnKind::text, sqlite::ColumnKind::text,         sqlite::ColumnKind::integer,
    sqlite::ColumnKind::text, sqlite::ColumnKind::text_or_null, sqlite::ColumnKind::integer};

// Neither synced nor being sent, this terminal's, and not carried by a conversion. ?1 store, ?2 id,
// ?3 terminal, ?4 administrator, ?5 reason.
constexpr std::string_view exclude_sql =
    "UPDATE local_sale_sync_control SET excluded=1,display_state='excluded',excluded_by=?4,excluded_at=strftime('%Y-"
    "%m-%dT%H:%M:%fZ','now'),exclusion_reason=?5,last_error=NULL WHERE establishment_id=?1 AND operation_id=?2 AND "
    "display_state NOT IN ('synced','syncing') AND EXISTS(SELECT 1 FROM local_sales s WHERE s.establishment_id=?1 AND "
    "s.id=?2 AND s.terminal_id=?3) AND NOT EXISTS(SELECT 1 FROM pdv_operations p WHERE p.establishment_id=?1 AND "
    "p.action IN ('convert','quote_sale') AND json_extract(p.after_document,'$.converted_sale_id')=?2)";

constexpr std::size_t max_selection = 100;
constexpr std::size_t max_reason_characters = 200;

}  // namespace

// The id is checked in two steps: it must be readable and a UUID before the binding query runs,
// and then exactly one unrevoked binding must match, so both none and two are refused.
std::string listing_terminal(sqlite::Connection& db, std::string_view store) {
  std::string terminal;
  try {
    terminal = catalog::read_installation_id(db);
  } catch (const sqlite::Error&) {
    throw Failure("Terminal inválido");
  }
  if (!uuid::is_uuid(terminal)) throw Failure("Terminal inválido");
  sqlite::errors_as_failure([&] {
    if (sqlite::read_single_row(db, count_live_bindings, store, terminal) != 1) {
      throw Failure("Terminal não autorizado");
    }
  });
  return terminal;
}

std::vector<LocalSaleStatus> list_terminal_local_sales(sqlite::Connection& db, std::string_view store) {
  const std::string terminal = listing_terminal(db, store);
  return sqlite::errors_as_failure([&] {
    std::vector<LocalSaleStatus> sales;
    auto rows = db.prepare(list_sql);
    rows.bind_all(store, terminal);
    while (rows.step()) {
      auto values = sqlite::read_current_row(rows, list_columns);
      sales.push_back({std::get<std::string>(std::move(values[0])), std::get<std::string>(std::move(values[1])),
                       std::get<std::int64_t>(values[2]), std::get<std::string>(std::move(values[3])),
                       std::get<std::optional<std::string>>(std::move(values[4])),
                       std::get<std::int64_t>(values[5]) == 1});
    }
    return sales;
  });
}

void exclude_local_sales(sqlite::Connection& db, std::string_view store, std::span<const std::string> operations,
                         std::string_view administrator, std::string_view reason) {
  if (!uuid::is_uuid(administrator)) throw Failure("Administrador inválido");
  const std::string trimmed = text::trim_white_space(reason);
  // Blankness is judged on the trimmed reason but length on the reason as given: 195 letters with
  // 6 spaces around them count as 201 characters and are refused.
  if (operations.empty() || operations.size() > max_selection || trimmed.empty() ||
      text::count_characters(reason) > max_reason_characters) {
    throw Failure("Seleção inválida");
  }
  std::string terminal;
  try {
    terminal = catalog::read_installation_id(db);
  } catch (const sqlite::Error&) {
    throw Failure("Terminal inválido");
  }
  sqlite::errors_as_failure([&] {
    // A throw anywhere in the loop skips the commit, so the sales already updated in this run do
    // not stay excluded.
    sqlite::Transaction transaction(db);
    auto exclude = db.prepare(exclude_sql);
    for (const auto& operation : operations) {
      if (!uuid::is_uuid(operation)) throw Failure("Identificador inválido");
      exclude.bind_all(store, operation, terminal, administrator, trimmed);
      exclude.run();
      // The WHERE clause folds unknown, foreign, synced, syncing and converted sales into zero
      // changed rows, hence one message for all of them. A sale already excluded, or an id given
      // twice, matches again and has its administrator, time and reason rewritten.
      if (db.changes() != 1) throw Failure("Venda não pode ser excluída");
      // The statement is prepared once and has to be reset before the next sale's values are
      // bound.
      exclude.reset();
    }
    transaction.commit();
  });
}

}  // namespace vexul::offline_sales
