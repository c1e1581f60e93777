#pragma once

// The text of a printed sale, order or quote: the lines of one commercial document for a roll of
// a given column count, and the small text rules every receipt line uses (money, quantity, the
// item's total, two columns, centring).

#include "documents/document.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::receipt_printing {

// The beginning of the sale heading line (eighteen characters, with the blank).
inline constexpr std::string_view sale_heading = "COMPROVANTE VENDA ";

// Kind "sale" (exactly): the sale layout, columns clamped to 16..64; any other kind: the list
// layout. Never fails.
std::vector<std::string> document_receipt_lines(std::string_view store_name, std::string_view number,
                                                std::string_view kind, const document::Document& document,
                                                std::size_t columns);

// "-" then reais, "," and two-digit cents, without separators; any 64-bit amount.
std::string amount_text(std::int64_t cents);
// "R$ " followed by amount_text.
std::string money_text(std::int64_t cents);
// Whole units as an integer, else up to three decimals after a comma, trailing zeros removed.
std::string quantity_text(std::int64_t milliunits);
// (quantity × unit price + 500) / 1000 − discount, in 128 bits, kept within 0..2^63 − 1.
std::int64_t line_total(const document::Item& item);
// Left and right in one line ending at the last column, or left, a line feed and right.
std::string two_column_line(std::string_view left, std::string_view right, std::size_t columns);
// floor((columns − characters) / 2) spaces before the text, or the text unchanged when longer.
std::string centre_text(std::string_view text, std::size_t columns);
// "Dinheiro", "Crédito", "Débito", "PIX" or "Pagamento".
std::string payment_label(std::string_view method);

}  // namespace vexul::receipt_printing
