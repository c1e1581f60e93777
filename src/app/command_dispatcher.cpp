#include "app/command_dispatcher.h"

#include "app/startup_log.h"
#include "commands/command_args.h"
#include "commands/desktop_state.h"
#include "support/failure.h"
#include "updates/update_entry.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace vexul::command_dispatcher {

using command_table::Command;
using command_table::ManagedState;

namespace {

const command_function::Binding* binding_for(std::string_view name) {
  const auto wired = command_function::wired_commands();
  auto it = std::find_if(wired.begin(), wired.end(), [&](const auto& b) { return b.name == name; });
  return it == wired.end() ? nullptr : &*it;
}

// The state the wrapper hands on: DesktopState for the commands that take it (alone or after
// UpdateDownload); the update download state only has to be registered.
const desktop_state::DesktopState* managed_state(const Command& command, const desktop::CommandCall& call,
                                                 std::shared_ptr<desktop_state::DesktopState>& hold) {
  switch (command.state) {
    case ManagedState::none: return nullptr;
    case ManagedState::update_download:
    case ManagedState::update_download_and_desktop_state:
      if (!call.app().try_state<update_entry::UpdateDownload>()) throw Failure(state_not_managed(command.name));
      if (command.state == ManagedState::update_download) return nullptr;
      [[fallthrough]];
    case ManagedState::desktop_state:
      hold = call.app().try_state<desktop_state::DesktopState>();
      if (!hold) throw Failure(state_not_managed(command.name));
      return hold.get();
  }
  throw std::logic_error("unknown managed state");
}

}  // namespace

std::string state_not_managed(std::string_view command) {
  return "state not managed for field `state` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

command_function::CommandFunction function_for(std::string_view name) {
  if (const auto* binding = binding_for(name)) return binding->function;
  return &command_function::pending_command;
}

std::string interrupted_text_for(std::string_view name) {
  const auto* binding = binding_for(name);
  if (binding && !binding->interrupted_text.empty()) return std::string(binding->interrupted_text);
  if (name == "enroll_operator_offline") return "Preparação offline interrompida; dados preservados";
  if (name == "cash_closing") return "Conferência interrompida; consulte o estado";
  return std::string(desktop::interrupted_text);
}

void run_wrapper(const Command& command, const desktop::CommandCall& call) {
  try {
    // Every window of this system holds exactly one web view, so the calling window is always
    // usable; the state and the arguments are read before anything else happens.
    std::shared_ptr<desktop_state::DesktopState> hold;
    const auto* state = managed_state(command, call, hold);
    const auto args = command_args::read_arguments(command, call.args());
    const command_function::CommandContext context{call, args, state};
    auto reply = function_for(command.name)(context);
    auto& runtime = call.app().runtime();
    if (context.emitted && runtime.on_main_thread()) {
      // Events go out through the main queue; an answer given here at once would overtake them.
      runtime.run_on_main([call, reply = std::move(reply)]() mutable { call.resolve(std::move(reply)); });
    } else {
      call.resolve(std::move(reply));
    }
  } catch (const Failure& failure) {
    call.reject(failure.what());
  } catch (...) {
    startup_log::append_startup_log("command " + std::string(command.name) + ": fault: " + current_exception_text());
    call.reject(command.execution == command_table::Execution::async ? interrupted_text_for(command.name)
                                                                     : std::string(desktop::interrupted_text));
  }
}

bool command_dispatcher(desktop::CommandCall call) {
  const Command* command = command_table::find(call.command());
  if (command == nullptr) return false;
  if (command->execution == command_table::Execution::sync) {
    run_wrapper(*command, call);
    return true;
  }
  // Detached: nobody waits for the task; its answer arrives when its work ends. A runtime that no
  // longer takes work drops the task, and the dropped call answers "Operação interrompida".
  call.app().runtime().spawn([command, call = std::move(call)] { run_wrapper(*command, call); });
  return true;
}

}  // namespace vexul::command_dispatcher
