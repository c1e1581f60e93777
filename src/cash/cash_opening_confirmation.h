#pragma once

// Why a sale waits to be synced: the opening of a cash session it belongs to is not synced yet.
// Read by the sale views for every sale still pending or syncing, for all of them at once.

#include "support/sqlite.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::cash {

inline constexpr std::string_view opening_not_confirmed =
    "Aguardando confirmação da abertura do caixa; confira as dependências no Histórico do Caixa.";

// opening_not_confirmed when a session the sale is linked to has an "open" cash operation that is
// not synced (pending, conflict or error alike); none otherwise. Database failures throw.
std::optional<std::string> cash_opening_confirmation_state(sqlite::Connection& db, std::string_view store,
                                                           std::string_view sale);

// Every sale of `store` for which cash_opening_confirmation_state gives opening_not_confirmed, each
// once, in no order. Database failures throw.
std::vector<std::string> sales_waiting_for_opening(sqlite::Connection& db, std::string_view store);

}  // namespace vexul::cash
