/*
 * Records a sale made on this terminal after checking it against the local catalogue. Checks on
 * ids, terminal and sizes come first, then the test for a repeat of a recorded sale, then lines,
 * discounts and payments, and rows are inserted only when all of that has passed. The line loop
 * gathers what the inserts need: a snapshot of each product and the stock taken per product. No
 * transaction is opened here, so the inserts stand or fall together only through the caller's.
 */
#include "pdv/offline_sales.h"

#include "storage/catalog_binding.h"
#include "storage/catalog_tables.h"
#include "storage/outbox.h"
#include "support/failure.h"
#include "support/json_numbers.h"
#include "support/log_sink.h"
#include "support/single_row.h"
#include "support/text.h"
#include "support/uuid.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace vexul::offline_sales {

namespace {

using pdv_command::SaleLineInput;
using pdv_command::SalePaymentInput;
using sqlite::Flag;
using sqlite::Integer;
using sqlite::RowQuery;
using sqlite::Text;

// 99,999 whole units, counted in thousandths.
constexpr std::int64_t max_quantity_milliunits = 99'999'000;
// This is 2^53 - 1, the top of the range in which a double holds each integer exactly; it caps the
// sale total and the tendered amounts.
constexpr std::int64_t max_money_cents = 9'007'199'254'740'991;

inline constexpr RowQuery<2, Flag> query_product_edit_operation{
    "SELECT EXISTS(SELECT 1 FROM product_admin_outbox WHERE establishment_id=?1 AND operation=?2)"};
inline constexpr RowQuery<2, Text, Text, Integer, Text> query_recorded_sale{
    "SELECT operator_id,terminal_id,total_discount_cents,notes FROM local_sales WHERE establishment_id=?1 AND id=?2"};
// The product a new line may sell: version, confirmed stock, price, unit, no-stock-control.
inline constexpr RowQuery<2, Integer, Integer, Integer, Text, Flag> query_sellable_product{
    "SELECT version,stock_milliunits,price_cents,unit,no_stock_control FROM products WHERE establishment_id=?1 AND "
    "id=?2 AND status='active' AND catalog_details_valid=1"};

// An accepted line with the product data it was checked against. `line` points into the caller's
// span, so a KeptLine must not outlive the `lines` argument.
struct KeptLine {
  const SaleLineInput* line;
  std::int64_t version;
  std::int64_t stock_milliunits;
  std::string unit;
  bool no_stock_control;
};

using LineKey = std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t, std::string>;
using PaymentKey = std::tuple<std::string, std::int64_t, std::int64_t>;

// Takes its argument by value, so the caller's vector keeps its order.
template <class T>
std::vector<T> sorted(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values;
}

// Compares stored and given rows as sorted lists, so order does not matter but repeats do: lines
// A, B equal B, A, while A, A, B differ from A, B. Catalogue version, unit and stock at capture
// are not compared, since they come from the catalogue and not from the request.
bool same_sale_recorded(sqlite::Connection& db, std::string_view store, std::string_view operation,
                        std::span<const SaleLineInput> lines, std::span<const SalePaymentInput> payments) {
  std::vector<LineKey> stored_lines;
  auto read_lines = db.prepare(
      "SELECT product_id,quantity_milliunits,unit_price_cents,discount_cents,notes FROM local_sale_items WHERE "
      "establishment_id=?1 AND sale_id=?2");
  read_lines.bind_all(store, operation);
  using K = sqlite::ColumnKind;
  // Kinds follow the SELECT's column order, which is also the field order of LineKey; a change to
  // one needs the same change in the others.
  static constexpr std::array line_columns = {K::text, K::integer, K::integer, K::integer, K::text};
  while (read_lines.step()) {
    auto row = sqlite::read_current_row(read_lines, line_columns);
    stored_lines.emplace_back(std::get<std::string>(row[0]), std::get<std::int64_t>(row[1]),
                              std::get<std::int64_t>(row[2]), std::get<std::int64_t>(row[3]),
                              std::get<std::string>(row[4]));
  }
  std::vector<PaymentKey> stored_payments;
  auto read_payments = db.prepare(
      "SELECT method,amount_cents,tendered_cents FROM local_payments WHERE establishment_id=?1 AND sale_id=?2");
  read_payments.bind_all(store, operation);
  static constexpr std::array payment_columns = {K::text, K::integer, K::integer};
  while (read_payments.step()) {
    auto row = sqlite::read_current_row(read_payments, payment_columns);
    stored_payments.emplace_back(std::get<std::string>(row[0]), std::get<std::int64_t>(row[1]),
                                 std::get<std::int64_t>(row[2]));
  }
  std::vector<LineKey> given_lines;
  for (const auto& line : lines) {
    given_lines.emplace_back(line.product_id, line.quantity_milliunits, line.unit_price_cents, line.discount_cents,
                             line.notes);
  }
  std::vector<PaymentKey> given_payments;
  for (const auto& payment : payments) {
    given_payments.emplace_back(payment.method, payment.amount_cents, payment.tendered_cents);
  }
  return sorted(stored_lines) == sorted(given_lines) && sorted(stored_payments) == sorted(given_payments);
}

using SellableRead = sqlite::PreparedRow<decltype(query_sellable_product)>;

// Prepares the query on the first call and keeps it in `read`, so a sale of 100 lines prepares it
// once. A missing product and an unreadable one give the same refusal, but only the unreadable one
// is logged.
std::tuple<std::int64_t, std::int64_t, std::int64_t, std::string, bool> sellable_product(
    sqlite::Connection& db, std::optional<SellableRead>& read, std::string_view store, std::string_view product) {
  try {
    if (!read) read.emplace(db, query_sellable_product);
    return read->single(store, product);
  } catch (const sqlite::NoRows&) {
    throw Failure("Produto indisponível");
  } catch (const sqlite::Error& error) {
    log_sink::write_log_line(std::string("offline sale: catalogue product unreadable: ") + error.what());
    throw Failure("Produto indisponível");
  }
}

// An error while reading the sync state counts as not authorised, so the caller gets a refusal and
// not a database error.
bool terminal_authorised(sqlite::Connection& db, std::string_view store) {
  try {
    return catalog::catalog_sync_completed(db, store);
  } catch (const sqlite::Error&) {
    return false;
  }
}

}  // namespace

std::string record_offline_sale(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                                bool allow_discount, std::int64_t captured_at, std::string_view operation,
                                std::span<const SaleLineInput> lines, std::span<const SalePaymentInput> payments,
                                std::string_view notes, bool operation_prices, std::int64_t total_discount_cents) {
  if (!uuid::is_uuid(operation)) throw Failure("Identificador inválido");
  // Product edits and sales must not share an operation id within a store, so the edit outbox is
  // searched before anything else is looked at.
  if (sqlite::read_single_row(db, query_product_edit_operation, store, operation)) {
    throw Failure("UUID já utilizado por uma edição de produto");
  }
  if (!uuid::is_uuid(operator_id)) throw Failure("Operador inválido");
  if (!terminal_authorised(db, store)) throw Failure("Terminal não autorizado");
  if (lines.empty() || lines.size() > 100 || payments.empty() || payments.size() > 4 ||
      text::count_characters(notes) > 500) {
    throw Failure("Venda inválida");
  }
  std::string terminal;
  try {
    terminal = catalog::read_installation_id(db);
  } catch (const sqlite::Error&) {
    throw Failure("Terminal inválido");
  }

  // Stands ahead of the catalogue checks on purpose: a retry of a recorded sale must still get its
  // id back after the product's price has changed or the product is no longer active. The capture
  // time and `operation_prices` take no part in the comparison.
  if (const auto recorded = sqlite::read_optional_row(db, query_recorded_sale, store, operation)) {
    const auto& [stored_operator, stored_terminal, stored_discount, stored_notes] = *recorded;
    if (stored_operator == operator_id && stored_terminal == terminal && stored_discount == total_discount_cents &&
        stored_notes == notes && same_sale_recorded(db, store, operation, lines, payments)) {
      return std::string(operation);
    }
    throw Failure("Identificador já usado em outra venda");
  }

  std::vector<KeptLine> kept;
  // Keyed by product, because the receipts are later matched against one movement per product. Two
  // lines of the same product with 1500 and 500 milliunits become a single movement of -2000.
  std::map<std::string, std::int64_t> stock_taken;
  std::int64_t subtotal = 0;
  std::optional<SellableRead> sellable;
  for (const auto& line : lines) {
    if (!uuid::is_uuid(line.product_id)) throw Failure("Produto inválido");
    if (line.quantity_milliunits < 1 || line.quantity_milliunits > max_quantity_milliunits ||
        line.unit_price_cents < 0 || line.discount_cents < 0 || (line.discount_cents != 0 && !allow_discount) ||
        text::count_characters(line.notes) > 200) {
      throw Failure("Item inválido");
    }
    const auto [version, stock, price, unit, no_stock_control] = sellable_product(db, sellable, store, line.product_id);
    // With `operation_prices` the unit price may differ from the catalogue, but the product must
    // still have a positive version.
    if (version <= 0 || (!operation_prices && line.unit_price_cents != price)) {
      throw Failure("Preço ou versão desatualizada");
    }
    // Quantities are in thousandths, so 1500 is one and a half and passes only for "kg", while
    // 2000 passes for any unit.
    if (unit != "kg" && line.quantity_milliunits % 1000 != 0) {
      throw Failure("Quantidade fracionada não permitida para este produto");
    }
    const auto value = json_numbers::milliunits_times_cents(line.quantity_milliunits, line.unit_price_cents);
    if (!value) throw Failure("Valor inválido");
    // A discount equal to the line's value is allowed and adds 0. Since it cannot be larger, the
    // subtraction below never goes negative and the subtotal never shrinks.
    if (line.discount_cents > *value) throw Failure("Desconto inválido");
    // A line may be worth almost the whole 64-bit range, so the running sum is checked too.
    const auto sum = json_numbers::checked_add(subtotal, *value - line.discount_cents);
    if (!sum) throw Failure("Valor inválido");
    subtotal = *sum;
    // Needs no overflow check: 100 lines at the largest quantity come to 9,999,900,000, far inside
    // 64 bits. The captured stock is not compared with the quantity, so a sale beyond it is still
    // recorded.
    if (!no_stock_control) stock_taken[line.product_id] += line.quantity_milliunits;
    kept.push_back({&line, version, stock, unit, no_stock_control});
  }

  // A discount equal to the subtotal passes here, but the resulting total of 0 is refused after
  // the payments have been checked.
  if (total_discount_cents < 0 || (total_discount_cents != 0 && !allow_discount) || total_discount_cents > subtotal) {
    throw Failure("Desconto total inválido ou não autorizado");
  }
  const std::int64_t total = subtotal - total_discount_cents;
  std::int64_t paid = 0;
  for (const auto& payment : payments) {
    const bool known =
        payment.method == "cash" || payment.method == "credit" || payment.method == "debit" || payment.method == "pix";
    // Only cash may be tendered above its amount: 1000 tendered for 650 is accepted as cash and
    // refused as "pix". The amount lies between 1 and the tendered sum, which is itself capped, so
    // adding at most four amounts to `paid` cannot overflow.
    if (!known || payment.amount_cents < 1 || payment.tendered_cents > max_money_cents ||
        payment.tendered_cents < payment.amount_cents ||
        (payment.method != "cash" && payment.tendered_cents != payment.amount_cents)) {
      throw Failure("Pagamento inválido");
    }
    paid += payment.amount_cents;
  }
  // Payments must meet the total exactly. A line worth 700 cents with 50 off makes a total of 650,
  // and payments of 400 and 250 cover it; a sum of 649 or 651 is refused.
  if (total < 1 || total > max_money_cents || paid != total) throw Failure("Pagamento divergente");

  // `captured_at` is in Unix seconds and is stored as UTC text, whose fixed layout lets the sale
  // list order by created_at as plain text.
  db.prepare(
        "INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents,notes,total_discount_cents,"
        "created_at) VALUES(?1,?2,?3,?4,?5,?6,?7,strftime('%Y-%m-%dT%H:%M:%fZ',?8,'unixepoch'))")
      .bind_all(store, operation, terminal, operator_id, total, notes, total_discount_cents, captured_at)
      .run();
  auto insert_line = db.prepare(
      "INSERT INTO local_sale_items(establishment_id,sale_id,id,product_id,quantity_milliunits,unit_price_cents,"
      "discount_cents,catalog_version,stock_at_capture_milliunits,notes,unit,price_override,no_stock_control) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)");
  // Each line keeps the unit its product was read with above: nothing writes products in between.
  for (const auto& line : kept) {
    // The version and stock read during the checks are stored with the line, so it keeps the
    // catalogue state it was sold under. `operation_prices` goes into price_override for each
    // line, even where the price equals the catalogue's.
    insert_line.bind_all(store, operation, uuid::new_v4(), line.line->product_id, line.line->quantity_milliunits,
                         line.line->unit_price_cents, line.line->discount_cents, line.version, line.stock_milliunits,
                         line.line->notes, line.unit, operation_prices, line.no_stock_control);
    insert_line.run();
    insert_line.reset();
  }
  auto insert_movement = db.prepare(
      "INSERT INTO local_stock_movements(establishment_id,sale_id,product_id,delta_milliunits) VALUES(?1,?2,?3,?4)");
  // Deltas are negative because a sale takes stock out; apply_local_sale_receipt later demands the
  // same figure from the receipt. Products without stock control get no row, so a sale made up
  // only of them has no movements.
  for (const auto& [product, quantity] : stock_taken) {
    insert_movement.bind_all(store, operation, product, -quantity);
    insert_movement.run();
    insert_movement.reset();
  }
  auto insert_payment = db.prepare(
      "INSERT INTO local_payments(establishment_id,sale_id,id,method,amount_cents,tendered_cents) "
      "VALUES(?1,?2,?3,?4,?5,?6)");
  // Each payment gets a fresh id, which is why the repeat check compares method and amounts and
  // leaves ids out.
  for (const auto& payment : payments) {
    insert_payment.bind_all(store, operation, uuid::new_v4(), payment.method, payment.amount_cents,
                            payment.tendered_cents);
    insert_payment.run();
    insert_payment.reset();
  }
  // The trigger adds the sale's pending sync control row.
  db.prepare("INSERT INTO local_sale_outbox(establishment_id,operation_id,terminal_id) VALUES(?1,?2,?3)")
      .bind_all(store, operation, terminal)
      .run();
  return std::string(operation);
}

// Belongs before the first claim of a running process: a lease still in use would be handed back
// as well, and its sale could then be claimed again while being sent.
void reset_syncing_offline_sales(sqlite::Connection& db) { outbox::reset_claimed(db, outbox::local_sale_sync_control); }

}  // namespace vexul::offline_sales
