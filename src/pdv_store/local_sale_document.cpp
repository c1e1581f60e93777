/*
 * Rebuilds a document from local_sales, local_sale_items and local_payments, with the catalogue
 * joined in for descriptive fields. The sale's own row is read first and decides whether the sale
 * exists; lines and payments follow, then the remaining fields of the same row. The reads are
 * separate statements, so they describe one state of the sale only inside the caller's
 * transaction.
 */
#include "pdv_store/local_sale_document.h"

#include "pdv_store/pdv_statements.h"
#include "support/failure.h"
#include "support/log_sink.h"

#include <array>

namespace vexul::pdv_operations {

using document::Document;
namespace q = pdv_statements;

Document read_local_sale_document(sqlite::Connection& db, std::string_view store, std::string_view sale) {
  Document document;
  try {
    std::tie(document.notes, document.total_cents) =
        sqlite::read_single_row(db, q::query_local_sale_notes_and_total, store, sale);
  } catch (const sqlite::NoRows&) {
    // Both handlers give the caller the same message, so the log line is the only trace that the
    // database failed rather than the sale being absent.
    throw Failure("Venda não encontrada");
  } catch (const sqlite::Error& error) {
    log_sink::write_log_line(std::string("pdv: local sale unreadable: ") + error.what());
    throw Failure("Venda não encontrada");
  }

  using K = sqlite::ColumnKind;
  // Kinds by position: they must follow the SELECT list below, and the std::get types in the loop
  // must follow them. The three nullable columns are the ones taken from products, which the LEFT
  // JOIN leaves null when the product has no row; an inner join would drop that line from the
  // sale.
  static constexpr std::array item_columns = {K::text,    K::text,         K::integer,      K::integer,
                                              K::integer, K::text,         K::text_or_null, K::text_or_null,
                                              K::text,    K::text_or_null, K::flag,         K::integer};
  auto items = db.prepare(
      "SELECT i.id,i.product_id,i.quantity_milliunits,i.unit_price_cents,i.discount_cents,i.notes,p.name,"
      "p.internal_code,i.unit,p.storage_location,i.no_stock_control,i.catalog_version FROM local_sale_items i LEFT "
      "JOIN products p ON p.establishment_id=i.establishment_id AND p.id=i.product_id WHERE i.establishment_id=?1 AND "
      "i.sale_id=?2 ORDER BY i.id");
  items.bind_all(store, sale);
  while (items.step()) {
    auto row = sqlite::read_current_row(items, item_columns);
    document::Item item;
    item.id = std::get<std::string>(row[0]);
    item.product_id = std::get<std::string>(row[1]);
    item.quantity_milliunits = std::get<std::int64_t>(row[2]);
    item.unit_price_cents = std::get<std::int64_t>(row[3]);
    item.discount_cents = std::get<std::int64_t>(row[4]);
    item.notes = std::get<std::string>(row[5]);
    auto& name = std::get<std::optional<std::string>>(row[6]);
    item.name = name ? *name : item.product_id;
    item.code = std::get<std::optional<std::string>>(row[7]).value_or("");
    item.unit = std::get<std::string>(row[8]);
    item.storage_location = std::get<std::optional<std::string>>(row[9]).value_or("");
    item.no_stock_control = std::get<bool>(row[10]);
    // The recorded catalogue version is carried only for a line without stock control. A line
    // recorded at version 7 gives 7 with the flag set and 0 without it.
    item.stock_policy_version = item.no_stock_control ? std::get<std::int64_t>(row[11]) : 0;
    // The sale row holds its discount in cents, so the mode has to be the money one for
    // discount_cents to be read correctly.
    item.discount_mode = "money";
    document.items.push_back(std::move(item));
  }

  static constexpr std::array payment_columns = {K::text, K::integer, K::integer};
  auto payments = db.prepare(
      "SELECT method,amount_cents,tendered_cents FROM local_payments WHERE establishment_id=?1 AND sale_id=?2 ORDER "
      "BY method");
  payments.bind_all(store, sale);
  while (payments.step()) {
    auto row = sqlite::read_current_row(payments, payment_columns);
    document.payments.push_back(document::Payment{std::get<std::string>(row[0]), std::get<std::int64_t>(row[1]),
                                                  std::get<std::int64_t>(row[2])});
  }

  // These three reads go back to the row found at the start, but outside its try block: an error
  // here reaches the caller as it is, not as "Venda não encontrada".
  document.total_discount_cents = sqlite::read_single_row(db, q::query_local_sale_total_discount, store, sale);
  document.occurred_at = sqlite::read_single_row(db, q::query_local_sale_created_at, store, sale);
  document.sale_operator_id = sqlite::read_single_row(db, q::query_local_sale_operator, store, sale);
  return document;
}

}  // namespace vexul::pdv_operations
