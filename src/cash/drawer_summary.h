#pragma once

// What one cash session has taken in and the cash its drawer should hold, from its movements.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace vexul::cash {

// The DrawerSummary of the session: advance_cents, cash_cents, mixed_count, opening_cents,
// receipts, received_cents, sale_count, sales_cents, supply_cents, withdrawal_cents. Movements
// are read in ledger order (occurred_at, id), so the float is that of the last "open" movement.
// Refusals: "Componente financeiro inválido", "Saldo acima do limite", "Total acima do limite",
// "Dinheiro acima do limite".
nlohmann::json compute_drawer_summary(sqlite::Connection& db, std::string_view store, std::string_view session);

}  // namespace vexul::cash
