// The commands of the interface preferences and of the customer directory: the settings record in
// its three forms, the save of one preference, one comment with its sync state, the directory
// search, one customer's history and the review of a refused change. Origin, window rule, events
// and interrupted texts are the registrations'.

#include "commands/change_events.h"
#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "desktop_engine/customer_bodies.h"
#include "desktop_engine/preference_bodies.h"

#include <array>

namespace vexul::customer_commands {

using command_registration::CommandContext;
using command_registration::compact;

// An absent `compact` or `markupHistory` reads as false, while `markup` is passed on as an
// optional, so the body can tell a missing number from a zero.
std::string ux_read(const CommandContext& context) {
  const auto& args = context.args;
  return compact(
      preference_bodies::ux_read(context.desktop(), args.text("store"),
                                 {.compact = args.optional_boolean("compact").value_or(false),
                                  .markup = args.optional_integer("markup"),
                                  .markup_history = args.optional_boolean("markupHistory").value_or(false)}));
}

// The five values are matched by position. Store, key and operation are read by the same call, so
// exchanging two of them would still compile. A refusal leaves as an exception; reaching the end
// answers the JSON text null.
std::string ux_save(const CommandContext& context) {
  const auto& args = context.args;
  preference_bodies::ux_save(context.desktop(), {args.text("store"), args.text("key"), args.text("operation"),
                                                 args.integer("expected"), args.value("document")});
  return "null";
}

std::string operation_note_read(const CommandContext& context) {
  return compact(
      preference_bodies::operation_note_read(context.desktop(), context.args.text("store"), context.args.text("key")));
}

// The result goes out without `compact`, unlike the other reads here, so what the body returns
// must already be the finished answer text.
std::string ux_customers(const CommandContext& context) {
  return customer_bodies::ux_customers(context.desktop(), context.args.text("store"), context.args.text("term"));
}

std::string customer_history(const CommandContext& context) {
  return compact(
      customer_bodies::customer_history(context.desktop(), context.args.text("store"), context.args.text("customer")));
}

std::string ux_conflict_preview(const CommandContext& context) {
  return compact(
      customer_bodies::ux_conflict_preview(context.desktop(), context.args.text("store"), context.args.text("key")));
}

// The `request` document is handed to the body as it came, with no look at its members here. As
// with ux_save, the answer is null and a failure can only show as an exception.
std::string ux_resolve_conflict(const CommandContext& context) {
  const auto& args = context.args;
  customer_bodies::ux_resolve_conflict(context.desktop(), args.text("store"), args.text("key"), args.value("request"));
  return "null";
}

}  // namespace vexul::customer_commands

namespace vexul::command_modules {

using namespace command_registration;

// The two commands that answer null, ux_resolve_conflict and ux_save, are the rows that name
// change events; the five reads leave that place empty. A new command that changes data needs its
// events named in its row. The rows stand in alphabetical order of their names.
std::span<const Registration> customer_commands() {
  namespace events = change_events;
  using W = WindowRule;
  namespace f = customer_commands;
  // Static storage matters: the function returns a span over this array, which would dangle if the
  // array were an ordinary local.
  static constexpr std::array rows = {
      Registration{"customer_history", W::any, {}, {}, &f::customer_history},
      Registration{"operation_note_read", W::any, {}, runtime_description, &f::operation_note_read},
      Registration{"ux_conflict_preview", W::any, {}, runtime_description, &f::ux_conflict_preview},
      Registration{"ux_customers", W::any, {}, {}, &f::ux_customers},
      Registration{"ux_read", W::any, {}, runtime_description, &f::ux_read},
      Registration{"ux_resolve_conflict", W::any, events::outbox, runtime_description, &f::ux_resolve_conflict},
      Registration{"ux_save", W::any, events::outbox_then_product, runtime_description, &f::ux_save},
  };
  return rows;
}

}  // namespace vexul::command_modules
