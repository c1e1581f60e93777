#pragma once

// Recording one advance action: checked against the order's state and the action's rules, then
// written all or nothing as one immutable event, its cash operation (the event's way to the
// cloud, carrying the same text) and, when money passes through the drawer, its cash movement.

#include "access/local_session.h"
#include "documents/command_records.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

namespace vexul::order_advances {

using command_records::order_advance::Command;

// {action, document, expected_revision, operation, order}: the command's fields as received.
nlohmann::json order_advance_command_to_json(const Command& command);

// The open cash session a money movement needs, with its fence and membership checked. "Para
// registrar um sinal, é necessário possuir um caixa aberto. Abra o caixa e tente novamente." when
// none is open; the session and guard refusals otherwise.
nlohmann::json require_advance_cash_session(sqlite::Connection& db, std::string_view store);

// Records the command (a savepoint inside the caller's transaction) and answers the order's state
// after it. The same operation id with the same intent answers the current state without writing;
// with another intent "UUID reutilizado com dados diferentes". `now` is whole Unix seconds.
nlohmann::json commit_order_advance(sqlite::Connection& db, const local_session::LocalSession& session,
                                    const Command& command, std::int64_t now);

}  // namespace vexul::order_advances
