// The finance commands: the finance book's snapshot and its one write, and the card-fee reading
// and settlements. All run only from the main window.

#include "commands/change_events.h"
#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "desktop_engine/finance_bodies.h"
#include "engine/engine_frame.h"

#include <array>
#include <vector>

namespace vexul::finance_commands {

using command_registration::CommandContext;
using command_registration::compact;
using finance_bodies::finance_access;

// Each command reads its arguments from the CommandContext, runs one finance_bodies function
// inside engine_frame::in_store, and returns the reply as text. The frame is opened for the
// "store" argument with the one shared finance_access, so reads and writes pass the same access.
// The write commands take their typed record out of the arguments before entering the frame. The
// table at the end binds the command names to these functions, with their window rule and change
// events.
std::string finance_read(const CommandContext& context) {
  // The body's result is returned as it stands, without the compact call the other commands here
  // make, so finance_bodies::finance_read must go on yielding the finished reply text.
  return engine_frame::in_store(context.desktop(), context.args.text("store"), finance_access,
                                [](engine_frame::Frame& frame) { return finance_bodies::finance_read(frame); });
}

std::string finance_commit(const CommandContext& context) {
  const auto& command = context.args.record<command_records::finance::Command>("command");
  // The lambda holds command by reference. That is sound because in_store returns the body's
  // result, so the body has finished before command goes out of scope.
  return compact(engine_frame::in_store(
      context.desktop(), context.args.text("store"), finance_access,
      [&](engine_frame::Frame& frame) { return finance_bodies::finance_commit(frame, command); }));
}

std::string card_fees_read(const CommandContext& context) {
  return compact(
      engine_frame::in_store(context.desktop(), context.args.text("store"), finance_access,
                             [](engine_frame::Frame& frame) { return finance_bodies::card_fees_read(frame); }));
}

std::string card_fees_commit(const CommandContext& context) {
  const auto& command = context.args.record<command_records::card_fee::Command>("command");
  return compact(engine_frame::in_store(
      context.desktop(), context.args.text("store"), finance_access,
      [&](engine_frame::Frame& frame) { return finance_bodies::card_fees_commit(frame, command); }));
}

std::string card_fees_commit_batch(const CommandContext& context) {
  const auto& commands = context.args.record<std::vector<command_records::card_fee::Command>>("commands");
  // The whole list goes to the body in one call inside one frame, not in one frame per command. An
  // empty list is not filtered here and still reaches the body.
  return compact(engine_frame::in_store(
      context.desktop(), context.args.text("store"), finance_access,
      [&](engine_frame::Frame& frame) { return finance_bodies::card_fees_commit_batch(frame, commands); }));
}

}  // namespace vexul::finance_commands

namespace vexul::command_modules {

using namespace command_registration;
namespace events = change_events;
using W = WindowRule;

std::span<const Registration> finance_commands() {
  // The array is static because the function returns a span over it; a local array would leave the
  // caller with a dangling view.
  static constexpr std::array rows = {
      Registration{
          "card_fees_commit", W::main, events::card_fees_cash_finance, {}, &finance_commands::card_fees_commit},
      Registration{"card_fees_commit_batch",
                   W::main,
                   events::card_fees_cash_finance,
                   {},
                   &finance_commands::card_fees_commit_batch},
      Registration{"card_fees_read", W::main, {}, {}, &finance_commands::card_fees_read},
      Registration{"finance_commit", W::main, events::finance, {}, &finance_commands::finance_commit},
      Registration{"finance_read", W::main, {}, {}, &finance_commands::finance_read},
  };
  return rows;
}

}  // namespace vexul::command_modules
