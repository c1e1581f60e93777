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
#include "sync/time_slice.h"

#include <filesystem>
#include <string_view>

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

// The pause of a failing support step, kept per establishment file for this process: after the
// n-th failure in a row the step waits min(300 s, 5 s × 2^(n-1)) before a later run tries it again,
// so a central that is down is not asked again by every run.
bool support_step_due(const std::filesystem::path& database, time_slice::Clock::time_point now);
// Records how the step ended; true when this failure begins a streak, the one failure to log.
bool record_support_outcome(const std::filesystem::path& database, time_slice::Clock::time_point now, bool failed);

}  // namespace vexul::support_sync
