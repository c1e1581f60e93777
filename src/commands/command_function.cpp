/*
 * Supplies command functions with guarded access to the managed state, compact JSON text and event
 * sending that cannot fail the command.
 */
#include "commands/command_function.h"

#include "support/failure.h"

#include <stdexcept>

namespace vexul::command_function {

const desktop_state::DesktopState& CommandContext::desktop() const {
  if (state == nullptr) throw std::logic_error("command " + call.command() + " takes no managed state");
  return *state;
}

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void emit_event(const CommandContext& context, std::string_view event, const nlohmann::json& payload) {
  // Set before the attempt, so the flag reads true even if the emit throws; the context arrives
  // const, hence the mutable field.
  context.emitted = true;
  try {
    context.call.app().emit(event, payload);
  } catch (...) {
    // An event that cannot be sent changes nothing of the answer.
  }
}

}  // namespace vexul::command_function
