// The sale reads of the sales lists, the sale search and the editors: every sale view of the
// establishment, and whether this terminal recorded a local sale under an operation id.

#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "desktop_engine/sale_bodies.h"
#include "engine/engine_frame.h"

#include <nlohmann/json.hpp>

#include <array>

namespace vexul::sale_commands {

using command_registration::CommandContext;
using command_registration::compact;
using engine_frame::Frame;

std::string sale_history(const CommandContext& context) {
  return engine_frame::in_store(context.desktop(), context.args.text("store"), {.permission = "sales.read"},
                                [](Frame& frame) { return sale_bodies::history_text(frame); });
}

std::string sale_operation(const CommandContext& context) {
  const auto& operation = context.args.text("operation");
  const auto found = engine_frame::in_store(context.desktop(), context.args.text("store"), {.permission = "sales.read"},
                                            [&](Frame& frame) { return sale_bodies::operation(frame, operation); });
  return found ? compact(nlohmann::json(*found)) : std::string("null");
}

}  // namespace vexul::sale_commands

namespace vexul::command_modules {

using namespace command_registration;

std::span<const Registration> sale_commands() {
  static constexpr std::array rows = {
      Registration{"sale_history", WindowRule::any, {}, {}, &sale_commands::sale_history},
      Registration{"sale_operation", WindowRule::any, {}, {}, &sale_commands::sale_operation},
  };
  return rows;
}

}  // namespace vexul::command_modules
