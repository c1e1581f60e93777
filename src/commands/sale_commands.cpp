// The sale reads of the sales lists, the sale search and the editors: every sale view of the
// establishment, and whether this terminal recorded a local sale under an operation id; and the
// narrow reads of the screens that show only a part of those views (the day's summary, the sales
// waiting to be sent, one sale, the open session's list, the
// sale search's period).

#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "desktop_engine/sale_bodies.h"
#include "desktop_engine/sale_screen_bodies.h"
#include "engine/engine_frame.h"

#include <nlohmann/json.hpp>

#include <array>

namespace vexul::sale_commands {

using command_registration::CommandContext;
using command_registration::compact;
using engine_frame::Frame;

// Every command here is a read that opens a store frame under sales.read, runs one function of
// sale_bodies or sale_screen_bodies in it, and shapes the result as JSON text after the frame has
// returned. Full history comes back as text the body has already written, while the narrower reads
// build or compact their JSON here. Lookups that may find nothing answer with the literal null, so
// a missing sale is not an error. Nothing is changed, and the table at the end declares no events.
std::string sale_history(const CommandContext& context) {
  return engine_frame::in_store(context.desktop(), context.args.text("store"), {.permission = "sales.read"},
                                [](Frame& frame) { return sale_bodies::history_text(frame); });
}

std::string sale_operation(const CommandContext& context) {
  const auto& operation = context.args.text("operation");
  const auto found = engine_frame::in_store(context.desktop(), context.args.text("store"), {.permission = "sales.read"},
                                            [&](Frame& frame) { return sale_bodies::operation(frame, operation); });
  // The result is optional: an operation id with no match yields null, and a match is wrapped in a
  // JSON value first because compact is not given the bare result.
  return found ? compact(nlohmann::json(*found)) : std::string("null");
}

std::string sale_day_summary(const CommandContext& context) {
  const auto& day = context.args.text("day");
  const auto summary =
      engine_frame::in_store(context.desktop(), context.args.text("store"), {.permission = "sales.read"},
                             [&](Frame& frame) { return sale_screen_bodies::day_summary(frame, day); });
  // The total stays in cents and is not converted to a decimal amount. A summary with sales 3 and
  // total_cents 4590 gives an object with "sales" 3 and "total_cents" 4590, so the page does any
  // formatting.
  return compact(nlohmann::json{{"sales", summary.sales}, {"total_cents", summary.total_cents}});
}

std::string sale_waiting_count(const CommandContext& context) {
  return compact(
      nlohmann::json(engine_frame::in_store(context.desktop(), context.args.text("store"), {.permission = "sales.read"},
                                            [](Frame& frame) { return sale_screen_bodies::waiting_count(frame); })));
}

// The session is optional and is passed on even when absent, so the body decides which list a call
// without one receives.
std::string sale_session_list(const CommandContext& context) {
  const auto& session = context.args.optional_text("session");
  // Deliberately not const, unlike the results in the neighbouring commands: the sales are moved
  // out of it below, and a const list would silently turn that move into a copy.
  auto list = engine_frame::in_store(context.desktop(), context.args.text("store"), {.permission = "sales.read"},
                                     [&](Frame& frame) { return sale_screen_bodies::session_list(frame, session); });
  // The list has already left the frame, so moving its sales spares a copy of what may be a long
  // array. Review is a separate member and is not affected by the move; list.sales must not be
  // read after this line.
  return compact(nlohmann::json{{"review", list.review}, {"sales", std::move(list.sales)}});
}

std::string sale_period_views(const CommandContext& context) {
  // Each end of the period is optional by itself, so a call may give both, one or neither. Neither
  // the format nor the order of the two is checked here.
  const auto from = context.args.optional_text("from");
  const auto to = context.args.optional_text("to");
  return compact(
      engine_frame::in_store(context.desktop(), context.args.text("store"), {.permission = "sales.read"},
                             [&](Frame& frame) { return sale_screen_bodies::period_views(frame, from, to); }));
}

std::string sale_view(const CommandContext& context) {
  const auto& sale = context.args.text("sale");
  const auto view = engine_frame::in_store(context.desktop(), context.args.text("store"), {.permission = "sales.read"},
                                           [&](Frame& frame) { return sale_screen_bodies::sale_view(frame, sale); });
  // The view is compacted directly, without the json wrapper used for the operation lookup,
  // because the body already returns a JSON value. An unknown sale answers null.
  return view ? compact(*view) : std::string("null");
}

}  // namespace vexul::sale_commands

namespace vexul::command_modules {

using namespace command_registration;

std::span<const Registration> sale_commands() {
  // All rows allow any window, so the sales.read permission of each frame, and not the window, is
  // what limits these reads. A row added here must name a function with the same signature, taking
  // a const CommandContext reference and returning a string.
  static constexpr std::array rows = {
      Registration{"sale_history", WindowRule::any, {}, {}, &sale_commands::sale_history},
      Registration{"sale_operation", WindowRule::any, {}, {}, &sale_commands::sale_operation},
      Registration{"sale_day_summary", WindowRule::any, {}, {}, &sale_commands::sale_day_summary},
      Registration{"sale_waiting_count", WindowRule::any, {}, {}, &sale_commands::sale_waiting_count},
      Registration{"sale_view", WindowRule::any, {}, {}, &sale_commands::sale_view},
      Registration{"sale_session_list", WindowRule::any, {}, {}, &sale_commands::sale_session_list},
      Registration{"sale_period_views", WindowRule::any, {}, {}, &sale_commands::sale_period_views},
  };
  return rows;
}

}  // namespace vexul::command_modules
