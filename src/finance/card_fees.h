#pragma once

// The read side of card settlements that the cash session view shows: the settlement list of an
// establishment (per-sale settlements and closing settlements in one family of objects) and the
// totals of one cash session. Both only read, on the caller's connection and transaction; a
// refusal is a Failure with its text, a database failure an sqlite::Error.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace vexul::card_fees {

// Every settlement of the establishment: the rows of `card_settlements` as per-sale objects (14
// members) and of `card_closing_settlements` as closing objects (16 members), sorted by
// `received_on` descending, then `id` descending (stable).
nlohmann::json list_card_settlements(sqlite::Connection& db, std::string_view store);

// {gross_cents, fee_cents, net_cents, methods} over the settlements of one cash session, with
// "debit" and "credit" always present under `methods`. Refusals: "Modalidade inválida", "Bruto
// inválido", "Taxa inválida", "Líquido inválido", "Total acima do limite".
nlohmann::json card_settlement_totals(sqlite::Connection& db, std::string_view store, std::string_view session);

}  // namespace vexul::card_fees
