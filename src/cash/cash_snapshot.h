#pragma once

// The merge of the cloud's shared cash view into the local tables: one page of configuration,
// sessions or movements at a time, in its own transaction, so that every terminal sees the others'
// sessions and movements while local work the cloud does not know yet is never overwritten.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::cash {

// One page of `kind` ("configuration", "sessions" or "movements"), all or nothing: its own
// transaction, or a savepoint of the caller's. Refusals: "Snapshot de caixa inválido", "Snapshot desconhecido",
// "Campo inválido: {key}", "Revisão inválida", "Sessão local inválida", "Movimento inválido",
// "Componente inválido", the database's text.
void apply_cash_snapshot(sqlite::Connection& db, std::string_view store, std::string_view kind,
                         const nlohmann::json& rows);

struct CashSessionRow {
  std::string document;
  std::int64_t revision = 0;
  std::string status;
  std::string review_reason;
};

std::optional<CashSessionRow> query_cash_session_row(sqlite::Connection& db, std::string_view store,
                                                     std::string_view session);

// The session's sale, edit and cancel operations some sale queue still holds unsynced, ascending.
std::vector<std::string> unsynced_sale_operations_of_session(sqlite::Connection& db, std::string_view store,
                                                             std::string_view session);

}  // namespace vexul::cash
