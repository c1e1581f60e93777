#pragma once

// The priority heads pull: early in every sync run, and again in each time slice, one page of
// each kind of document head ("order", "quote", "sale") from the cloud into the local heads, so
// documents written on other terminals reach this one long before the full snapshot. A kind's
// cursor moves on after a full page and starts again after a short one.

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "documents/cloud_rows.h"
#include "storage/database_gate.h"
#include "support/sqlite.h"
#include "sync/sync_steps.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::priority_heads {

inline constexpr int page_size = 200;

// The id of the last head of each kind's last full page; an absent kind starts from the all-zero
// UUID. One map lives for one run, shared with its time slices, and is never stored.
using PriorityHeadCursors = std::map<std::string, std::string>;

// `pdv_page_v3` {_store, _terminal, _kind, _after, _limit 200}: the answer, or Failure with the
// call's text only.
nlohmann::json fetch_pdv_page(const cloud_rpc::CloudConnection& cloud, std::string_view store,
                              std::string_view terminal, std::string_view kind, std::string_view cursor);

// The texts a page of heads is refused with.
struct PageRefusals {
  std::string_view invalid;  // not an array of heads
  std::string_view limit;    // more than 200 heads
  std::string_view cursor;   // a head of another kind, or an id not strictly after the one before
};
inline constexpr PageRefusals priority_refusals{"Snapshot prioritário inválido", "Página prioritária excedeu limite",
                                                "Cursor prioritário inválido"};

// The answer read as one page of `kind` asked after `cursor`: an array of heads, at most 200, each
// of that kind with an id strictly after the one before it (the first after `cursor`, bytes).
std::vector<cloud_rows::Head> check_head_page(const nlohmann::json& answer, std::string_view kind,
                                              std::string_view cursor, const PageRefusals& refusals);

// One page of each kind, in the order order, quote, sale; the gate held for the session check
// with the terminal id and for each page's write only. Reports "snapshot" after the third kind.
// Failures: "Banco indisponível", the session's, the database's, the call's, the page's refusals,
// `upsert_remote_pdv_head`'s. The kinds done before a failure stay written with their cursors.
void pull_priority_heads(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                         local_session::SessionLock& sessions, const local_session::LocalSession& snapshot,
                         const cloud_rpc::CloudConnection& cloud, PriorityHeadCursors& cursors,
                         const sync_steps::Progress& progress);

}  // namespace vexul::priority_heads
