#include "sync/steps_to_come.h"

namespace vexul::steps_to_come {

StoreSnapshot apply_store_snapshot(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&,
                                   std::string_view, const CloudConnection&, const Progress&) {
  return {};
}

void refresh_store_markup_history(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&,
                                  std::string_view, const CloudConnection&, const Progress&, const nlohmann::json&) {}

void push_store_profile_operations(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&,
                                   std::string_view, const CloudConnection&, const Progress&, const nlohmann::json&) {}

void probe_refused_operations(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&, std::string_view,
                              const CloudConnection&) {}

void push_product_admin_operations(sqlite::Connection&, const LocalSession&, SessionLock&, DatabaseGate&,
                                   std::string_view, const CloudConnection&) {}

void pull_product_admin_pages(const std::filesystem::path&, DatabaseGate&, SessionLock&, std::string_view,
                              const CloudConnection&, std::uint64_t, const std::function<void()>&) {}

void sync_support_tickets(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&,
                          const CloudConnection&) {}

std::uint64_t count_unresolved_profile_operations(sqlite::Connection&, std::string_view) { return 0; }

}  // namespace vexul::steps_to_come
