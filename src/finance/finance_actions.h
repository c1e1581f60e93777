#pragma once

// Every change of the finance book: one finance command checked and, in one transaction of its
// own, written as one finance event in `finance_outbox` with the records and ledger entries its
// action implies. The actions are `save`, `save_batch` (here) and `settle`, `reverse`, `transfer`
// (finance_ledger.h). A refusal is a Failure and leaves nothing written.

#include "access/local_session.h"
#include "documents/command_records.h"
#include "finance/finance_records.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

namespace vexul::finance {

using Command = command_records::finance::Command;

// The protocol every finance event names.
inline constexpr std::string_view event_protocol = "finance_local_patch29";

// `cash.manage`, then `settings.manage` ("Sem permissão: {key}"), then the administrator role
// ("Zaduza financeira nesta fase exige administrador").
void require_finance_permission(sqlite::Connection& db, const local_session::LocalSession& session);

// Whether the operation id names a row of any other queue of the file (every store).
bool finance_operation_id_taken(sqlite::Connection& db, std::string_view operation);

// The command on a connection with no transaction open; `now` is whole Unix seconds. Answers
// {duplicate, operation, state: "pending"}; a repeat of the same operation by the same operator
// and terminal with the same command is answered with duplicate true and writes nothing.
nlohmann::json commit_finance_action(sqlite::Connection& db, const local_session::LocalSession& session,
                                     const Command& command, std::int64_t now);

}  // namespace vexul::finance
