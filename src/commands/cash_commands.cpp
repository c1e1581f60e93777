// The cash commands: the overview, the open cash's state and the sale-ready read, one session's details, and the
// withdrawals, supplies and principal-terminal choice of the commit. The shared closing has its own
// file (cash_closing_commands.cpp).

#include "commands/change_events.h"
#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "desktop_engine/cash_bodies.h"
#include "engine/engine_frame.h"
#include "support/failure.h"

#include <array>

namespace vexul::cash_commands {

using command_registration::CommandContext;
using command_registration::compact;

// `purpose` absent or null reads the cash overview; exactly "sale-ready" asks whether this
// terminal may sell now; anything else is refused before any read.
std::string cash_read(const CommandContext& context) {
  const auto purpose = context.args.optional_text("purpose");
  if (purpose && *purpose != "sale-ready") throw Failure("Finalidade de caixa inválida");
  const auto& store = context.args.text("store");
  if (purpose) {
    return compact(engine_frame::in_store(context.desktop(), store, {.permission = "sales.write"},
                                          [](engine_frame::Frame& frame) { return cash_bodies::sale_ready(frame); }));
  }
  return compact(engine_frame::in_store(context.desktop(), store, {.permission = "cash.manage"},
                                        [](engine_frame::Frame& frame) { return cash_bodies::overview(frame); }));
}

std::string cash_state(const CommandContext& context) {
  return compact(engine_frame::in_store(context.desktop(), context.args.text("store"), {.permission = "cash.manage"},
                                        [](engine_frame::Frame& frame) { return cash_bodies::state(frame); }));
}

std::string cash_details(const CommandContext& context) {
  const auto& session = context.args.text("session");
  return compact(
      engine_frame::in_store(context.desktop(), context.args.text("store"), {.permission = "cash.manage"},
                             [&](engine_frame::Frame& frame) { return cash_bodies::details(frame, session); }));
}

std::string cash_commit(const CommandContext& context) {
  const auto& command = context.args.record<command_records::cash::Command>("command");
  return compact(
      engine_frame::in_store(context.desktop(), context.args.text("store"), {.permission = "cash.manage"},
                             [&](engine_frame::Frame& frame) { return cash_bodies::commit(frame, command); }));
}

}  // namespace vexul::cash_commands

namespace vexul::command_modules {

using namespace command_registration;
namespace events = change_events;
using W = WindowRule;

std::span<const Registration> cash_commands() {
  static constexpr std::array rows = {
      Registration{"cash_commit", W::any, events::outbox_then_cash, {}, &cash_commands::cash_commit},
      Registration{"cash_details", W::any, {}, {}, &cash_commands::cash_details},
      Registration{"cash_read", W::any, {}, {}, &cash_commands::cash_read},
      Registration{"cash_state", W::any, {}, {}, &cash_commands::cash_state},
  };
  return rows;
}

}  // namespace vexul::command_modules
