#pragma once

// What one cash session has taken in and the cash its drawer should hold, from its movements.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vexul::cash {

// The DrawerSummary of the session: advance_cents, cash_cents, mixed_count, opening_cents,
// receipts, received_cents, sale_count, sales_cents, supply_cents, withdrawal_cents. Movements
// are read in ledger order (occurred_at, id), so the float is that of the last "open" movement.
// Refusals: "Componente financeiro inválido", "Saldo acima do limite", "Total acima do limite",
// "Dinheiro acima do limite".
nlohmann::json compute_drawer_summary(sqlite::Connection& db, std::string_view store, std::string_view session);

// The same; `magnitude` is also set to the sum of the absolute values of every component of the
// session's movements, or to nullopt when that sum passes the range of std::int64_t.
nlohmann::json compute_drawer_summary(sqlite::Connection& db, std::string_view store, std::string_view session,
                                      std::optional<std::int64_t>& magnitude);

}  // namespace vexul::cash
