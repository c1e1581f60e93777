#pragma once

// The support tickets and messages on their way to the central service: the due ones in the form
// the support endpoint takes, and the central's answers applied to the local documents, each
// checked against the local document and the session before anything changes and applied in one
// transaction. The exchange itself is the sync step's. Refusals are Failure with their text;
// database failures throw sqlite::Error.

#include "access/local_session.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace vexul::patch30 {

inline constexpr std::size_t support_batch = 100;
inline constexpr std::size_t max_responses = 500;
inline constexpr std::size_t max_response_bytes = 12000;

// At most 100 submissions {action "submit", operation, document, store, operator, terminal} of the
// operator's tickets in pending, sending or error, in queue order. "Chamado inválido", or the
// database's no-row text for a ticket without its document.
std::vector<nlohmann::json> pending_support_tickets(sqlite::Connection& db, const local_session::LocalSession& session);

// A ticket receipt (the answer to a submission, or one ticket of a read page): the document takes
// the protocol, status and responses, and the queue row is confirmed with the receipt.
void apply_support_ticket_ack(sqlite::Connection& db, const local_session::LocalSession& session,
                              const nlohmann::json& receipt);

// At most 100 pending messages of the operator, each its queued intent with `operation`, `store`,
// `operator` and `terminal` set. "Mensagem inválida".
std::vector<nlohmann::json> pending_support_messages(sqlite::Connection& db,
                                                     const local_session::LocalSession& session);

// The central's acknowledgement of `sent` (one element of the list above): the message document and
// its queue row confirmed.
void apply_support_message_ack(sqlite::Connection& db, const local_session::LocalSession& session,
                               const nlohmann::json& sent, const nlohmann::json& answer);

}  // namespace vexul::patch30
