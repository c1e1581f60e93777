#include "sync/steps_to_come.h"

namespace vexul::steps_to_come {

void recover_pricing_in_transaction(sqlite::Connection&, std::string_view, std::string_view, std::string_view,
                                    const nlohmann::json&) {}

void apply_ux_snapshot(sqlite::Connection&, std::string_view, std::string_view, std::int64_t, const nlohmann::json&) {}

void refresh_store_markup_history(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&,
                                  std::string_view, const CloudConnection&, const Progress&, const nlohmann::json&) {}

void push_store_preference_operations(DatabaseGate&, SessionLock&, const LocalSession&, sqlite::Connection&,
                                      std::string_view, bool, const CloudConnection&, const Progress&) {}

void push_product_admin_operations(sqlite::Connection&, const LocalSession&, SessionLock&, DatabaseGate&,
                                   std::string_view, const CloudConnection&) {}

void pull_product_admin_pages(const std::filesystem::path&, DatabaseGate&, SessionLock&, std::string_view,
                              const CloudConnection&, std::uint64_t, const std::function<void()>&) {}

void sync_ux_directory(time_slice::SyncTimeSlice&, SessionLock&, const LocalSession&, const CloudConnection&,
                       std::string_view, DatabaseGate&, sqlite::Connection&) {}

std::vector<std::string> select_pricing_recovery_operations(sqlite::Connection&, std::string_view,
                                                            std::optional<std::string_view>, std::string_view) {
  return {};
}

}  // namespace vexul::steps_to_come
