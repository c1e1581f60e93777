/*
 * Brings the local catalogue up to date by looping over the three kinds, with the position of each
 * stream kept in the database. For every page the stored cursor is read, the cloud is asked for
 * the rows after it, and the apply call writes the result. The gate is taken separately for the
 * read and for the write, so the request between them holds no lock. Failures travel as exceptions
 * from any depth, and the completion stamp is reached only when every stream has ended normally.
 */
#include "sync/catalog_pull.h"

#include "access/offline_access.h"
#include "catalog/catalog_page.h"
#include "catalog/catalog_store.h"
#include "storage/catalog_tables.h"
#include "support/failure.h"
#include "support/json_read.h"
#include "support/log_sink.h"
#include "sync/sync_steps.h"

#include <array>

namespace vexul::catalog_pull {

namespace {

using database_gate::DatabaseGate;
using nlohmann::json;

// The pull walks the kinds in this order, one stream finished before the next begins, so the
// deletions are applied after the categories and products of the same run.
constexpr std::array<std::string_view, 3> kinds = {catalog::kind_categories, catalog::kind_products,
                                                   catalog::kind_deletions};

// One local step under the gate. A database error becomes its text; a fault poisons the gate.
template <class F>
auto under_gate(DatabaseGate& gate, F&& step) {
  return gate.with_lock(database_gate::database_unavailable,
                        [&](auto&) -> decltype(auto) { return sqlite::errors_as_failure(std::forward<F>(step)); });
}

// The refusal of the remote call, or its JSON answer.
json answer_of(cloud_rpc::RpcResult result) {
  // The rejection is tested first because std::get would throw a variant error on it, and the
  // caller would lose the cloud's message.
  if (auto* rejection = std::get_if<cloud_rpc::RpcRejection>(&result)) throw Failure(rejection->message);
  return std::move(std::get<json>(result));
}

// Never returns normally. The wipe runs in one hold of the gate, with the session lock taken
// inside it, so other gate users cannot run between the catalogue reset and the loss of offline
// access. If the session lock fails, its own failure leaves from here instead of the final one,
// with the earlier removals already done.
[[noreturn]] void revoke(sqlite::Connection& db, DatabaseGate& gate, local_session::SessionLock& sessions,
                         std::string_view store) {
  under_gate(gate, [&] {
    catalog::reset_revoked_terminal_catalog(db, store);
    log_sink::write_log_line("catalog: terminal revoked; local catalogue and offline access removed");
    offline_access::delete_establishment_offline_access(db, store);
    sessions.with_lock(local_session::session_unavailable,
                       [](local_session::SessionState& state) { local_session::discard_local_session(state); });
  });
  throw Failure("Terminal revogado");
}

}  // namespace

bool fetch_catalog_terminal_status(const cloud_rpc::CloudConnection& cloud, std::string_view store,
                                   std::string_view terminal) {
  const json answer = answer_of(cloud_rpc::call_cloud_rpc(
      cloud, "catalog_terminal_status", {{"_store", std::string(store)}, {"_terminal", std::string(terminal)}}));
  // Only a literal JSON boolean counts: a revocation is never read from anything else.
  if (!answer.is_boolean()) throw Failure("Resposta inválida");
  return answer.get<bool>();
}

catalog::CatalogPage fetch_catalog_page(const cloud_rpc::CloudConnection& cloud, std::string_view store,
                                        std::string_view terminal, std::string_view kind,
                                        const catalog::CatalogCursor& cursor, int limit) {
  const json answer = answer_of(cloud_rpc::call_cloud_rpc(cloud, "catalog_page_v3",
                                                          {{"_store", std::string(store)},
                                                           {"_terminal", std::string(terminal)},
                                                           {"_kind", std::string(kind)},
                                                           {"_after_time", cursor.time},
                                                           {"_after_id", cursor.id},
                                                           {"_limit", limit}}));
  // The transport refused an answer nested past the readers' budget, so writing it out is safe.
  // An answer whose text reads back as it is checked as it stands, without writing and parsing it again.
  if (json_read::compact_text_reads_back(answer)) return catalog::check_parsed_catalog_page(kind, answer);
  return catalog::check_catalog_page(kind, json_read::compact_text(answer));
}

void pull_catalog(const std::filesystem::path& database, DatabaseGate& gate, local_session::SessionLock& sessions,
                  std::string_view store, const cloud_rpc::CloudConnection& cloud,
                  const std::optional<local_session::LocalSession>& snapshot, const BetweenPages& between_pages) {
  // Declared outside the try so the connection outlives it. Opening the store and reading the
  // terminal id happen without under_gate, hence the separate translation of database errors.
  sqlite::Connection db;
  std::string terminal;
  try {
    db = sync_steps::open_page_store(database);
    terminal = catalog::read_installation_id(db);
  } catch (const sqlite::Error& error) {
    throw Failure(sqlite::database_error_text(error));
  }
  // Does nothing without a snapshot, so the same loop serves callers that have no session to
  // protect.
  const auto check_session = [&] {
    if (snapshot) local_session::ensure_session_unchanged(sessions, *snapshot);
  };

  // Asked before any cursor is touched; a false answer ends the pull here, because revoke throws.
  if (!fetch_catalog_terminal_status(cloud, store, terminal)) revoke(db, gate, sessions, store);

  for (const std::string_view kind : kinds) {
    // Done once before the products loop. Inside the loop it would undo the progress of each page
    // and the stream could not advance.
    if (kind == catalog::kind_products) under_gate(gate, [&] { catalog::reset_products_cursor(db, store); });
    for (;;) {
      if (between_pages) between_pages();
      check_session();
      // Read again for every page instead of being carried in a variable: the loop moves on only
      // because applying a page advances the stored cursor. A pull interrupted after a page
      // therefore finds that position in the database.
      const auto cursor = under_gate(gate, [&] { return catalog::read_catalog_cursor(db, store, kind); });
      const auto page = fetch_catalog_page(cloud, store, terminal, kind, cursor);
      const std::size_t rows = page.size();
      if (rows == 0) break;
      under_gate(gate, [&] {
        // The session may have changed while the request was in flight, so it is checked again
        // under the gate; a throw here drops the fetched page before anything is written.
        check_session();
        // The row type held by the page picks the writer: product rows go through reconciliation,
        // while the other kinds share the general apply.
        if (const auto* products = std::get_if<std::vector<catalog::ProductRow>>(&page.rows)) {
          catalog::apply_product_reconciliation_page(db, store, *products);
        } else {
          catalog::apply_catalog_page(db, store, page);
        }
      });
      // A short page is the last one. With 450 rows the pages hold 200, 200 and 50 and the third
      // ends the loop; with exactly 400 a third request is needed, and its empty page ends it
      // above.
      if (rows < static_cast<std::size_t>(page_size)) break;
    }
  }
  under_gate(gate, [&] {
    check_session();
    catalog::mark_catalog_sync_completed(db, store);
  });
}

}  // namespace vexul::catalog_pull
