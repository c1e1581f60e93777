#include "desktop_engine/report_bodies.h"

#include "desktop_engine/sale_read_model.h"
#include "engine/engine_frame.h"
#include "printing/reports.h"
#include "storage/scoped_pragma.h"
#include "support/json_writer.h"

#include <cstdint>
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

// The sale views as one JSON array, each written as soon as it is made; an excluded local sale's
// `sync_status` is "excluded".
json_writer::Pieces sales_text(sqlite::Connection& db, std::string_view store) {
  json_writer::Pieces text;
  json_writer::Writer out(text.current());
  out.begin_array();
  // Read once the listing has answered its refusals.
  std::optional<std::unordered_set<std::string>> excluded;
  sale_read_model::write_sale_views(
      db, store, out,
      [&](const std::string& id) {
        if (!excluded) excluded = excluded_sales(db, store);
        return excluded->contains(id);
      },
      [&] { text.cut(); });
  if (!excluded) excluded_sales(db, store);
  out.end_array();
  return text;
}

std::string report_snapshot(engine_frame::Frame& frame) {
  auto& db = frame.db();
  const std::string& store = frame.store();
  auto sales = sales_text(db, store);
  return reports::report_object(reports::collect_report_data(db, store), frame.session().store_name, std::move(sales),
                                store);
}

}  // namespace

std::string reports_read(const desktop_state::DesktopState& state, std::string_view store) {
  return engine_frame::in_store(state, store, {.transaction = false}, [](engine_frame::Frame& frame) {
    frame.require_permission("reports.read");
    if (!frame.session().admin) throw Failure("Relatórios gerenciais disponíveis somente ao administrador");
    // The read looks a catalogue product up for every sale line and passes over the sales' rows
    // more than once: with a page cache that holds them each page comes from the file once, not
    // once per line. The connection's own size comes back afterwards, which frees the pages above it.
    const scoped_pragma::ScopedPragma larger_cache(frame.db(), "cache_size", "-32768");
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
