#pragma once

// The documents of one scope as the interface and the printed documents read them: this
// terminal's A4 settings, the operator's support tickets with their messages, or the store
// profile with a summary of its synchronisation, which passes over the refused edits the store-profile
// history finds settled. Reads only; database failures throw sqlite::Error.

#include "access/local_session.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>
#include <utility>

namespace vexul::patch30 {

// {profile_sync, rows, terminal, transport}. Refusals: "Escopo inválido", "Documento inválido",
// "Mensagem inválida", "Intent inválido", "Recibo cadastral inválido", "Perfil inválido", "Cache
// cadastral inválido".
nlohmann::json read_scope_documents(sqlite::Connection& db, const local_session::LocalSession& session,
                                    std::string_view scope);

// The local store profile, its blanks filled from the cached copies while no local change waits.
std::pair<std::int64_t, nlohmann::json> read_store_profile(sqlite::Connection& db,
                                                           const local_session::LocalSession& session);

}  // namespace vexul::patch30
