/*
 * Each call reads one page per document kind, checks the whole page outside the gate and writes it
 * under the gate. The cursor of a kind changes only after its heads are written, so a failure
 * leaves it in place and the next call with the same map asks for that page again. The caller owns
 * the cursor map, which is what lets successive calls walk through a long list.
 */
#include "sync/priority_heads.h"

#include "pdv_store/pdv_heads.h"
#include "storage/catalog_tables.h"
#include "support/failure.h"
#include "support/json_messages.h"
#include "support/uuid.h"

#include <array>

namespace vexul::priority_heads {

using nlohmann::json;
using sync_steps::under_gate;

json fetch_pdv_page(const cloud_rpc::CloudConnection& cloud, std::string_view store, std::string_view terminal,
                    std::string_view kind, std::string_view cursor) {
  return cloud_rpc::call_cloud_rpc_json(cloud, "pdv_page_v3",
                                        {{"_store", std::string(store)},
                                         {"_terminal", std::string(terminal)},
                                         {"_kind", std::string(kind)},
                                         {"_after", std::string(cursor)},
                                         {"_limit", page_size}});
}

// The page is accepted or refused as a whole, before any head is written. After the cursor, ids
// ending 1, 3, 2 fail at the third, and a repeated id fails as well because the order is strict.
std::vector<cloud_rows::Head> check_head_page(const json& answer, std::string_view kind, std::string_view cursor,
                                              const PageRefusals& refusals) {
  std::vector<cloud_rows::Head> heads;
  try {
    heads = cloud_rows::heads_from_json_value(answer);
  } catch (const json_messages::ReadError&) {
    // The reader's own error text is dropped for the one the caller supplied.
    throw Failure(std::string(refusals.invalid));
  }
  if (heads.size() > static_cast<std::size_t>(page_size)) throw Failure(std::string(refusals.limit));
  // This view refers first to `cursor` and then to strings inside `heads`, which must not be
  // modified during the loop.
  std::string_view previous = cursor;
  for (const auto& head : heads) {
    if (head.entity_kind != kind || !sync_steps::strictly_after(head.entity_id, previous)) {
      throw Failure(std::string(refusals.cursor));
    }
    previous = head.entity_id;
  }
  return heads;
}

void pull_priority_heads(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                         local_session::SessionLock& sessions, const local_session::LocalSession& snapshot,
                         const cloud_rpc::CloudConnection& cloud, PriorityHeadCursors& cursors,
                         const sync_steps::Progress& progress) {
  const std::string& store = snapshot.store_id;
  const auto check_session = [&] { local_session::ensure_session_unchanged(sessions, snapshot); };
  // The terminal id is read once and used for all three kinds.
  const std::string terminal = under_gate(gate, [&] {
    check_session();
    return catalog::read_installation_id(db);
  });
  for (const std::string_view kind : std::array<std::string_view, 3>{"order", "quote", "sale"}) {
    check_session();
    const auto found = cursors.find(std::string(kind));
    // The all-zero UUID sorts before every other, so a kind without a stored cursor starts at its
    // first document.
    const std::string cursor = found == cursors.end() ? std::string(uuid::nil) : found->second;
    const auto heads =
        check_head_page(fetch_pdv_page(cloud, store, terminal, kind, cursor), kind, cursor, priority_refusals);
    if (!heads.empty()) {
      under_gate(gate, [&] {
        // The session was last checked before the remote call, so it is checked again under the
        // gate before the write.
        check_session();
        pdv_operations::upsert_remote_pdv_head(db, store, heads);
      });
    }
    // A short page means the kind was read to its end: the next slice starts it again.
    cursors[std::string(kind)] =
        heads.size() == static_cast<std::size_t>(page_size) ? heads.back().entity_id : std::string(uuid::nil);
  }
  // This is reported even when all three pages were empty, but not when a kind failed.
  if (progress) progress("snapshot");
}

}  // namespace vexul::priority_heads
