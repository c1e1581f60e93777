#pragma once

// The operator's support tickets and messages exchanged with the central service: the waiting
// tickets submitted, the waiting messages sent when the central offers conversations, and the
// ticket list read back page by page so that every ticket's protocol, status and answers reach the
// local copy. The checks and the writes are the profile module's; this step holds the gate only
// around them, never during a request.

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "storage/database_gate.h"
#include "support/sqlite.h"

#include <cstddef>

namespace vexul::support_sync {

// Ticket batches sent in one run at most; a batch that confirmed none of its tickets also ends the
// ticket stage (a receipt names its own ticket, so an answer for another one would resend forever).
inline constexpr int max_ticket_passes = 10;
inline constexpr std::size_t full_page = 100;

// Failures: the requests' texts, "Banco indisponível", the session's texts, the profile module's,
// "Lista de suporte inválida", "Cursor inválido", "Cursor de suporte repetido". A failed probe or
// message request only ends the messages; everything applied before a failure stays.
void sync_support_tickets(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                          local_session::SessionLock& sessions, const local_session::LocalSession& snapshot,
                          const cloud_rpc::CloudConnection& cloud);

}  // namespace vexul::support_sync
