#include "desktop_engine/report_bodies.h"

#include "desktop_engine/sale_read_model.h"
#include "engine/engine_frame.h"
#include "printing/reports.h"
#include "support/json_writer.h"

#include <optional>
#include <string>
#include <unordered_set>

namespace vexul::report_bodies {

using nlohmann::json;

namespace {

// The local sales an administrator excluded from sending.
std::unordered_set<std::string> excluded_sales(sqlite::Connection& db, std::string_view store) {
  auto rows = db.prepare("SELECT operation_id FROM local_sale_sync_control WHERE establishment_id=?1 AND excluded=1");
  rows.bind(1, store);
  std::unordered_set<std::string> ids;
  while (rows.step()) ids.insert(rows.column_text(0));
  return ids;
}

// The sales are read first, for their refusals come first; the rest of the report after them, so
// that the whole answer's room is known before the sales are written straight into it.
std::string report_snapshot(engine_frame::Frame& frame) {
  auto& db = frame.db();
  const std::string& store = frame.store();
  const sale_read_model::SaleViewsText sales(db, store);
  const auto excluded = excluded_sales(db, store);
  auto data = reports::collect_report_data(db, store);
  return reports::report_object(
      std::move(data), frame.session().store_name, sales.size_hint(),
      [&](json_writer::Writer& out) { sales.write(out, [&](const std::string& id) { return excluded.contains(id); }); },
      store);
}

}  // namespace

std::string reports_read(const desktop_state::DesktopState& state, std::string_view store) {
  return engine_frame::in_store(state, store, {.transaction = false}, [](engine_frame::Frame& frame) {
    frame.require_permission("reports.read");
    if (!frame.session().admin) throw Failure("Relatórios gerenciais disponíveis somente ao administrador");
    // The connection's own page cache, not one that holds the whole shop: the pages a second pass
    // reads again come from the system's file cache at no measurable cost, while a cache of all
    // the pages read (over 100 MiB at 50,000 sales) came on top of the answer itself.
    // One snapshot for every value, and never a write: the transaction is always rolled back.
    sqlite::Transaction read(frame.db(), sqlite::Transaction::Mode::Deferred);
    std::optional<std::string> report;
    std::optional<std::string> refusal;
    try {
      report = report_snapshot(frame);
    } catch (const Failure& refused) {
      refusal = refused.what();
    } catch (const sqlite::Error& error) {
      refusal = sqlite::database_error_text(error);
    }
    read.rollback();
    if (refusal) throw Failure(*refusal);
    return std::move(*report);
  });
}

}  // namespace vexul::report_bodies
