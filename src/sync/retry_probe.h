#pragma once

// Refusals the cloud may lift later: category and supplier edits refused with one of four codes,
// and this terminal's quotes refused with one of three, are asked about one by one, and those the
// cloud allows go back to their queue as pending for the pushes later in the same phase.

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "storage/database_gate.h"
#include "support/sqlite.h"

#include <string_view>

namespace vexul::retry_probe {

// `zip14_retry_probe` {_store, _kind, _entity, _operation, _expected} per candidate (directory ones
// only for an administrator); an answer naming the candidate's operation with `retry` true puts it
// back. The gate is held for the candidate read and each put-back, never during a call. Failures:
// the database's text, "Banco indisponível", the session's, the call's; candidates put back before
// stay pending.
void probe_refused_operations(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                              local_session::SessionLock& sessions, const local_session::LocalSession& snapshot,
                              std::string_view store, const cloud_rpc::CloudConnection& cloud);

}  // namespace vexul::retry_probe
