#pragma once

// The pull of the interface preferences: the directory pages (`ux_directory_page_v1`, by key),
// the store's preferences (`preferences` of `ux_snapshot_v4`) and the customer pages
// (`ux_customers_page_v4`, by id), every row handed to the preference module, which keeps local
// changes the cloud has not settled. Nothing of the cursors is stored: every run reads all again.

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "customers/ux_preferences.h"
#include "storage/database_gate.h"
#include "support/sqlite.h"

#include <string_view>

namespace vexul::time_slice {
class SyncTimeSlice;
}

namespace vexul::preference_pull {

inline constexpr int page_size = 200;

// The whole step: the time slice and the session check before each page, each page (and the
// preferences array) applied under one hold of the gate. The first refusal ends the step with its
// text; what was applied before it stays. `settles_profile_operation` is the store-profile
// history the pulled profile waits on.
void sync_ux_directory(time_slice::SyncTimeSlice& slice, local_session::SessionLock& sessions,
                       const local_session::LocalSession& snapshot, const cloud_rpc::CloudConnection& cloud,
                       std::string_view store, database_gate::DatabaseGate& gate, sqlite::Connection& db,
                       const ux_preferences::ProfileHistory& settles_profile_operation);

}  // namespace vexul::preference_pull
