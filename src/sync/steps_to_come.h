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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::time_slice {
class SyncTimeSlice;
}

namespace vexul::steps_to_come {

using cloud_rpc::CloudConnection;
using database_gate::DatabaseGate;
using local_session::LocalSession;
using local_session::SessionLock;
using sync_steps::Progress;

// Push phase, in its order.

// Inside the store snapshot: the store's pricing defaults recovered from the whole answer, and one
// pulled preference or customer applied.
void recover_pricing_in_transaction(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                                    std::string_view terminal_id, const nlohmann::json& snapshot_answer);
void apply_ux_snapshot(sqlite::Connection& db, std::string_view store, std::string_view key, std::int64_t revision,
                       const nlohmann::json& document);
// The cloud's store markup history.
void refresh_store_markup_history(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions,
                                  const LocalSession& snapshot, std::string_view store, const CloudConnection& cloud,
                                  const Progress& progress, const nlohmann::json& snapshot_answer);
// The store preference queue.
void push_store_preference_operations(DatabaseGate& gate, SessionLock& sessions, const LocalSession& snapshot,
                                      sqlite::Connection& db, std::string_view store, bool store_defaults,
                                      const CloudConnection& cloud, const Progress& progress);
// The product administration queue.
void push_product_admin_operations(sqlite::Connection& db, const LocalSession& snapshot, SessionLock& sessions,
                                   DatabaseGate& gate, std::string_view store, const CloudConnection& cloud);

// Pulls of the run.

// The product administration pages, the time slice called between them.
void pull_product_admin_pages(const std::filesystem::path& database, DatabaseGate& gate, SessionLock& sessions,
                              std::string_view store, const CloudConnection& cloud, std::uint64_t generation,
                              const std::function<void()>& between_pages);
// The preferences, the directory and the customers.
void sync_ux_directory(time_slice::SyncTimeSlice& slice, SessionLock& sessions, const LocalSession& snapshot,
                       const CloudConnection& cloud, std::string_view store, DatabaseGate& gate,
                       sqlite::Connection& db);

// Counts of the closing summary.

// The pricing operations of the store the pricing recovery lists under `selector` ("blocked").
std::vector<std::string> select_pricing_recovery_operations(sqlite::Connection& db, std::string_view store,
                                                            std::optional<std::string_view> key,
                                                            std::string_view selector);

}  // namespace vexul::steps_to_come
