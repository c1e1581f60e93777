// The commands of the scope documents: the store profile, this terminal's A4 format, the support
// tickets and their messages. Both are allowed from the main window and, for the scope "support"
// alone, from every window; a save is followed by the queue's change event, a repeat included.

#include "commands/change_events.h"
#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "desktop_engine/scope_bodies.h"
#include "engine/engine_frame.h"

#include <array>

namespace vexul::scope_commands {

using command_registration::CommandContext;
using command_registration::compact;
using engine_frame::Frame;

std::string patch30_read(const CommandContext& context) {
  const auto& scope = context.args.text("scope");
  return compact(engine_frame::in_store(context.desktop(), context.args.text("store"), {},
                                        [&](Frame& frame) { return scope_bodies::patch30_read(frame, scope); }));
}

std::string patch30_save(const CommandContext& context) {
  const auto& args = context.args;
  return compact(engine_frame::in_store(context.desktop(), args.text("store"), {}, [&](Frame& frame) {
    return scope_bodies::patch30_save(frame, args.text("scope"), args.text("operation"), args.integer("expected"),
                                      args.value("document"));
  }));
}

}  // namespace vexul::scope_commands

namespace vexul::command_modules {

using namespace command_registration;
using W = WindowRule;

std::span<const Registration> scope_commands() {
  static constexpr std::array rows = {
      Registration{"patch30_read", W::main_or_support_scope, {}, {}, &scope_commands::patch30_read},
      Registration{"patch30_save", W::main_or_support_scope, change_events::outbox, {}, &scope_commands::patch30_save},
  };
  return rows;
}

}  // namespace vexul::command_modules
