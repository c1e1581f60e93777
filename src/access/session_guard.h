#pragma once

// The guard every engine command body runs right after taking the database gate and opening the
// establishment's database: may this terminal work for this store now, and as which operator?
// Without a local code it needs the unlocked session of the store; with the terminal local code
// it verifies the code and unlocks the terminal itself for the operator the code was prepared for.

#include "access/local_session.h"
#include "support/sqlite.h"

#include <string_view>

namespace vexul::session_guard {

// The session snapshot, or Failure, checks in this order: "Relógio inválido", "Terminal não
// autorizado", "Sessão indisponível", "Desbloqueie o terminal com sua conta ou código local",
// the standing's texts. A non-empty `local_code` runs verify_offline_code_session instead.
local_session::LocalSession require_operating_session(sqlite::Connection& db, local_session::SessionLock& session_state,
                                                      std::string_view store, std::string_view local_code);

// The terminal-local-code branch, `local_code` used unchanged. Failures in order: "Relógio
// inválido", "Código local inválido ou terminal revogado", "Operador não preparado", "Loja
// indisponível", "Sessão indisponível", the update gate's texts, the standing's texts. A session
// of the same store, operator and flag is kept (same generation); otherwise a new one is installed
// in place of any other (generation + 1), and when the operator's standing then fails it is
// cleared again (generation + 1 once more) and the standing's text is the answer.
local_session::LocalSession verify_offline_code_session(sqlite::Connection& db,
                                                        local_session::SessionLock& session_state,
                                                        std::string_view store, std::string_view local_code);

}  // namespace vexul::session_guard
