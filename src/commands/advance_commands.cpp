// The order advance commands: an order's advances read, one action recorded, a refused receipt
// regularised, and an advance receipt printed.

#include "commands/change_events.h"
#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "desktop_engine/advance_bodies.h"
#include "engine/engine_frame.h"

#include <array>

namespace vexul::advance_commands {

using command_registration::CommandContext;
using command_registration::compact;
using engine_frame::Frame;

// The body runs inside the store's frame under orders.manage, and compact makes the answer text.
// `order` refers into the context's arguments, which outlive the call.
std::string order_advances_read(const CommandContext& context) {
  const auto& order = context.args.text("order");
  return compact(engine_frame::in_store(context.desktop(), context.args.text("store"), {.permission = "orders.manage"},
                                        [&](Frame& frame) { return advance_bodies::read(frame, order); }));
}

// The frame leaves both permission tests to the body, which names the first one missing.
std::string order_advances_commit(const CommandContext& context) {
  // The type asked for must be the one the argument was read as, which is the record's own reader
  // in command_args.cpp.
  const auto& command = context.args.record<command_records::order_advance::Command>("command");
  return compact(engine_frame::in_store(context.desktop(), context.args.text("store"), {},
                                        [&](Frame& frame) { return advance_bodies::commit(frame, command); }));
}

// Needs cash.manage, where reading the advances needs orders.manage. The confirmation and the
// reason are handed on as they came; the body receives `confirmed` even when it is false.
std::string order_advances_resolve(const CommandContext& context) {
  const auto& args = context.args;
  return compact(
      engine_frame::in_store(context.desktop(), args.text("store"), {.permission = "cash.manage"}, [&](Frame& frame) {
        return advance_bodies::resolve(frame, args.text("operation"), args.text("source"), args.boolean("confirmed"),
                                       args.text("reason"));
      }));
}

// Opens no frame here, unlike its neighbours: the print body takes the desktop and the store name
// itself.
std::string order_advance_print(const CommandContext& context) {
  const auto& args = context.args;
  return compact(
      advance_bodies::print(context.desktop(), args.text("store"), args.text("operation"), args.boolean("manual")));
}

}  // namespace vexul::advance_commands

namespace vexul::command_modules {

using namespace command_registration;
namespace events = change_events;
using W = WindowRule;

// Ties each command name to its function, window rule, events and interruption text. A commit
// announces cash before outbox, a resolve announces the outbox alone, and reading and printing
// announce nothing. Only printing has its own interruption text, which sends the operator to a
// manual reprint.
std::span<const Registration> advance_commands() {
  // Static storage is required: the returned span points into this array after the function has
  // ended.
  static constexpr std::array rows = {
      Registration{"order_advance_print",
                   W::any,
                   {},
                   interrupted_text("Impressão interrompida; utilize reimpressão manual"),
                   &advance_commands::order_advance_print},
      Registration{
          "order_advances_commit", W::any, events::cash_then_outbox, {}, &advance_commands::order_advances_commit},
      Registration{"order_advances_read", W::any, {}, {}, &advance_commands::order_advances_read},
      Registration{"order_advances_resolve", W::any, events::outbox, {}, &advance_commands::order_advances_resolve},
  };
  return rows;
}

}  // namespace vexul::command_modules
