#include "desktop_engine/cash_bodies.h"

#include "cash/cash_command.h"
#include "cash/cash_overview.h"
#include "support/failure.h"

namespace vexul::cash_bodies {

using nlohmann::json;

json overview(engine_frame::Frame& frame) { return cash::cash_overview(frame.db(), frame.store()); }

json state(engine_frame::Frame& frame) { return cash::cash_state(frame.db(), frame.store()); }

json sale_ready(engine_frame::Frame& frame) {
  const json view = cash::require_open_cash_session(frame.db(), frame.store());
  const auto id = view.find("id");
  return json{{"id", id != view.end() ? *id : json(nullptr)}};
}

json details(engine_frame::Frame& frame, std::string_view session) {
  return cash::list_session_movements(frame.db(), frame.store(), session);
}

json commit(engine_frame::Frame& frame, const command_records::cash::Command& command) {
  if (command.action == "open" || command.action == "close") throw Failure(std::string(central_only));
  if (command.action == "configure") frame.require_permission("settings.manage");
  const std::int64_t now = frame.now();
  return cash::commit_cash_command(frame.db(), frame.session(), command, now);
}

}  // namespace vexul::cash_bodies
