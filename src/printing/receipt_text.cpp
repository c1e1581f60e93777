/*
 * Turns one commercial document into the text lines of its receipt. The kind picks one of two
 * layouts: sales get aligned columns with separators, everything else a plain list with one fact
 * per line. Both build their lines from the same helpers for money, quantity, item total and
 * payment name, so a figure reads alike in either. Nothing is kept between calls, and the order in
 * which lines are pushed is the order on paper. One entry of the result may hold a line feed, when
 * two columns do not fit side by side.
 */
#include "printing/receipt_text.h"

#include "printing/receipt_chars.h"
#include "storage/engine_helpers.h"

#include <algorithm>
#include <limits>

namespace vexul::receipt_printing {

namespace chars = receipt_chars;
using document::Document;
using document::Item;

namespace {

// std::to_string takes no 128-bit integers, so the digits are taken from the right and then
// reversed: 120 gives "021", then "120". Zero is answered first because the loop would leave it
// empty.
std::string unsigned_text(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// |value| without overflow, even for the most negative 64-bit number.
unsigned __int128 magnitude(std::int64_t value) {
  // Widened before the sign is changed: the negation of -2^63 does not fit in 64 bits.
  const __int128 wide = value;
  return static_cast<unsigned __int128>(wide < 0 ? -wide : wide);
}

// Lets the sale layout drop a custom field holding only blanks; the list layout drops only empty
// ones.
bool has_non_white_space(std::string_view text) {
  const auto decoded = chars::decode(text);
  return std::any_of(decoded.begin(), decoded.end(), [](char32_t c) { return !chars::is_white_space(c); });
}

std::string number_text(std::size_t n) { return std::to_string(n); }

// The change handed back: tendered − amount, worked out in 128 bits so that no pair of 64-bit
// amounts can overflow it.
std::string change_money_text(std::int64_t tendered, std::int64_t amount) {
  const __int128 change = static_cast<__int128>(tendered) - amount;
  const auto m = static_cast<unsigned __int128>(change < 0 ? -change : change);
  // For 5000 tendered against 3795 the change is 1205: the remainder 5 is written as "0" and "5",
  // giving "R$ 12,05".
  const auto fraction = static_cast<int>(m % 100);
  std::string out = change < 0 ? "R$ -" : "R$ ";
  out += unsigned_text(m / 100);
  out += ',';
  out += static_cast<char>('0' + fraction / 10);
  out += static_cast<char>('0' + fraction % 10);
  return out;
}

// The sale layout leaves this unit out, in either letter case, so two pieces print as "2 x 10,00"
// while two kilos print as "2 kg x 10,00".
bool is_unit_un(std::string_view unit) {
  return unit.size() == 2 && (unit[0] == 'u' || unit[0] == 'U') && (unit[1] == 'n' || unit[1] == 'N');
}

std::vector<std::string> sale_layout(std::string_view store_name, std::string_view number, const Document& d,
                                     std::size_t columns) {
  // Every width below uses the clamped value, so a request for 0 columns lays out for 16 and one
  // for 100 lays out for 64.
  const std::size_t c = std::clamp<std::size_t>(columns, 16, 64);
  const std::string separator(c, '-');
  std::vector<std::string> lines;
  // Optional lines may all be missing between two separators; checking the last line keeps two
  // rules from printing in a row.
  const auto separate_once = [&] {
    if (lines.empty() || lines.back() != separator) lines.push_back(separator);
  };
  lines.emplace_back(store_name);
  lines.push_back(std::string(sale_heading) + std::string(number));
  lines.push_back(separator);
  const std::string customer = chars::trim(d.customer);
  // The customer is named only when the document has both an id and a name that is not blank; a
  // name without an id is not printed.
  if (d.customer_id && !d.customer_id->empty() && !customer.empty()) lines.push_back("CLIENTE: " + customer);
  if (!d.motorcycle.empty()) lines.push_back("MOTO: " + d.motorcycle);
  if (!d.plate.empty()) lines.push_back("PLACA: " + d.plate);
  for (const auto& field : d.custom_fields) {
    if (has_non_white_space(field.value)) lines.push_back(field.label + ": " + field.value);
  }
  separate_once();
  lines.push_back(two_column_line("QTD x UNIT.", "TOTAL", c));
  lines.push_back(separator);
  for (std::size_t i = 0; i < d.items.size(); ++i) {
    const Item& item = d.items[i];
    lines.push_back(number_text(i + 1) + ". " + chars::collapse(item.name));
    std::string quantity = quantity_text(item.quantity_milliunits);
    if (!is_unit_un(item.unit)) quantity += " " + item.unit;
    // The right column is the line total after the item's discount, so it can be less than
    // quantity times price; the discount lines below the sale total account for the difference.
    lines.push_back(
        two_column_line(quantity + " x " + amount_text(item.unit_price_cents), amount_text(line_total(item)), c));
    lines.push_back(separator);
  }
  lines.push_back(two_column_line("TOTAL DA VENDA", money_text(d.total_cents), c));
  lines.push_back(separator);
  // Discounts, like the item notes further down, refer to an item by its printed number, so these
  // loops must number from the same index as the item list.
  for (std::size_t i = 0; i < d.items.size(); ++i) {
    if (d.items[i].discount_cents > 0) {
      lines.push_back("Desconto item " + number_text(i + 1) + ": " + money_text(d.items[i].discount_cents));
    }
  }
  if (d.total_discount_cents > 0) lines.push_back("Desconto total: " + money_text(d.total_discount_cents));
  for (const auto& payment : d.payments) {
    lines.push_back(two_column_line(payment_label(payment.method) + ":", money_text(payment.amount_cents), c));
    // Received and change lines appear only when more was handed over than the payment's amount;
    // an exact payment prints its amount alone.
    if (payment.tendered_cents > payment.amount_cents) {
      lines.push_back(two_column_line("Recebido:", money_text(payment.tendered_cents), c));
      lines.push_back(two_column_line("Troco:", change_money_text(payment.tendered_cents, payment.amount_cents), c));
    }
  }
  if (d.status == "cancelled") lines.emplace_back("DOCUMENTO CANCELADO");
  for (std::size_t i = 0; i < d.items.size(); ++i) {
    if (!d.items[i].notes.empty()) lines.push_back("Obs. item " + number_text(i + 1) + ": " + d.items[i].notes);
  }
  if (!d.notes.empty()) lines.push_back(d.notes);
  separate_once();
  lines.emplace_back("Obrigado pela preferência!");
  lines.emplace_back("Documento não fiscal");
  return lines;
}

// Takes no column count: nothing is padded or aligned here, and each label stands directly before
// its value.
std::vector<std::string> list_layout(std::string_view store_name, std::string_view number, std::string_view kind,
                                     const Document& d) {
  std::vector<std::string> lines;
  lines.emplace_back(store_name);
  // The fallback heading has "DE" after its first word, so it does not begin with sale_heading and
  // is not taken for the aligned sale layout.
  lines.emplace_back(kind == "order" ? "PEDIDO" : kind == "quote" ? "ORÇAMENTO" : "COMPROVANTE DE VENDA");
  lines.push_back("Número: " + std::string(number));
  lines.push_back("Data: " + d.occurred_at);
  lines.push_back("Cliente: " + d.customer);
  lines.emplace_back();
  if (d.status == "cancelled") lines.emplace_back("DOCUMENTO CANCELADO");
  if (!d.motorcycle.empty()) lines.push_back("Veículo: " + d.motorcycle);
  if (!d.plate.empty()) lines.push_back("Placa: " + d.plate);
  for (const auto& field : d.custom_fields) {
    if (!field.value.empty()) lines.push_back(field.label + ": " + field.value);
  }
  for (std::size_t i = 0; i < d.items.size(); ++i) {
    const Item& item = d.items[i];
    lines.push_back(number_text(i + 1) + ". " + item.name);
    lines.push_back("QTD: " + quantity_text(item.quantity_milliunits) + " " + item.unit);
    // Only an order shows where the item is stored; quotes and other kinds leave it out.
    if (kind == "order" && !item.storage_location.empty()) lines.push_back("LOCAL: " + item.storage_location);
    lines.push_back("UNIT.: " + money_text(item.unit_price_cents));
    if (item.discount_cents > 0) lines.push_back("Desconto: " + money_text(item.discount_cents));
    lines.push_back("TOTAL ITEM: " + money_text(line_total(item)));
    if (!item.notes.empty()) lines.push_back(item.notes);
    lines.emplace_back();
  }
  if (d.total_discount_cents > 0) lines.push_back("Desconto total: " + money_text(d.total_discount_cents));
  lines.push_back(std::string(kind == "order" ? "TOTAL DO PEDIDO" : "TOTAL") + ": " + money_text(d.total_cents));
  // An order prints no payments, even when its document carries some.
  if (kind != "order") {
    for (const auto& payment : d.payments) {
      lines.push_back(payment_label(payment.method) + ": " + money_text(payment.amount_cents));
      if (payment.tendered_cents > payment.amount_cents) {
        lines.push_back("Recebido: " + money_text(payment.tendered_cents) +
                        " / Troco: " + change_money_text(payment.tendered_cents, payment.amount_cents));
      }
    }
  }
  if (!d.notes.empty()) lines.push_back(d.notes);
  lines.emplace_back("Documento não fiscal");
  return lines;
}

}  // namespace

std::vector<std::string> document_receipt_lines(std::string_view store_name, std::string_view number,
                                                std::string_view kind, const Document& document, std::size_t columns) {
  // The match is exact: "Sale" or an empty kind falls through to the list layout, where the column
  // count has no effect.
  if (kind == "sale") return sale_layout(store_name, number, document, columns);
  return list_layout(store_name, number, kind, document);
}

std::string amount_text(std::int64_t cents) {
  const unsigned __int128 m = magnitude(cents);
  const auto fraction = static_cast<int>(m % 100);
  // The sign comes from the amount, not from its whole part, which may be zero: -5 cents has whole
  // part 0 and remainder 5, and prints "-0,05".
  std::string out = cents < 0 ? "-" : "";
  out += unsigned_text(m / 100);
  out += ',';
  out += static_cast<char>('0' + fraction / 10);
  out += static_cast<char>('0' + fraction % 10);
  return out;
}

std::string money_text(std::int64_t cents) { return "R$ " + amount_text(cents); }

// Examples: 2000 gives "2", 1500 gives "1,5" and -250 gives "-0,25".
std::string quantity_text(std::int64_t milliunits) {
  if (milliunits % 1000 == 0) return engine_helpers::integer_text(milliunits / 1000);
  const unsigned __int128 m = magnitude(milliunits);
  std::string fraction = std::to_string(static_cast<int>(m % 1000));
  // Leading zeros are restored before trailing ones are cut: 1005 leaves remainder 5, padded to
  // "005", giving "1,005"; unpadded it would read "1,5".
  fraction.insert(0, 3 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // The fraction has at least one digit here, since multiples of 1000 returned above, so no comma
  // is left hanging.
  return (milliunits < 0 ? "-" : "") + unsigned_text(m / 1000) + "," + fraction;
}

std::int64_t line_total(const Item& item) {
  // Adding 500 before the division rounds half a cent up: 1500 milliunits at 333 cents is 499500,
  // plus 500 is 500000, giving 500 cents.
  const __int128 gross = (static_cast<__int128>(item.quantity_milliunits) * item.unit_price_cents + 500) / 1000;
  const __int128 total = gross - item.discount_cents;
  // A discount larger than the gross gives a total of zero, not a negative line.
  if (total < 0) return 0;
  if (total > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(total);
}

std::string two_column_line(std::string_view left, std::string_view right, std::size_t columns) {
  const std::size_t l = chars::count(left), r = chars::count(right);
  // The strict comparison leaves at least one blank between the columns and keeps the unsigned
  // subtraction from wrapping. "TOTAL DA VENDA" (14) and "R$ 1,00" (7) get 11 blanks in 32
  // columns; in 16 they are split by a line feed.
  if (l + r < columns) return std::string(left) + std::string(columns - l - r, ' ') + std::string(right);
  return std::string(left) + "\n" + std::string(right);
}

std::string centre_text(std::string_view text, std::size_t columns) {
  const std::size_t n = chars::count(text);
  // Must come before the subtraction, which is unsigned and would wrap for a longer text.
  if (n > columns) return std::string(text);
  return std::string((columns - n) / 2, ' ') + std::string(text);
}

std::string payment_label(std::string_view method) {
  if (method == "cash") return "Dinheiro";
  if (method == "credit") return "Crédito";
  if (method == "debit") return "Débito";
  if (method == "pix") return "PIX";
  // An unknown method gets a general label, so the payment's amount is still printed.
  return "Pagamento";
}

}  // namespace vexul::receipt_printing
