#pragma once

// The steps of the sync run whose modules are not in this version yet, each in its place in the
// run's order with the name and arguments it will keep. Each answers success (or a count of 0)
// and touches nothing, local or remote; the module that brings the step replaces its body here
// and the run calls it unchanged.

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "storage/database_gate.h"
#include "support/sqlite.h"
#include "sync/sync_steps.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace vexul::steps_to_come {

using cloud_rpc::CloudConnection;
using database_gate::DatabaseGate;
using local_session::LocalSession;
using local_session::SessionLock;
using sync_steps::Progress;

// Push phase, in its order.

// The cloud's store markup history.
void refresh_store_markup_history(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions,
                                  const LocalSession& snapshot, std::string_view store, const CloudConnection& cloud,
                                  const Progress& progress, const nlohmann::json& snapshot_answer);
// The product administration queue.
void push_product_admin_operations(sqlite::Connection& db, const LocalSession& snapshot, SessionLock& sessions,
                                   DatabaseGate& gate, std::string_view store, const CloudConnection& cloud);

// Pulls of the run.

// The product administration pages, the time slice called between them.
void pull_product_admin_pages(const std::filesystem::path& database, DatabaseGate& gate, SessionLock& sessions,
                              std::string_view store, const CloudConnection& cloud, std::uint64_t generation,
                              const std::function<void()>& between_pages);

}  // namespace vexul::steps_to_come
