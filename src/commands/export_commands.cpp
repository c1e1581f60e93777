// A file the interface made, saved where the operator chooses through the Save As dialog.

#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "desktop_engine/export_bodies.h"
#include "printing/export_file.h"

#include <nlohmann/json.hpp>

#include <array>

namespace vexul::export_commands {

using command_registration::CommandContext;

// On a pool thread: the permission the name calls for first, so no dialog opens for an operator
// who may not save it; then the checks and the dialog, which the main thread shows while this
// thread waits for the choice.
std::string export_file(const CommandContext& context) {
  const std::string& name = context.args.text("name");
  export_bodies::authorize_export_file(context.desktop(), context.args.text("store"), name);
  auto& app = context.call.app();
  const auto path = export_file::export_file(
      name, context.args.bytes("bytes"), [&app](const save_as::Request& request) { return app.ask_save_as(request); });
  return path ? command_registration::compact(nlohmann::json(*path)) : "null";
}

}  // namespace vexul::export_commands

namespace vexul::command_modules {

using namespace command_registration;
using W = WindowRule;

std::span<const Registration> export_commands() {
  static constexpr std::array rows = {
      Registration{"export_file", W::main, {}, runtime_description, &export_commands::export_file},
  };
  return rows;
}

}  // namespace vexul::command_modules
