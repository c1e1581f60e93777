/*
 * Checks a PDV document against the local catalogue, the discount permission and the money limits,
 * and fills in what it derives from them. Header checks come first, then each line is priced and
 * added to a subtotal, and the total and the payments are checked last because they depend on that
 * sum. The document is edited in place along the way, so a Failure can leave it partly rewritten.
 * With `require_payments` it must be a payable sale; without it, an empty item list is allowed and
 * payments are dropped.
 */
#include "pdv/pdv_validation.h"

#include "customers/customer_data.h"
#include "documents/document_helpers.h"
#include "pdv_store/pdv_statements.h"
#include "support/failure.h"
#include "support/json_numbers.h"
#include "support/log_sink.h"
#include "support/text.h"
#include "support/uuid.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>

namespace vexul::pdv_operations {

namespace {

using document::Document;
using document::Item;
using text::count_characters;
namespace q = pdv_statements;

// Quantities are in thousandths of a unit, so this is 99,999 units.
constexpr std::int64_t max_quantity_milliunits = 99'999'000;
// Leaves room for the 500 that check_line adds when rounding, so that addition cannot overflow.
constexpr std::int64_t max_line_product = std::numeric_limits<std::int64_t>::max() - 500;

const std::string invalid_line = "Preço, quantidade ou desconto inválido";

struct CatalogProduct {
  std::string name;
  std::string internal_code;
  std::string unit;
  std::int64_t price_cents = 0;
  std::string storage_location;
  std::string status;
  bool no_stock_control = false;
  std::int64_t version = 0;
};

using ProductRead = sqlite::PreparedRow<decltype(q::query_catalog_product_row)>;

// A missing product and a failed read give the same refusal, but only the failed read is logged.
// The fields are unpacked in the column order of the catalogue query.
CatalogProduct read_product(ProductRead& read, std::string_view store, std::string_view product) {
  try {
    auto [name, code, unit, price, location, status, no_stock, version] = read.single(store, product);
    return {std::move(name),     std::move(code),   std::move(unit), price,
            std::move(location), std::move(status), no_stock,        version};
  } catch (const sqlite::NoRows&) {
    throw Failure("Produto indisponível");
  } catch (const sqlite::Error& error) {
    log_sink::write_log_line(std::string("pdv: catalogue product unreadable: ") + error.what());
    throw Failure("Produto indisponível");
  }
}

bool is_digits(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "12,5" → 1250 basis points; none for anything but 0 to 100 with at most two decimals.
std::optional<std::int64_t> percent_basis_points(std::string text) {
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  const auto dot = text.find('.');
  // Without a separator `dot` is npos and the whole text is taken. Both sides of a separator need
  // digits, so ",5" and "5," are refused, as is "1.2,3", whose second dot falls into the fraction.
  const std::string whole = text.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  if (!is_digits(whole)) return std::nullopt;
  if (dot != std::string::npos && (!is_digits(fraction) || fraction.size() > 2)) return std::nullopt;
  std::int64_t units = 0;
  for (char c : whole) {
    units = units * 10 + (c - '0');
    // Stopping inside the loop keeps a long run of digits from overflowing.
    if (units > 100) return std::nullopt;
  }
  std::int64_t hundredths = 0;
  // A single decimal stands for tenths: "12,5" gives 12 * 100 + 50 = 1250, and "12,05" gives 1205.
  if (!fraction.empty()) hundredths = (fraction[0] - '0') * 10 + (fraction.size() > 1 ? fraction[1] - '0' : 0);
  const std::int64_t basis_points = units * 100 + hundredths;
  // The whole part alone may be 100, so "100,01" gets this far and is refused at 10001.
  if (basis_points > 10000) return std::nullopt;
  return basis_points;
}

void check_limits(const Document& d) {
  if (count_characters(d.notes) > 500 || count_characters(d.customer) > 180 || count_characters(d.motorcycle) > 160 ||
      count_characters(d.plate) > 16 || d.items.size() > 100) {
    throw Failure("Dados do PDV inválidos");
  }
}

void check_customer(sqlite::Connection& db, std::string_view store, const Document& d) {
  // A customer given only as text, without an id, needs no local record.
  if (!d.customer_id) return;
  if (!uuid::is_uuid(*d.customer_id)) throw Failure("Identificador inválido");
  if (!sqlite::read_single_row(db, q::query_customer_exists, store, *d.customer_id)) {
    throw Failure("Cliente não encontrado neste terminal");
  }
}

void check_custom_fields(const Document& d) {
  if (d.custom_fields.empty()) return;
  if (d.custom_fields.size() != 3) throw Failure("Configure três campos");
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& field = d.custom_fields[i];
    // The position fixes the key, so the three must come as field1, field2 and field3. The label
    // may not be blank, but the value may be empty.
    const bool valid = field.key == "field" + std::to_string(i + 1) && !text::trim_white_space(field.label).empty() &&
                       count_characters(field.label) <= 40 && count_characters(field.value) <= 160 &&
                       (field.kind == "text" || field.kind == "phone");
    if (!valid) throw Failure("Campos personalizados inválidos");
  }
}

void normalise_texts(Document& d) {
  using customer_data::uppercase_words_except_links;
  for (std::string* text : {&d.notes, &d.customer, &d.motorcycle, &d.plate})
    *text = uppercase_words_except_links(*text);
  for (auto& field : d.custom_fields) {
    if (field.kind == "text") field.value = uppercase_words_except_links(field.value);
  }
  for (auto& item : d.items) item.notes = uppercase_words_except_links(item.notes);
}

// The line checked against its product and the permission; its net value in cents.
std::int64_t check_line(Item& item, const CatalogProduct& product, bool allow_discount, bool require_payments,
                        const Document* previous) {
  const Item* kept = nullptr;
  // Applies only when a completed sale is validated again as a sale. Other lines take the
  // product's current policy and, if it has no stock control, the product version that says so.
  if (require_payments && previous != nullptr && previous->status == "completed") {
    kept = document_helpers::find_previous_line_same_id_and_product(previous->items, item.id, item.product_id);
  }
  // The stock policy a completed sale was recorded with stays with its line.
  if (kept != nullptr) {
    item.no_stock_control = kept->no_stock_control;
    item.stock_policy_version = kept->no_stock_control ? kept->stock_policy_version : 0;
  } else {
    item.no_stock_control = product.no_stock_control;
    item.stock_policy_version = product.no_stock_control ? product.version : 0;
  }

  // A product that is no longer active may stay on a line the previous document already had with
  // the same product, price and unit; a new line or a changed price needs an active one.
  const bool carried =
      previous != nullptr && document_helpers::find_previous_line_same_product(previous->items, item.product_id,
                                                                               item.unit_price_cents, product.unit);
  if (!carried && product.status != "active") throw Failure(invalid_line);

  // Only products sold by "kg" may have a fractional quantity: 1500 is accepted for them and
  // refused for other units, which need multiples of 1000.
  if (item.quantity_milliunits < 1 || item.quantity_milliunits > max_quantity_milliunits || item.unit_price_cents < 0 ||
      item.discount_cents < 0 || count_characters(item.notes) > 200 ||
      (product.unit != "kg" && item.quantity_milliunits % 1000 != 0) || (!allow_discount && item.discount_cents != 0)) {
    throw Failure(invalid_line);
  }

  const auto gross = json_numbers::checked_mul(item.quantity_milliunits, item.unit_price_cents);
  if (!gross || *gross > max_line_product) throw Failure("Valor inválido");
  // Thousandths times cents, rounded half up: 1500 at 999 cents is 1498500, which gives 1499.
  const std::int64_t value = (*gross + 500) / 1000;

  if (item.discount_mode == "percent") {
    const auto basis_points = percent_basis_points(item.discount_percent);
    if (!basis_points) throw Failure("Percentual inválido");
    // The percentage must lead to the very cents stated in the line: 1250 basis points of 1499
    // give 187, so 186 is refused. The product can exceed 64 bits for the largest values, hence
    // the wider type.
    const __int128 implied = (static_cast<__int128>(value) * *basis_points + 5000) / 10000;
    if (implied != item.discount_cents) throw Failure("Desconto percentual divergente");
  } else if (!item.discount_mode.empty() && item.discount_mode != "money") {
    throw Failure("Tipo de desconto inválido");
  }

  const std::int64_t net = value - item.discount_cents;
  if (net < 0) throw Failure("Desconto supera o item");

  // The catalogue's descriptions replace whatever the line carried. The unit price is not
  // replaced, and the brand stays as given, limited only in length.
  item.name = product.name;
  item.code = product.internal_code;
  item.unit = product.unit;
  item.storage_location = product.storage_location;
  if (count_characters(item.brand) > 180) throw Failure("Marca inválida");
  return net;
}

void check_payments(const Document& d) {
  // A sale discounted down to 0 is refused here, while an order or quote with total 0 does not
  // reach this check.
  if (d.total_cents < 1 || d.total_cents > max_money_cents || d.payments.empty() || d.payments.size() > 4) {
    throw Failure("Pagamento inválido");
  }
  static constexpr std::array<std::string_view, 4> methods = {"cash", "credit", "debit", "pix"};
  std::set<std::string> seen;
  std::int64_t sum = 0;
  for (const auto& payment : d.payments) {
    const bool known = std::find(methods.begin(), methods.end(), payment.method) != methods.end();
    const auto next = json_numbers::checked_add(sum, payment.amount_cents);
    // Each method may appear once. Only cash may be tendered above its amount, as with 2000 handed
    // over for 1312; for the others the two must be equal.
    if (!seen.insert(payment.method).second || !known || payment.amount_cents < 1 ||
        payment.tendered_cents < payment.amount_cents || payment.tendered_cents > max_money_cents ||
        (payment.method != "cash" && payment.tendered_cents != payment.amount_cents) || !next) {
      throw Failure("Pagamento inválido");
    }
    sum = *next;
  }
  if (sum != d.total_cents) throw Failure("Pagamento divergente do total");
}

}  // namespace

void validate_pdv_document(sqlite::Connection& db, std::string_view store, Document& document, bool allow_discount,
                           bool require_payments, const Document* previous) {
  check_limits(document);
  check_customer(db, store, document);
  check_custom_fields(document);
  normalise_texts(document);
  if (require_payments && document.items.empty()) throw Failure("Adicione ao menos um item");

  std::set<std::string> line_ids;
  std::int64_t subtotal = 0;
  std::optional<ProductRead> product_read;
  for (auto& item : document.items) {
    if (!uuid::is_uuid(item.id) || !uuid::is_uuid(item.product_id)) throw Failure("Identificador inválido");
    // Line ids must differ, but two lines may hold the same product.
    if (!line_ids.insert(item.id).second) throw Failure("Item duplicado");
    // Prepared once for all the lines; a statement that cannot be prepared is a failed read too.
    if (!product_read) {
      try {
        product_read.emplace(db, q::query_catalog_product_row);
      } catch (const sqlite::Error& error) {
        log_sink::write_log_line(std::string("pdv: catalogue product unreadable: ") + error.what());
        throw Failure("Produto indisponível");
      }
    }
    const CatalogProduct product = read_product(*product_read, store, item.product_id);
    const auto sum =
        json_numbers::checked_add(subtotal, check_line(item, product, allow_discount, require_payments, previous));
    if (!sum) throw Failure("Valor inválido");
    subtotal = *sum;
  }

  // The limit is the subtotal after the line discounts: with one line of 1499 less 187, at most
  // 1312 can still be taken off.
  if (document.total_discount_cents < 0 || document.total_discount_cents > subtotal ||
      (!allow_discount && document.total_discount_cents != 0)) {
    throw Failure("Desconto total inválido ou não autorizado");
  }
  // Overwrites any total the document came with, so the payments are compared with a sum computed
  // here.
  document.total_cents = subtotal - document.total_discount_cents;

  if (!require_payments) {
    document.payments.clear();
    return;
  }
  check_payments(document);
}

}  // namespace vexul::pdv_operations
