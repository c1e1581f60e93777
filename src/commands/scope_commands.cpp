// The commands of the scope documents: the store profile, this terminal's A4 format, the support
// tickets and their messages. Both are allowed from the main window and, for the scope "support"
// alone, from every window; a save is followed by the queue's change event, a repeat included.

#include "cloud/postal_code.h"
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

// On a pool thread: the operator's session of the store is tested (the gate released before the
// request), then the service is asked for the eight digits alone; the address typed in the form
// never reaches it.
std::string postal_code_lookup(const CommandContext& context) {
  engine_frame::in_store(context.desktop(), context.args.text("store"), {.transaction = false}, [](Frame&) {});
  const auto found = postal_code::look_up(postal_code::application_postal_settings(), context.args.text("code"));
  return compact(
      nlohmann::json{{"address", found.address}, {"province", found.province}, {"city", found.city}, {"uf", found.uf}});
}

}  // namespace vexul::scope_commands

namespace vexul::command_modules {

using namespace command_registration;
using W = WindowRule;

std::span<const Registration> scope_commands() {
  static constexpr std::array rows = {
      Registration{"patch30_read", W::main_or_support_scope, {}, {}, &scope_commands::patch30_read},
      Registration{"patch30_save", W::main_or_support_scope, change_events::outbox, {}, &scope_commands::patch30_save},
      Registration{"postal_code_lookup", W::main, {}, {}, &scope_commands::postal_code_lookup},
  };
  return rows;
}

}  // namespace vexul::command_modules
