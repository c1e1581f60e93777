#pragma once

// The finance screen's whole snapshot of one establishment: records with what is allocated to
// each, the deleted boletos an editor may restore, the ledger, the finance queue's history, the
// cash-ledger receipts of sales, the card settlements, the suppliers and the finance sync state.
// Reads only, in autocommit, under the caller's gate.

#include "access/local_session.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vexul::finance {

// {active, error} of the store's finance sync; {false, null} without a row.
nlohmann::json finance_sync_status(sqlite::Connection& db, std::string_view store);

// {deleted, id, name, tax_id} of each supplier directory entry, by preference key; "Fornecedor
// inválido" for an entry that is not JSON.
nlohmann::json list_finance_suppliers(sqlite::Connection& db, std::string_view store);

// The eleven keys, as the command's compact JSON text: audit, can_edit, card_settlements,
// deleted_boletos, entries, records, sales_receipts, scope, suppliers, sync_error, transport.
// "Sem permissão: reports.read" without that right; "Cadastro inválido" for a record that is not
// JSON.
std::string read_finance(sqlite::Connection& db, const local_session::LocalSession& session);

}  // namespace vexul::finance
