#pragma once

// The single way the sale editor changes a sale, order or quote on this terminal: one PDV command
// checked, replayed when its operation id comes again with the same intent, shaped by its action
// and written with the local sale, the cash effect, the log row, the stock rows, the heads and the
// order's cash link in one transaction.

#include "access/local_session.h"
#include "documents/cloud_rows.h"
#include "documents/pdv_command.h"
#include "support/sqlite.h"

#include <cstdint>
#include <string_view>

namespace vexul::pdv_operations {

// The entity kind of an action: "sale" for sale, edit and cancel; "order" for order, convert and
// cancel_order; "quote" for quote, quote_sale, quote_order and cancel_quote; empty for any other.
std::string_view kind_of_action(std::string_view action);

// Commits `command` for the session's operator at Unix second `now` and answers the entity's head
// as it stands after the commit; a replay answers the head as it stands now and writes nothing.
// Runs in a savepoint of its own (inside the caller's transaction, when there is one): a refusal
// leaves nothing of the command. Every refusal, database texts included, is a Failure.
cloud_rows::Head commit_pdv_command(sqlite::Connection& db, const local_session::LocalSession& session,
                                    const pdv_command::Command& command, std::int64_t now);

struct OrderAdvances;

// The same with the order's advances answered by `advances` (the advances module in the commit
// above; a stand-in in tests).
cloud_rows::Head commit_pdv_command(sqlite::Connection& db, const local_session::LocalSession& session,
                                    const pdv_command::Command& command, std::int64_t now,
                                    const OrderAdvances& advances);

}  // namespace vexul::pdv_operations
