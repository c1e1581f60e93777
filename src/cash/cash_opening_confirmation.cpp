/*
 * Finds sales held back by an unsynced session opening, by joining each sale's financial context
 * to the "open" operation of the same session.
 */
#include "cash/cash_opening_confirmation.h"

namespace vexul::cash {

namespace {

// Shared by both queries so that the single answer and the list cannot disagree; ?2 stays free for
// the sale.
constexpr std::string_view waiting_contexts =
    "FROM cash_financial_context f JOIN cash_operations o ON o.establishment_id=f.establishment_id AND "
    "o.session_id=f.session_id AND o.action='open' WHERE f.establishment_id=?1 AND o.state<>'synced'";

}  // namespace

std::optional<std::string> cash_opening_confirmation_state(sqlite::Connection& db, std::string_view store,
                                                           std::string_view sale) {
  auto read = db.prepare("SELECT 1 " + std::string(waiting_contexts) + " AND f.sale_id=?2 LIMIT 1");
  read.bind(1, store).bind(2, sale);
  if (!read.step()) return std::nullopt;
  return std::string(opening_not_confirmed);
}

std::vector<std::string> sales_waiting_for_opening(sqlite::Connection& db, std::string_view store) {
  // A sale with several waiting contexts would otherwise appear once for each.
  auto read = db.prepare("SELECT DISTINCT f.sale_id " + std::string(waiting_contexts));
  read.bind(1, store);
  std::vector<std::string> sales;
  while (read.step()) sales.push_back(read.column_text(0));
  return sales;
}

}  // namespace vexul::cash
