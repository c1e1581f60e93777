#pragma once

// The unlocked operator of this terminal: the in-memory session, the generation counter that
// moves on every install and every clear, and the small operations over them. Sessions are never
// stored; a restart locks the terminal again.

#include "platform/update_entry.h"
#include "support/poisonable_mutex.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::local_session {

struct LocalSession {
  std::string store_id;  // the establishment id exactly as the caller gave it
  std::string store_name;
  std::string operator_id;
  bool admin = false;  // counts where no stored user record says otherwise
  std::uint64_t generation = 0;
  bool operator==(const LocalSession&) const = default;
};

struct SessionState {
  update_entry::UpdateEntryState update;
  std::optional<LocalSession> current_session;
  std::uint64_t generation_counter = 0;  // 0 at start, +1 on every install and every clear
};

// `session_state` of the application state.
using SessionLock = PoisonableMutex<SessionState>;

inline constexpr std::string_view session_unavailable = "Sessão indisponível";
inline constexpr std::string_view unlock_required = "Desbloqueie o terminal com sua conta ou código local";

// {"store_id","store_name","operator_id","admin","generation"} in this order.
nlohmann::ordered_json to_json(const LocalSession& session);
// The same as compact text, ready for a reply that must keep that order (invalid UTF-8 in a
// stored name is replaced, never thrown).
std::string to_json_text(const LocalSession& session);

// On the locked state: the update gate, then counter + 1 and the new session in place of any
// previous one. Returns a copy. A gate refusal (Failure) changes nothing.
LocalSession install_local_session(SessionState& state, std::string store_id, std::string store_name,
                                   std::string operator_id, bool admin);

// On the locked state: a copy of the session when it belongs to `store` (byte for byte), else
// Failure unlock_required.
LocalSession session_for_store(const SessionState& state, std::string_view store);

// On the locked state: counter + 1 and the session removed, whether or not one was present.
void discard_local_session(SessionState& state);

// Whether the snapshot is still the current session (generation, store and operator).
bool snapshot_current(const SessionState& state, const LocalSession& snapshot);

// Takes the lock: nothing when the snapshot is current, else Failure "Sessão encerrada ou operador
// alterado"; "Sessão indisponível" when the lock is poisoned.
void ensure_session_unchanged(SessionLock& session_state, const LocalSession& snapshot);

// A copy of the current session (or none), taken under the lock.
std::optional<LocalSession> current_session(SessionLock& session_state);

// Command body of `close_local_session` (answers JSON null), run while the caller holds the
// database gate: the session lock, then the session cleared. Failure "Sessão indisponível".
void close_local_session(SessionLock& session_state);

// The database the session works on: the session's establishment file, or the legacy file
// `database_path` itself without a session. Does not take the gate.
sqlite::Connection open_session_database(const std::filesystem::path& database_path, SessionLock& session_state);

// The connection to a store's establishment file, given by the caller: one it keeps, for instance.
using StoreConnection = std::function<sqlite::Connection&(const std::string& store)>;

// Command body of `local_session`, run while the caller holds the database gate: none (JSON null)
// without a session; the session while its terminal binding, catalogue and operator standing still
// hold, else the session is cleared (no event) and the answer is none. Reads the session's own
// establishment file, since no store is named by the caller, on `store_connection(store)`.
std::optional<LocalSession> local_session(SessionLock& session_state, const StoreConnection& store_connection);

// The same on the session's establishment file opened afresh.
std::optional<LocalSession> local_session(const std::filesystem::path& database_path, SessionLock& session_state);

}  // namespace vexul::local_session
