#pragma once

// The cash actions one terminal makes on its own: a withdrawal ("withdrawal", SANGRIA), a supply
// ("supply", SUPRIMENTO) and the choice of the principal terminal ("configure"). Opening and
// closing a session go through the shared closing, never through here.

#include "access/local_session.h"
#include "documents/command_records.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace vexul::cash {

// Validates the command against the open session or the configuration, writes the movement or
// the configuration row and queues its cash operation, all or nothing (a savepoint inside the
// caller's transaction, or a transaction of its own in autocommit). Answers {accepted: true,
// duplicate, session}; the same operation id with the same intent is answered from the queue
// without writing. `now` is the command's clock reading in whole Unix seconds.
nlohmann::json commit_cash_command(sqlite::Connection& db, const local_session::LocalSession& session,
                                   const command_records::cash::Command& command, std::int64_t now);

}  // namespace vexul::cash
