#pragma once

// Money read from a commercial document's payments and the bank-side receipts of a session.

#include "cash/cash_records.h"
#include "documents/document.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace vexul::cash {

// One total per payment method of the document's payments (none: empty). Refusals: "Pagamento
// inválido no caixa" (a method outside cash, credit, debit, pix, or an amount outside 0 to
// money_limit_cents), "Total financeiro acima do limite".
MethodCents payment_totals_by_method(const document::Document* document);

// The session's bank-side receipts from the view patch29_bank_movements: receipts,
// pending_receipts, local_receipts, refund_receipts, confirmed_cents, pending_cents, local_cents
// and confirmation. Refusals: "Componente financeiro inválido", "Total bancário acima do limite".
nlohmann::json cash_financial_components(sqlite::Connection& db, std::string_view store, std::string_view session);

// Refuses as cash_financial_components would, without its figures: without the confirmation state
// of each movement (the dearest part of that view) where the session's bank components are each
// readable and their absolute values together fit in 64 bits, so that no sum it makes can leave
// the range; otherwise by making them.
void check_financial_components(sqlite::Connection& db, std::string_view store, std::string_view session);

}  // namespace vexul::cash
