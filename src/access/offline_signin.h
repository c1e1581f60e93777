#pragma once

// The two ways a person unlocks this terminal without the cloud: a login with the account password
// or personal code (`open_operator_offline`), or the terminal local code chosen at binding
// (`verify_offline_access`). Both end in an ordinary LocalSession.

#include "access/local_session.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vexul::offline_signin {

// The operator whose active user record has this login (ASCII letters folded) or whose e-mail
// alias is this login. Failures: "Login offline indisponível", the alias texts, "Login offline
// ambíguo; entre online para confirmar a conta", "Entre online uma vez neste computador para
// preparar o acesso sem internet".
std::string resolve_offline_operator(sqlite::Connection& db, std::string_view store, std::string_view login);

// The administrator flag of an offline session from the operator's user document: "admin" and
// "manager" give true; "operator" gives true only with one of products.manage, reports.read,
// clients.manage, sales.edit, sales.cancel granted; a missing or any other role gives false.
bool offline_admin_flag(const nlohmann::json& user_document);

// Command body of `open_operator_offline` (store, login, secret) on the store's open database,
// while the caller holds the database gate: the new session. Failures in order: "Relógio
// inválido", "Terminal não autorizado", the resolution's texts, "Login ou código local inválido,
// ou acesso temporariamente bloqueado", the database text of the binding name, the record's texts,
// "Perfil indisponível", "Sessão indisponível", the standing's texts, the update gate's texts. A
// failure installs nothing. The secret's verification commits its own attempt counter, so the
// caller runs this outside any transaction.
local_session::LocalSession open_operator_offline(sqlite::Connection& db, local_session::SessionLock& session_state,
                                                  std::string_view store, std::string_view login,
                                                  std::string_view secret);

// Command body of `verify_offline_access` (store, secret) on the store's open database, outside any
// transaction: true when the terminal local code opened (or kept) the session, false for any
// refusal of the code branch.
bool verify_offline_access(sqlite::Connection& db, local_session::SessionLock& session_state, std::string_view store,
                           std::string_view secret);

}  // namespace vexul::offline_signin
