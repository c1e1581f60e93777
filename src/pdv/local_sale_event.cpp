#include "pdv/local_sale_event.h"

#include "catalog/catalog_tables.h"
#include "support/single_row.h"

#include <array>
#include <cstdio>

namespace vexul::offline_sales {

namespace {

using sqlite::Integer;
using sqlite::RowQuery;
using sqlite::Text;

// ?3 the terminal: a sale of another terminal is no row.
inline constexpr RowQuery<3, Text, Text, Text> query_event_sale{
    "SELECT operator_id,created_at,notes FROM local_sales WHERE establishment_id=?1 AND id=?2 AND terminal_id=?3"};
inline constexpr RowQuery<2, Integer> query_event_total_discount{
    "SELECT total_discount_cents FROM local_sales WHERE establishment_id=?1 AND id=?2"};

}  // namespace

std::string quantity_text(std::int64_t milliunits) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(milliunits / 1000),
                static_cast<long long>(milliunits % 1000));
  return text;
}

std::string local_sale_event_text(const LocalSaleEvent& event) { return json_read::to_json_text(event); }

LocalSaleEvent build_local_sale_event(sqlite::Connection& db, std::string_view store, std::string_view sale) {
  const std::string terminal = catalog::read_installation_id(db);
  auto [operator_id, captured_at, notes] = sqlite::read_single_row(db, query_event_sale, store, sale, terminal);
  LocalSaleEvent event;
  event.store = std::string(store);
  event.operation = std::string(sale);
  event.sale = std::string(sale);
  event.terminal = terminal;
  event.operator_id = std::move(operator_id);
  event.captured_at = std::move(captured_at);
  event.notes = std::move(notes);

  using K = sqlite::ColumnKind;
  auto items = db.prepare(
      "SELECT id,product_id,quantity_milliunits,unit_price_cents,discount_cents,catalog_version,notes,unit,"
      "price_override,no_stock_control FROM local_sale_items WHERE establishment_id=?1 AND sale_id=?2 ORDER BY id");
  items.bind_all(store, sale);
  static constexpr std::array item_columns = {K::text,    K::text, K::integer, K::integer, K::integer,
                                              K::integer, K::text, K::text,    K::flag,    K::flag};
  while (items.step()) {
    auto row = sqlite::read_current_row(items, item_columns);
    event.items.push_back({.id = std::get<std::string>(row[0]),
                           .product_id = std::get<std::string>(row[1]),
                           .quantity = quantity_text(std::get<std::int64_t>(row[2])),
                           .unit_price_cents = std::get<std::int64_t>(row[3]),
                           .discount_cents = std::get<std::int64_t>(row[4]),
                           .catalog_version = std::get<std::int64_t>(row[5]),
                           .notes = std::get<std::string>(row[6]),
                           .unit = std::get<std::string>(row[7]),
                           .price_override = std::get<bool>(row[8]),
                           .no_stock_control = std::get<bool>(row[9])});
  }
  auto payments = db.prepare(
      "SELECT id,method,amount_cents,tendered_cents FROM local_payments WHERE establishment_id=?1 AND sale_id=?2 "
      "ORDER BY id");
  payments.bind_all(store, sale);
  static constexpr std::array payment_columns = {K::text, K::text, K::integer, K::integer};
  while (payments.step()) {
    auto row = sqlite::read_current_row(payments, payment_columns);
    event.payments.push_back({.id = std::get<std::string>(row[0]),
                              .method = std::get<std::string>(row[1]),
                              .amount_cents = std::get<std::int64_t>(row[2]),
                              .tendered_cents = std::get<std::int64_t>(row[3])});
  }
  event.total_discount_cents = sqlite::read_single_row(db, query_event_total_discount, store, sale);
  return event;
}

}  // namespace vexul::offline_sales
