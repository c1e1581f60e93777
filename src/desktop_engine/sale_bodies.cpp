/*
 * Hands both commands over to the reads behind them: the history to the sale read model, as values
 * or as text, the single operation to one row query.
 */
#include "desktop_engine/sale_bodies.h"

#include "desktop_engine/sale_read_model.h"
#include "support/json_writer.h"
#include "support/single_row.h"

namespace vexul::sale_bodies {

namespace {

// With no identity row the subselect is NULL, which equals no terminal, so nothing is found.
inline constexpr sqlite::RowQuery<2, sqlite::Text> query_local_sale_of_this_terminal{
    "SELECT id FROM local_sales WHERE establishment_id=?1 AND id=?2 AND terminal_id=(SELECT installation_id FROM "
    "installation_identity WHERE singleton=1)"};

}  // namespace

nlohmann::json history(engine_frame::Frame& frame) {
  return sale_read_model::list_sale_views(frame.db(), frame.store());
}

std::string history_text(engine_frame::Frame& frame) {
  const sale_read_model::SaleViewsText views(frame.db(), frame.store());
  std::string text;
  text.reserve(views.size_hint());
  json_writer::Writer out(text);
  // Answering false for each id leaves every view its own `sync_status`, never "excluded".
  views.write(out, [](const std::string&) { return false; });
  return text;
}

std::optional<std::string> operation(engine_frame::Frame& frame, std::string_view operation) {
  return sqlite::read_optional_row(frame.db(), query_local_sale_of_this_terminal, frame.store(), operation);
}

}  // namespace vexul::sale_bodies
