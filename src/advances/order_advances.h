#pragma once

// What the PDV commit asks of an order's down payments, inside its own transaction: the amounts
// a conversion takes off the sale's receipt, and whether a cancellation may go ahead. This version
// holds no advance ledger yet: an order without advance events passes both with no advances, and
// an order with any advance event is held back until its advances can be confirmed and settled, so
// money received in advance is never counted twice nor lost by a cancellation.

#include "access/local_session.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::order_advances {

// Payment method to the cents of advance money taken off the sale; each at least 1.
using AdvanceComponents = std::map<std::string, std::int64_t>;

// The advance money a conversion of `order` into `sale` deducts, per payment method: empty for
// an order without advance events (a confirmation sent along is ignored). An order with advance
// events: Failure "Confirme manualmente o abatimento dos sinais antes de finalizar". Database
// failures throw sqlite::Error.
AdvanceComponents settle_order_advances_into_sale(sqlite::Connection& db, const local_session::LocalSession& session,
                                                  std::string_view order, std::string_view sale,
                                                  std::string_view operation, std::int64_t sale_total_cents,
                                                  const std::optional<nlohmann::json>& confirmation);

// Nothing for an order without advance events; otherwise Failure "Este pedido possui sinais.
// Defina devolução, crédito ou retenção antes de cancelar". Database failures throw sqlite::Error.
void require_advances_resolved_before_cancel(sqlite::Connection& db, std::string_view store, std::string_view order);

}  // namespace vexul::order_advances
