// The cash commands. Their bodies come with the cash module; what the command layer itself checks
// is here already.

#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "support/failure.h"

#include <array>

namespace vexul::cash_commands {

using command_registration::CommandContext;

// `purpose` absent or null reads the cash overview; exactly "sale-ready" asks whether this
// terminal may sell now; anything else is refused before any read.
std::string cash_read(const CommandContext& context) {
  const auto purpose = context.args.optional_text("purpose");
  if (purpose && *purpose != "sale-ready") throw Failure("Finalidade de caixa inválida");
  throw Failure(command_registration::pending_text("cash_read"));
}

}  // namespace vexul::cash_commands

namespace vexul::command_modules {

using namespace command_registration;

std::span<const Registration> cash_commands() {
  static constexpr std::array rows = {
      Registration{"cash_read", WindowRule::any, {}, {}, &cash_commands::cash_read},
  };
  return rows;
}

}  // namespace vexul::command_modules
