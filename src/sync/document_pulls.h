#pragma once

// The three pulls the sync run makes itself: the PDV snapshot (every current sale, order and
// quote head), the commercial numbers of sales and orders, and, for administrators, the cloud's
// audit trail of PDV operations. Each reads every page from the starting cursor on every run,
// calls the time slice before each page request, checks the session before each request and again
// under the gate before each write, and writes one page per transaction; pages written before a
// failure stay.

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "storage/database_gate.h"
#include "support/sqlite.h"
#include "sync/sync_steps.h"

#include <functional>
#include <string_view>

namespace vexul::document_pulls {

inline constexpr int page_size = 200;

// Everything the three pulls use of the run.
struct PullContext {
  sqlite::Connection& db;  // the run's connection, used only while the gate is held
  std::string_view store;
  database_gate::DatabaseGate& gate;
  local_session::SessionLock& sessions;
  const local_session::LocalSession& snapshot;
  const cloud_rpc::CloudConnection& cloud;  // the run's first connection
  std::function<void()> between_pages;      // the time slice; its Failure ends the pull
  sync_steps::Progress progress;
};

// `pdv_page_v3` over "sale", "order", "quote", each page checked like the priority heads' (an
// array of heads of the kind asked, at most 200, ids strictly after the cursor) so that a server
// repeating a page cannot keep the run going: "Snapshot de PDV inválido". Reports "snapshot"
// after each page written.
void pull_pdv_snapshot(const PullContext& pull);

// `vexul_document_numbers_page_v1` over "sale", "order" (the point-of-sale numbers step). Reports
// "numbers" after each page stored.
void pull_document_numbers(const PullContext& pull);

// `pdv_audit_page_v3` into `pdv_remote_audit`, an operation already stored keeping its first copy.
// Failures besides the common ones: "Auditoria inválida", "Cursor de auditoria inválido".
void pull_remote_audit(const PullContext& pull);

}  // namespace vexul::document_pulls
