/*
 * Decides whether a command may run for a store and returns a copy of the session it runs under.
 * An empty local code relies on the session already held in the shared state; any other code is
 * verified against the database and may replace that session. Both ways check the clock and the
 * terminal's catalog readiness first and finish with the operator's standing.
 */
#include "access/session_guard.h"

#include "access/offline_access.h"
#include "access/operational.h"
#include "access/terminal_queries.h"
#include "platform/clock.h"
#include "support/failure.h"

namespace vexul::session_guard {

using local_session::LocalSession;
using local_session::SessionState;

namespace {

// Runs before any time is read, since the code and standing checks both depend on the current
// time.
void require_valid_clock() {
  if (!clock::time_valid()) throw Failure("Relógio inválido");
}

}  // namespace

LocalSession require_operating_session(sqlite::Connection& db, local_session::SessionLock& session_state,
                                       std::string_view store, std::string_view local_code) {
  if (!local_code.empty()) return verify_offline_code_session(db, session_state, store, local_code);
  require_valid_clock();
  if (!terminal_queries::catalog_sync_ready(db, store)) throw Failure("Terminal não autorizado");
  // The lock covers only taking the snapshot; the standing is then checked on that copy with the
  // lock released.
  LocalSession session = session_state.with_lock(local_session::session_unavailable, [&](SessionState& state) {
    return local_session::session_for_store(state, store);
  });
  const std::int64_t now = clock::unix_seconds_now();
  operational::check_operator_standing(db, session, now);
  return session;
}

LocalSession verify_offline_code_session(sqlite::Connection& db, local_session::SessionLock& session_state,
                                         std::string_view store, std::string_view local_code) {
  // One text for an unready terminal and a wrong code, so the answer does not tell which check
  // failed.
  const char* const refused = "Código local inválido ou terminal revogado";
  require_valid_clock();
  if (!terminal_queries::catalog_sync_ready(db, store)) throw Failure(refused);
  const std::int64_t now = clock::unix_seconds_now();
  if (!offline_access::verify_establishment_offline_code(db, store, local_code, now)) throw Failure(refused);
  terminal_queries::OfflineAccessOperator prepared;
  // Database errors of these two lookups are replaced by fixed texts; any other exception passes
  // through unchanged.
  try {
    prepared = terminal_queries::query_offline_access_operator(db, store);
  } catch (const sqlite::Error&) {
    throw Failure("Operador não preparado");
  }
  std::string name;
  try {
    name = terminal_queries::query_terminal_name(db, store);
  } catch (const sqlite::Error&) {
    throw Failure("Loja indisponível");
  }
  // Computed before the lock, while `prepared` is still whole; its operator id is moved out when a
  // session is installed.
  const bool admin = prepared.role == "admin";
  // Held to the end, through the standing reads, so no install or close comes in between.
  return session_state.with_lock(local_session::session_unavailable, [&](SessionState& state) {
    const auto& current = state.current_session;
    // All three must match. If the operator's role changed from "admin" to another, the flags
    // differ and a new session is installed even for the same operator.
    if (current && current->store_id == store && current->operator_id == prepared.operator_id &&
        current->admin == admin) {
      // The time is read again because waiting for the lock may have taken a while. A refusal here
      // throws but leaves the existing session in place.
      operational::check_operator_standing(db, *current, clock::unix_seconds_now());
      return *current;
    }
    // The code's operator replaces whoever was signed in; a refused standing then ends that new
    // session at once, so no refused operator is ever left signed in, and every snapshot of the
    // previous session is stale as well.
    LocalSession installed = local_session::install_local_session(state, std::string(store), std::move(name),
                                                                  std::move(prepared.operator_id), admin);
    try {
      operational::check_operator_standing(db, installed, clock::unix_seconds_now());
    } catch (const Failure&) {
      local_session::discard_local_session(state);
      throw;
    }
    return installed;
  });
}

}  // namespace vexul::session_guard
