/*
 * Holds the terminal's single unlocked session and decides whether it still stands. Functions
 * given a SessionState expect the caller to have the lock, while those given a SessionLock take it
 * for one short step and go on with a copy. Installing and discarding both move the generation
 * counter, which is how an earlier copy is recognised as outdated. The full check reads the
 * store's database between two separate lockings and discards the session when it no longer holds.
 */
#include "access/local_session.h"

#include "access/operational.h"
#include "access/terminal_queries.h"
#include "platform/clock.h"
#include "storage/establishment_storage.h"
#include "storage/local_store.h"
#include "support/failure.h"

namespace vexul::local_session {

nlohmann::ordered_json to_json(const LocalSession& session) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["store_id"] = session.store_id;
  out["store_name"] = session.store_name;
  out["operator_id"] = session.operator_id;
  out["admin"] = session.admin;
  out["generation"] = session.generation;
  return out;
}

std::string to_json_text(const LocalSession& session) {
  return to_json(session).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

LocalSession install_local_session(SessionState& state, std::string store_id, std::string store_name,
                                   std::string operator_id, bool admin) {
  // Has to come first: it can throw, and then neither the counter nor the previous session has
  // been touched.
  update_entry::require_update_cleared(state.update);
  state.generation_counter += 1;
  state.current_session =
      LocalSession{std::move(store_id), std::move(store_name), std::move(operator_id), admin, state.generation_counter};
  return *state.current_session;
}

LocalSession session_for_store(const SessionState& state, std::string_view store) {
  if (!state.current_session || state.current_session->store_id != store) throw Failure(std::string(unlock_required));
  return *state.current_session;
}

void discard_local_session(SessionState& state) {
  state.generation_counter += 1;
  state.current_session.reset();
}

// The generation catches what the ids cannot: a copy taken at generation 1 is stale after a close
// (2) and a new unlock by the same operator in the same store (3).
bool snapshot_current(const SessionState& state, const LocalSession& snapshot) {
  const auto& current = state.current_session;
  return current && current->generation == snapshot.generation && current->store_id == snapshot.store_id &&
         current->operator_id == snapshot.operator_id;
}

// The result describes the moment of the check only, since the session may change once the lock is
// released.
void ensure_session_unchanged(SessionLock& session_state, const LocalSession& snapshot) {
  bool current = session_state.with_lock(session_unavailable,
                                         [&](SessionState& state) { return snapshot_current(state, snapshot); });
  if (!current) throw Failure("Sessão encerrada ou operador alterado");
}

std::optional<LocalSession> current_session(SessionLock& session_state) {
  return session_state.with_lock(session_unavailable, [](SessionState& state) { return state.current_session; });
}

void close_local_session(SessionLock& session_state) {
  session_state.with_lock(session_unavailable, [](SessionState& state) { discard_local_session(state); });
}

sqlite::Connection open_session_database(const std::filesystem::path& database_path, SessionLock& session_state) {
  auto session = current_session(session_state);
  if (session) return establishment_storage::open_establishment_database(database_path, session->store_id);
  return sqlite::errors_as_failure([&] { return local_store::open_local_store(database_path); });
}

std::optional<LocalSession> local_session(const std::filesystem::path& database_path, SessionLock& session_state) {
  // Declared outside the lambda so that the returned reference stays valid while the other
  // overload works on it. Without a session the lambda is not called and no file is opened.
  sqlite::Connection opened;
  return local_session(session_state, [&](const std::string& store) -> sqlite::Connection& {
    opened = establishment_storage::open_establishment_database(database_path, store);
    return opened;
  });
}

std::optional<LocalSession> local_session(SessionLock& session_state, const StoreConnection& store_connection) {
  auto session = current_session(session_state);
  if (!session) return std::nullopt;
  sqlite::Connection& db = store_connection(session->store_id);
  const std::int64_t now = clock::unix_seconds_now();
  // The operator's standing is looked at only when the catalogue is ready.
  bool valid = terminal_queries::catalog_sync_ready(db, session->store_id);
  if (valid) {
    // Only a Failure counts as a refusal; an exception of another type passes through to the
    // caller and the session stays in place.
    try {
      operational::check_operator_standing(db, *session, now);
    } catch (const Failure&) {
      // A refused standing is the end of the session, not an answer.
      valid = false;
    }
  }
  if (valid) return session;
  session_state.with_lock(session_unavailable, [](SessionState& state) { discard_local_session(state); });
  return std::nullopt;
}

}  // namespace vexul::local_session
