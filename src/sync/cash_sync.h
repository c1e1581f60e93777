#pragma once

// The cash step of a sync run: the cash journal pushed in passes, the order-advance journal read,
// the cloud's cash configuration, sessions and movements merged page by page, then the shared
// closings this terminal follows with the central service. The gate is held only around each local
// read or write, never while a request is in flight.

#include "access/local_session.h"
#include "cash/cash_closing_runtime.h"
#include "cloud/central_settings.h"
#include "cloud/cloud_rpc.h"
#include "finance/card_bank_conference.h"
#include "storage/database_gate.h"
#include "support/sqlite.h"

#include <string>
#include <string_view>

namespace vexul::cash_sync {

using cloud_rpc::CloudConnection;
using database_gate::DatabaseGate;
using local_session::LocalSession;
using local_session::SessionLock;

inline constexpr std::string_view closing_unavailable_line =
    "cash closing conference unavailable; local operations preserved";
inline constexpr std::string_view advances_unavailable_line =
    "order advances: remote journal unavailable; local receipts preserved";

// What the shared closing reaches besides the local data.
struct ClosingReach {
  central_settings::CentralSettings central;
  card_bank_conference::CardBankClosing card_bank_closing;
};
ClosingReach application_closing_reach();

// The shared closings of the snapshot's store: each followed session read from the central
// service, its answer recorded, its bank conference applied and the acknowledgement it owes sent.
// Sessions are visited by id; a session whose exchange fails is passed over and its message is the
// step's answer after the others went through, but a changed session or a poisoned gate stops it.
void sync_shared_cash_closings(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions,
                               const LocalSession& snapshot, std::string_view token, const ClosingReach& reach);

// The order-advance journal from the first page, each page applied whole under the gate; the
// cursor is the last row's event operation and must move forward.
void pull_order_advance_pages(SessionLock& sessions, const LocalSession& snapshot, const CloudConnection& cloud,
                              DatabaseGate& gate, sqlite::Connection& db);

// The whole cash step; success without any request when the operator lacks `cash.manage`.
void sync_cash_and_order_advances(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions,
                                  const LocalSession& snapshot, const CloudConnection& cloud,
                                  const ClosingReach& reach);
void sync_cash_and_order_advances(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions,
                                  const LocalSession& snapshot, const CloudConnection& cloud);

}  // namespace vexul::cash_sync
