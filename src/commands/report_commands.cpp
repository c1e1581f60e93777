// The reports screen's reads: the snapshot of this terminal's data it computes every report from,
// whole or for a period.

#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "desktop_engine/report_bodies.h"

#include <array>

namespace vexul::report_commands {

std::string reports_read(const command_registration::CommandContext& context) {
  return report_bodies::reports_read(context.desktop(), context.args.text("store"));
}

std::string reports_period_read(const command_registration::CommandContext& context) {
  return report_bodies::reports_period_read(context.desktop(), context.args.text("store"),
                                            context.args.optional_text("from"), context.args.optional_text("to"));
}

}  // namespace vexul::report_commands

namespace vexul::command_modules {

using namespace command_registration;

std::span<const Registration> report_commands() {
  static constexpr std::array rows = {
      Registration{"reports_read", WindowRule::main, {}, {}, &report_commands::reports_read},
      Registration{"reports_period_read", WindowRule::main, {}, {}, &report_commands::reports_period_read},
  };
  return rows;
}

}  // namespace vexul::command_modules
