/*
 * Finds which operator a typed login means, checks the secret against that operator's stored
 * verifier and installs a local session. The login is looked up in the active user records and, if
 * it has an at sign, among the e-mail aliases. The checks run from clock to terminal, operator,
 * secret and profile, and the session state is touched last, under its lock. The terminal code
 * takes a shorter path that hands the work to session_guard and reduces the outcome to true or
 * false.
 */
#include "access/offline_signin.h"

#include "access/offline_access.h"
#include "access/operational.h"
#include "access/session_guard.h"
#include "access/terminal_queries.h"
#include "platform/clock.h"
#include "support/failure.h"

namespace vexul::offline_signin {

using local_session::LocalSession;
using local_session::SessionState;

std::string resolve_offline_operator(sqlite::Connection& db, std::string_view store, std::string_view login) {
  const std::string trimmed = offline_access::trim_white_space(login);
  std::optional<std::string> by_login;
  try {
    by_login = terminal_queries::query_active_user_by_login(db, store, trimmed);
  } catch (const sqlite::Error&) {
    throw Failure("Login offline indisponível");
  }
  std::optional<std::string> by_alias;
  // A plain user name skips the alias lookup, because offline_login_key throws for text without an
  // at sign. For an e-mail, a damaged alias stops the sign-in even when the user record was found.
  if (login.find('@') != std::string_view::npos) by_alias = offline_access::resolve_offline_alias(db, store, login);
  if (by_login && by_alias && *by_login != *by_alias) {
    throw Failure("Login offline ambíguo; entre online para confirmar a conta");
  }
  if (by_login) return *by_login;
  if (by_alias) return *by_alias;
  throw Failure("Entre online uma vez neste computador para preparar o acesso sem internet");
}

// A permission counts only as the JSON boolean true; a string "true" or the number 1 does not.
// Permissions are not looked at for "admin" and "manager".
bool offline_admin_flag(const nlohmann::json& user_document) {
  if (!user_document.is_object()) return false;
  auto role = user_document.find("role");
  if (role == user_document.end() || !role->is_string()) return false;
  const auto& name = role->get_ref<const std::string&>();
  if (name == "admin" || name == "manager") return true;
  if (name != "operator") return false;
  auto permissions = user_document.find("permissions");
  if (permissions == user_document.end() || !permissions->is_object()) return false;
  for (const char* key : {"products.manage", "reports.read", "clients.manage", "sales.edit", "sales.cancel"}) {
    auto granted = permissions->find(key);
    if (granted != permissions->end() && granted->is_boolean() && granted->get<bool>()) return true;
  }
  return false;
}

LocalSession open_operator_offline(sqlite::Connection& db, local_session::SessionLock& session_state,
                                   std::string_view store, std::string_view login, std::string_view secret) {
  // Comes first because both the lockout and the 24-hour standing check compare stored times with
  // this clock.
  if (!clock::time_valid()) throw Failure("Relógio inválido");
  if (!terminal_queries::catalog_sync_ready(db, store)) throw Failure("Terminal não autorizado");
  std::string operator_id = resolve_offline_operator(db, store, login);
  const std::int64_t now = clock::unix_seconds_now();
  if (!offline_access::verify_operator_offline_secret(db, store, operator_id, secret, now)) {
    throw Failure("Login ou código local inválido, ou acesso temporariamente bloqueado");
  }
  std::string name = sqlite::errors_as_failure([&] { return terminal_queries::query_terminal_name(db, store); });
  auto record = operational::read_operational_record(db, store, "user", operator_id);
  if (!record) throw Failure("Perfil indisponível");
  const bool admin = offline_admin_flag(record->document);
  return session_state.with_lock(local_session::session_unavailable, [&](SessionState& state) {
    const LocalSession candidate{std::string(store), name, operator_id, admin, state.generation_counter + 1};
    // The standing is checked before the install, so a refusal leaves the session state as it was.
    // The clock is read again because hashing and waiting for the lock take time.
    operational::check_operator_standing(db, candidate, clock::unix_seconds_now());
    return local_session::install_local_session(state, std::string(store), std::move(name), std::move(operator_id),
                                                admin);
  });
}

bool verify_offline_access(sqlite::Connection& db, local_session::SessionLock& session_state, std::string_view store,
                           std::string_view secret) {
  try {
    session_guard::verify_offline_code_session(db, session_state, store, secret);
    // Only Failure becomes false; an exception of another type passes through to the caller.
    return true;
  } catch (const Failure&) {
    // The command answers whether the terminal was unlocked, never why not.
    return false;
  }
}

}  // namespace vexul::offline_signin
