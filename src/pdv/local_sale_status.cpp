#include "pdv/local_sale_status.h"

#include "catalog/catalog_tables.h"
#include "support/failure.h"
#include "support/single_row.h"
#include "support/uuid.h"

#include <array>

namespace vexul::offline_sales {

namespace {

inline constexpr sqlite::RowQuery<2, sqlite::Count> count_live_bindings{
    "SELECT COUNT(*) FROM terminal_bindings WHERE establishment_id=?1 AND terminal_id=?2 AND revoked_at IS NULL"};

constexpr std::string_view list_sql =
    "SELECT s.id,c.display_state,s.total_cents,s.created_at,COALESCE(c.last_error,s.error_code),c.excluded FROM "
    "local_sales s JOIN local_sale_sync_control c ON c.establishment_id=s.establishment_id AND c.operation_id=s.id "
    "WHERE s.establishment_id=?1 AND s.terminal_id=?2 ORDER BY s.created_at DESC,s.id DESC";

constexpr std::array<sqlite::ColumnKind, 6> list_columns = {
    sqlite::ColumnKind::text, sqlite::ColumnKind::text,         sqlite::ColumnKind::integer,
    sqlite::ColumnKind::text, sqlite::ColumnKind::text_or_null, sqlite::ColumnKind::integer};

}  // namespace

std::vector<LocalSaleStatus> list_terminal_local_sales(sqlite::Connection& db, std::string_view store) {
  std::string terminal;
  try {
    terminal = catalog::read_installation_id(db);
  } catch (const sqlite::Error&) {
    throw Failure("Terminal inválido");
  }
  if (!uuid::is_uuid(terminal)) throw Failure("Terminal inválido");
  return sqlite::errors_as_failure([&] {
    if (sqlite::read_single_row(db, count_live_bindings, store, terminal) != 1) {
      throw Failure("Terminal não autorizado");
    }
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

}  // namespace vexul::offline_sales
