// The shared closing command: opening, reading, starting, cancelling and finalizing the shared cash
// session through the central service, signed with this computer's device key.

#include "commands/change_events.h"
#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "desktop_engine/cash_closing_bodies.h"

#include <array>

namespace vexul::cash_closing_commands {

using command_registration::CommandContext;
using command_registration::compact;

// Runs on the blocking pool: it may wait for the central transport and then for the exchange.
std::string cash_closing(const CommandContext& context) {
  return compact(cash_closing_bodies::cash_closing(context.desktop(), context.args.text("store"),
                                                   context.args.text("token"), context.args.value("command"),
                                                   cash_closing_bodies::application_reach()));
}

}  // namespace vexul::cash_closing_commands

namespace vexul::command_modules {

using namespace command_registration;
namespace events = change_events;
using W = WindowRule;

std::span<const Registration> cash_closing_commands() {
  static constexpr std::array rows = {
      Registration{"cash_closing", W::any, events::cash,
                   interrupted_text("Conferência interrompida; consulte o estado"),
                   &cash_closing_commands::cash_closing},
  };
  return rows;
}

}  // namespace vexul::command_modules
