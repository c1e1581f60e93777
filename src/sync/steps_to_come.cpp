/*
 * Gives each step a body that ignores its arguments and returns at once, so a caller goes on as
 * after a step that found nothing to do.
 */
#include "sync/steps_to_come.h"

namespace vexul::steps_to_come {

StoreSnapshot apply_store_snapshot(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&,
                                   std::string_view, const CloudConnection&, const Progress&) {
  // The answer is JSON null and `store_defaults` false, so a test for an announced contract has no
  // text to match.
  return {};
}

void push_store_profile_operations(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&,
                                   std::string_view, const CloudConnection&, const Progress&, const nlohmann::json&) {}

void probe_refused_operations(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&, std::string_view,
                              const CloudConnection&) {}

void sync_support_tickets(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&,
                          const CloudConnection&) {}

// Zero whatever the store, without a query on the connection.
std::uint64_t count_unresolved_profile_operations(sqlite::Connection&, std::string_view) { return 0; }

}  // namespace vexul::steps_to_come
