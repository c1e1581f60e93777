#pragma once

// What the PDV commit asks of an order's down payments, inside its own transaction: the amounts a
// conversion takes off the sale's receipt once the operator confirmed them against the state he
// saw, with the settlement recorded, and whether a cancellation may go ahead.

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

// The advance money a conversion of `order` into `sale` deducts, per payment method, with its
// settlement row written: empty for an order without advance events or without a receipt or credit
// use (a confirmation sent along is ignored). Refusals in order: "Execute ou regularize a devolução
// pendente antes de finalizar", "Resolva o recebimento em conflito antes de finalizar", "Confirme
// manualmente o abatimento dos sinais antes de finalizar", "Sinais ou total alterados. Confira e
// confirme novamente o abatimento", "Sinais inválidos", and the state's; a second settlement of the
// order or of the sale fails on the table's keys.
AdvanceComponents settle_order_advances_into_sale(sqlite::Connection& db, const local_session::LocalSession& session,
                                                  std::string_view order, std::string_view sale,
                                                  std::string_view operation, std::int64_t sale_total_cents,
                                                  const std::optional<nlohmann::json>& confirmation);

// "Este pedido possui sinais. Defina devolução, crédito ou retenção antes de cancelar" while the
// order holds 1 cent or more; the state's refusals.
void require_advances_resolved_before_cancel(sqlite::Connection& db, std::string_view store, std::string_view order);

}  // namespace vexul::order_advances
