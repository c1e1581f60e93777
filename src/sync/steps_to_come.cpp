#include "sync/steps_to_come.h"

namespace vexul::steps_to_come {

void refresh_store_markup_history(sqlite::Connection&, DatabaseGate&, SessionLock&, const LocalSession&,
                                  std::string_view, const CloudConnection&, const Progress&, const nlohmann::json&) {}

void push_product_admin_operations(sqlite::Connection&, const LocalSession&, SessionLock&, DatabaseGate&,
                                   std::string_view, const CloudConnection&) {}

void pull_product_admin_pages(const std::filesystem::path&, DatabaseGate&, SessionLock&, std::string_view,
                              const CloudConnection&, std::uint64_t, const std::function<void()>&) {}

}  // namespace vexul::steps_to_come
