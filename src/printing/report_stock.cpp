#include "printing/report_stock.h"

#include "catalog/stock_figures.h"

namespace vexul::report_stock {

std::string_view pending_sql() { return stock_figures::pending_sql(); }

std::optional<std::string> pending_stock(sqlite::Connection& db, std::string_view store) {
  const auto* sums = stock_figures::pending_sums(db, store);
  if (sums == nullptr) return std::nullopt;
  return stock_figures::sums_text(*sums);
}

}  // namespace vexul::report_stock
