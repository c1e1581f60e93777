#pragma once

// The checks a sale, order or quote passes before it is committed: fixed limits, the customer of
// the terminal's directory, the custom fields, every line against the local catalogue, the total
// and, for a sale, the payments. The document is normalised in place (free texts upper-cased, the
// catalogue snapshot copied into each line, the total recomputed). Reads only; the first refusal
// ends it with its Failure.

#include "documents/document.h"
#include "support/sqlite.h"

#include <string_view>

namespace vexul::pdv_operations {

// The largest money and payment amount, in cents: 2^53 − 1.
inline constexpr std::int64_t max_money_cents = 9'007'199'254'740'991;

// `require_payments`: a sale (lines and payments needed); otherwise an order or quote, whose
// payments are emptied. `previous`: the version being replaced, or the quote an order comes from.
void validate_pdv_document(sqlite::Connection& db, std::string_view store, document::Document& document,
                           bool allow_discount, bool require_payments, const document::Document* previous);

}  // namespace vexul::pdv_operations
