#include "sync/product_admin_pull.h"

#include "catalog/product_admin_sync.h"
#include "storage/catalog_tables.h"
#include "support/failure.h"
#include "support/json_read.h"
#include "support/uuid.h"
#include "sync/sync_steps.h"

#include <optional>
#include <string>

namespace vexul::product_admin_pull {

namespace {

using nlohmann::json;

void check_generation(local_session::SessionLock& sessions, std::uint64_t generation) {
  const auto current = sessions.with_lock(local_session::session_unavailable,
                                          [](local_session::SessionState& state) { return state.generation_counter; });
  if (current != generation) throw Failure("Acesso cancelado");
}

// The records of one page in one transaction: ids strictly increasing after the cursor, each
// applied; any refusal rolls the whole page back. Answers the page's last id.
std::string apply_page(sqlite::Connection& db, std::string_view store, const json& page, std::string cursor) {
  sqlite::Transaction transaction(db);
  for (const auto& record : page) {
    const auto id = record.is_object() ? record.find("id") : record.end();
    if (!record.is_object() || id == record.end() || !id->is_string()) throw Failure("Cursor inválido");
    const std::string& next = id->get_ref<const std::string&>();
    if (!sync_steps::strictly_after(next, cursor)) throw Failure("Cursor de produtos inválido");
    product_admin::apply_remote_product_admin_row(db, store, record);
    cursor = next;
  }
  transaction.commit();
  return cursor;
}

}  // namespace

void pull_product_admin_pages(const std::filesystem::path& database, database_gate::DatabaseGate& gate,
                              local_session::SessionLock& sessions, std::string_view store,
                              const cloud_rpc::CloudConnection& cloud, std::uint64_t generation,
                              const std::function<void()>& between_pages) {
  std::string cursor(uuid::nil);
  // Opened under the gate at the first page and kept for the whole pull: opening the store checks
  // its schema, which costs more than applying a page.
  std::optional<sqlite::Connection> db;
  const auto store_db = [&]() -> sqlite::Connection& {
    if (!db) db = sync_steps::open_page_store(database);
    return *db;
  };
  for (;;) {
    if (between_pages) between_pages();
    check_generation(sessions, generation);
    const std::string terminal =
        sync_steps::under_gate(gate, [&] { return catalog::read_installation_id(store_db()); });
    const json page = cloud_rpc::call_cloud_rpc_json(
        cloud, "product_admin_page_v1",
        {{"_store", std::string(store)}, {"_terminal", terminal}, {"_after", cursor}, {"_limit", page_size}});
    if (!page.is_array()) throw Failure("Cadastro remoto inválido");
    if (page.empty()) return;
    // A record nested past the readers' budget could not be written back out safely.
    if (json_read::nesting_reaches_budget(page)) throw Failure("Cadastro remoto inválido");
    cursor = sync_steps::under_gate(gate, [&] {
      check_generation(sessions, generation);
      return apply_page(store_db(), store, page, cursor);
    });
    if (page.size() < static_cast<std::size_t>(page_size)) return;
  }
}

}  // namespace vexul::product_admin_pull
