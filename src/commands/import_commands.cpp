// The catalogue import commands of the main window and the purchase-list preview's read, each
// running its body from desktop_engine/import_bodies.h.

#include "commands/change_events.h"
#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "desktop_engine/import_bodies.h"

#include <array>

namespace vexul::import_commands {

using command_registration::CommandContext;
using command_registration::compact;

// These commands are thin adapters: each takes the store and its other arguments from the context,
// calls one import_bodies function with the desktop, and compacts the result into the reply text.
// No store frame is opened at this level; the bodies receive the desktop itself. Beginning an
// import and sending a chunk carry the same "job" argument, which ties the chunks to the plan
// given at the start.
std::string catalog_import_begin(const CommandContext& context) {
  auto& args = context.args;
  // C++ leaves the evaluation order of these call arguments unspecified, so the code relies on
  // take_value("plan") not disturbing the separate "store" and "job" arguments.
  return compact(
      import_bodies::begin(context.desktop(), args.text("store"), args.text("job"), args.take_value("plan")));
}

std::string catalog_import_chunk(const CommandContext& context) {
  const auto& args = context.args;
  return compact(import_bodies::chunk(context.desktop(), args.text("store"), args.text("job"), args.count("offset")));
}

std::string catalog_import_jobs(const CommandContext& context) {
  return compact(import_bodies::jobs(context.desktop(), context.args.text("store")));
}

std::string catalog_import_mapping(const CommandContext& context) {
  const auto& args = context.args;
  // Name and document are both optional and are passed on untouched, so the body alone decides
  // what each combination means, including neither one being given.
  return compact(import_bodies::mappings(context.desktop(), args.text("store"), args.optional_text("name"),
                                         args.optional_value("document")));
}

std::string purchase_preview_read(const CommandContext& context) {
  const auto& args = context.args;
  // The last parameter is fixed to nullopt: this command takes no argument for it, so a page
  // cannot supply one.
  return compact(import_bodies::purchase_preview(context.desktop(), args.text("store"), args.text("id"), std::nullopt));
}

}  // namespace vexul::import_commands

namespace vexul::command_modules {

using namespace command_registration;
namespace events = change_events;
using W = WindowRule;

std::span<const Registration> import_commands() {
  // Only the chunk command announces the outbox events; beginning an import announces none. The
  // preview read is the one row under the print_window rule, the others being held to the main
  // window.
  static constexpr std::array rows = {
      Registration{"catalog_import_begin", W::main, {}, runtime_description, &import_commands::catalog_import_begin},
      Registration{"catalog_import_chunk", W::main, events::outbox, runtime_description,
                   &import_commands::catalog_import_chunk},
      Registration{"catalog_import_jobs", W::main, {}, {}, &import_commands::catalog_import_jobs},
      Registration{"catalog_import_mapping", W::main, {}, {}, &import_commands::catalog_import_mapping},
      Registration{"purchase_preview_read", W::print_window, {}, {}, &import_commands::purchase_preview_read},
  };
  return rows;
}

}  // namespace vexul::command_modules
