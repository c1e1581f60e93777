#pragma once

// The catalogue pull: asks the cloud whether this terminal may still read the establishment's
// catalogue, then copies the three streams (categories, products, deletions) page by page into
// the local replica and stamps the completion of the pass. A revoked terminal loses its replica,
// its offline access and its open local session. The database gate is held around each local
// step only, never during a remote call or the callback between pages; every page is one
// transaction, and what was committed before a failure stays.

#include "access/local_session.h"
#include "catalog/catalog_rows.h"
#include "cloud/cloud_rpc.h"
#include "storage/database_gate.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vexul::catalog_pull {

inline constexpr int page_size = 200;

// Runs before every page of every kind; a Failure it throws ends the pull with its text.
using BetweenPages = std::function<void()>;

// `catalog_terminal_status` {_store, _terminal}: true when the terminal may pull, false when it
// was revoked. Failure with the rejection's message, or "Resposta inválida" for an answer that is
// not a JSON boolean.
bool fetch_catalog_terminal_status(const cloud_rpc::CloudConnection& cloud, std::string_view store,
                                   std::string_view terminal);

// `catalog_page_v3` {_store, _terminal, _kind, _after_time, _after_id, _limit} with the cursor's
// texts as stored, the answer checked as a page of `kind`. Failure with the rejection's message or
// the page check's.
catalog::CatalogPage fetch_catalog_page(const cloud_rpc::CloudConnection& cloud, std::string_view store,
                                        std::string_view terminal, std::string_view kind,
                                        const catalog::CatalogCursor& cursor, int limit = page_size);

// The pull over the establishment's database file `database` (as resolved for the store). With a
// session snapshot (the sync run), the session is checked before each page, before each apply and
// before the completion stamp ("Sessão encerrada ou operador alterado"); without one (refresh,
// binding at sign-in) never. Failure texts: the database error's text, "Banco indisponível", the
// cloud's and the page check's messages, the callback's, "Terminal revogado" ("Sessão
// indisponível" when the session lock is poisoned after the wipe).
void pull_catalog(const std::filesystem::path& database, database_gate::DatabaseGate& gate,
                  local_session::SessionLock& sessions, std::string_view store, const cloud_rpc::CloudConnection& cloud,
                  const std::optional<local_session::LocalSession>& snapshot, const BetweenPages& between_pages);

}  // namespace vexul::catalog_pull
