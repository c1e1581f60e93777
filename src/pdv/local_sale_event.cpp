/*
 * Turns one sale stored on this terminal into a LocalSaleEvent and renders that event in two JSON
 * shapes. Building reads the sale's head row first, then its lines, its payments and its total
 * discount, all by store and sale id. These are separate SELECTs, so the caller's transaction is
 * what makes them describe one moment. Both renderings work from the finished event alone and need
 * no database.
 */
#include "pdv/local_sale_event.h"

#include "storage/catalog_tables.h"
#include "support/single_row.h"

#include <array>

namespace vexul::offline_sales {

namespace {

using K = sqlite::ColumnKind;

// The terminal is part of the key, so a sale recorded elsewhere yields no row even when store and
// id match. The column order is the order in which build_local_sale_event unpacks the result.
inline constexpr sqlite::RowQuery<3, sqlite::Text, sqlite::Text, sqlite::Text> query_event_head{
    "SELECT operator_id,created_at,notes FROM local_sales WHERE establishment_id=?1 AND id=?2 AND terminal_id=?3"};
inline constexpr sqlite::RowQuery<2, sqlite::Integer> query_total_discount{
    "SELECT total_discount_cents FROM local_sales WHERE establishment_id=?1 AND id=?2"};

}  // namespace

// The sign is kept apart from the digits: -1500 has magnitude 1500 and gives "-1.500", and -1
// gives "-0.001", where a whole part of 0 could not carry the sign itself.
std::string quantity_text(std::int64_t milliunits) {
  // The magnitude in unsigned arithmetic, so no value overflows.
  const auto magnitude =
      milliunits < 0 ? 0 - static_cast<std::uint64_t>(milliunits) : static_cast<std::uint64_t>(milliunits);
  std::string fraction = std::to_string(magnitude % 1000);
  // The remainder is below 1000, so it has one to three digits and the pad count stays between 0
  // and 2. For 1005 the remainder "5" becomes "005"; unpadded, the result would read "1.5".
  fraction.insert(0, 3 - fraction.size(), '0');
  return (milliunits < 0 ? "-" : "") + std::to_string(magnitude / 1000) + "." + fraction;
}

// Member names and omissions come from the json_record overloads in the header, while
// local_sale_push_payload spells its keys by hand. A new event field has to be added in both
// places to appear in both forms.
std::string local_sale_event_text(const LocalSaleEvent& event) { return json_read::to_json_text(event); }

nlohmann::json local_sale_push_payload(const LocalSaleEvent& event) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& item : event.items) {
    nlohmann::json line = {{"id", item.id},
                           {"product_id", item.product_id},
                           {"quantity", item.quantity},
                           {"unit_price_cents", item.unit_price_cents},
                           {"discount_cents", item.discount_cents},
                           {"catalog_version", item.catalog_version},
                           {"notes", item.notes},
                           {"unit", item.unit}};
    // A flag that is not set is left out, never sent as false.
    if (item.price_override) line["price_override"] = true;
    if (item.no_stock_control) line["no_stock_control"] = true;
    items.push_back(std::move(line));
  }
  nlohmann::json payments = nlohmann::json::array();
  for (const auto& payment : event.payments) {
    // Each inner pair starts with a string, so nlohmann::json builds an object from the braces,
    // not an array of arrays.
    payments.push_back({{"id", payment.id},
                        {"method", payment.method},
                        {"amount_cents", payment.amount_cents},
                        {"tendered_cents", payment.tendered_cents}});
  }
  nlohmann::json payload = {
      {"_store", event.store},       {"_operation", event.operation},    {"_sale", event.sale},
      {"_terminal", event.terminal}, {"_operator", event.operator_id},   {"_captured_at", event.captured_at},
      {"_items", std::move(items)},  {"_payments", std::move(payments)}, {"_notes", event.notes}};
  // The key is present only for a positive discount; with 0 the payload has no "_total_discount"
  // at all.
  if (event.total_discount_cents > 0) payload["_total_discount"] = event.total_discount_cents;
  return payload;
}

std::vector<LocalSaleEventItem> read_local_sale_event_items(sqlite::Connection& db, std::string_view store,
                                                            std::string_view sale) {
  // Ordering by id makes the same rows give the same sequence, which matters because event
  // equality compares lines position by position.
  auto rows = db.prepare(
      "SELECT id,product_id,quantity_milliunits,unit_price_cents,discount_cents,catalog_version,notes,unit,"
      "price_override,no_stock_control FROM local_sale_items WHERE establishment_id=?1 AND sale_id=?2 ORDER BY id");
  rows.bind_all(store, sale);
  static constexpr std::array columns = {K::text,    K::text, K::integer, K::integer, K::integer,
                                         K::integer, K::text, K::text,    K::flag,    K::flag};
  std::vector<LocalSaleEventItem> items;
  while (rows.step()) {
    auto row = sqlite::read_current_row(rows, columns);
    // Filled by position: the SELECT list, the column kinds and the struct's members must keep one
    // order. Price, discount and catalog version are all 64-bit integers, so swapping two of them
    // would still compile.
    items.push_back({std::get<std::string>(std::move(row[0])), std::get<std::string>(std::move(row[1])),
                     quantity_text(std::get<std::int64_t>(row[2])), std::get<std::int64_t>(row[3]),
                     std::get<std::int64_t>(row[4]), std::get<std::int64_t>(row[5]),
                     std::get<std::string>(std::move(row[6])), std::get<std::string>(std::move(row[7])),
                     std::get<bool>(row[8]), std::get<bool>(row[9])});
  }
  return items;
}

// A sale without payment rows gives an empty vector, not an error. The same positional match
// between SELECT, kinds and struct applies here.
std::vector<LocalSaleEventPayment> read_local_sale_event_payments(sqlite::Connection& db, std::string_view store,
                                                                  std::string_view sale) {
  auto rows = db.prepare(
      "SELECT id,method,amount_cents,tendered_cents FROM local_payments WHERE establishment_id=?1 AND sale_id=?2 "
      "ORDER BY id");
  rows.bind_all(store, sale);
  static constexpr std::array columns = {K::text, K::text, K::integer, K::integer};
  std::vector<LocalSaleEventPayment> payments;
  while (rows.step()) {
    auto row = sqlite::read_current_row(rows, columns);
    payments.push_back({std::get<std::string>(std::move(row[0])), std::get<std::string>(std::move(row[1])),
                        std::get<std::int64_t>(row[2]), std::get<std::int64_t>(row[3])});
  }
  return payments;
}

LocalSaleEvent build_local_sale_event(sqlite::Connection& db, std::string_view store, std::string_view sale) {
  const std::string terminal = catalog::read_installation_id(db);
  // Read before the rest because it is the only query that checks the terminal; the later ones
  // filter by store and sale alone. A sale that fails here never has its lines or payments read.
  auto [operator_id, created_at, notes] = sqlite::read_single_row(db, query_event_head, store, sale, terminal);
  LocalSaleEvent event;
  event.items = read_local_sale_event_items(db, store, sale);
  event.payments = read_local_sale_event_payments(db, store, sale);
  event.total_discount_cents = sqlite::read_single_row(db, query_total_discount, store, sale);
  event.store = std::string(store);
  // The sale id doubles as the operation id, so building the event again for the same sale names
  // the same operation.
  event.operation = std::string(sale);
  event.sale = std::string(sale);
  event.terminal = terminal;
  event.operator_id = std::move(operator_id);
  event.captured_at = std::move(created_at);
  event.notes = std::move(notes);
  return event;
}

}  // namespace vexul::offline_sales
