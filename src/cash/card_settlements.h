#pragma once

// The card settlements recorded for an establishment, as the cash register reads them: the list
// of per-sale and closing settlements, and the totals of one cash session that its view shows.
// The settlements are written by the card-fee module above; these reads run on the caller's
// connection, inside whatever transaction it holds, and write nothing.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace vexul::card_settlements {

// The scope every closing settlement carries.
inline constexpr std::string_view closing_scope = "operator_confirmed_local_not_server_receipt";

// Every settlement of the establishment: the rows of `card_settlements` as per-sale objects (14
// members) and of `card_closing_settlements` as closing objects (16 members), sorted by
// `received_on` descending, then `id` descending (stable).
nlohmann::json list_card_settlements(sqlite::Connection& db, std::string_view store);

// {gross_cents, fee_cents, net_cents, methods} over the settlements of one cash session, with
// "debit" and "credit" always present under `methods`. Refusals: "Modalidade inválida", "Bruto
// inválido", "Taxa inválida", "Líquido inválido", "Total acima do limite".
nlohmann::json card_settlement_totals(sqlite::Connection& db, std::string_view store, std::string_view session);

}  // namespace vexul::card_settlements
