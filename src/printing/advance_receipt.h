#pragma once

// The text of the receipt handed over for a down payment on an order, or for customer credit
// applied to it, built from the stored advance event: what was received, for which order, and how
// much of the order is still open. Not a tax document, and it says so.

#include "support/sqlite.h"

#include <string>
#include <string_view>
#include <vector>

namespace vexul::advance_receipt {

// "R$ " and the amount in reais with two decimals, no thousands separator; a negative amount
// carries its sign before the magnitude ("R$ -0,05").
std::string receipt_money(__int128 cents);

// The thirteen lines of the event `operation`, wrapped at 48 columns. Refusals: the database's
// text for an event that does not exist, "Comprovante inválido" (not JSON), "Selecione um
// recebimento para imprimir" (neither a receipt nor a credit use).
std::vector<std::string> order_advance_receipt_lines(sqlite::Connection& db, std::string_view store,
                                                     std::string_view operation);

}  // namespace vexul::advance_receipt
