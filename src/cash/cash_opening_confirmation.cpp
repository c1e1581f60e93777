#include "cash/cash_opening_confirmation.h"

namespace vexul::cash {

std::optional<std::string> cash_opening_confirmation_state(sqlite::Connection& db, std::string_view store,
                                                           std::string_view sale) {
  auto read = db.prepare(
      "SELECT 1 FROM cash_financial_context f JOIN cash_operations o ON o.establishment_id=f.establishment_id AND "
      "o.session_id=f.session_id AND o.action='open' WHERE f.establishment_id=?1 AND f.sale_id=?2 AND "
      "o.state<>'synced' LIMIT 1");
  read.bind(1, store).bind(2, sale);
  if (!read.step()) return std::nullopt;
  return std::string(opening_not_confirmed);
}

}  // namespace vexul::cash
