#include "app/command_dispatcher.h"

#include "app/startup_log.h"
#include "commands/command_args.h"
#include "commands/command_origin.h"
#include "engine/desktop_state.h"
#include "support/failure.h"
#include "updates/desktop_updater.h"

#include <atomic>
#include <memory>
#include <stdexcept>

namespace vexul::command_dispatcher {

using command_registration::CommandContext;
using command_registration::Registration;
using command_table::Command;
using command_table::ManagedState;

namespace {

// The state the command function gets: DesktopState for the commands that take it (alone or after
// UpdateDownload); the update download state only has to be registered.
const desktop_state::DesktopState* managed_state(const Command& command, const desktop::CommandCall& call,
                                                 std::shared_ptr<desktop_state::DesktopState>& hold) {
  switch (command.state) {
    case ManagedState::none: return nullptr;
    case ManagedState::update_download:
    case ManagedState::update_download_and_desktop_state:
      if (!call.app().try_state<desktop_updater::UpdateDownload>()) throw Failure(state_not_managed(command.name));
      if (command.state == ManagedState::update_download) return nullptr;
      [[fallthrough]];
    case ManagedState::desktop_state:
      hold = call.app().try_state<desktop_state::DesktopState>();
      if (!hold) throw Failure(state_not_managed(command.name));
      return hold.get();
  }
  throw std::logic_error("unknown managed state");
}

// Each event on its own; a failure to send one is dropped and changes nothing of the answer.
bool emit_events(const Registration& registration, const desktop::CommandCall& call,
                 const command_args::Arguments& args, bool refused) {
  bool emitted = false;
  for (const auto& event : registration.events) {
    if (refused && !event.after_refusal) continue;
    try {
      call.app().emit(event.name, event.payload ? event.payload(args) : nlohmann::json(nullptr));
      emitted = true;
    } catch (const std::exception& error) {
      startup_log::append_startup_log("command " + call.command() + ": event " + std::string(event.name) +
                                      " not sent: " + error.what());
    }
  }
  return emitted;
}

// Answers after the events: events go out through the main queue, so an answer given at once on
// the main thread would overtake them.
void answer(const desktop::CommandCall& call, bool emitted, bool ok, std::string text) {
  auto& runtime = call.app().runtime();
  if (emitted && runtime.on_main_thread()) {
    runtime.run_on_main([call, ok, text = std::move(text)]() mutable {
      if (ok) call.resolve(std::move(text));
      else call.reject(std::move(text));
    });
  } else if (ok) {
    call.resolve(std::move(text));
  } else {
    call.reject(std::move(text));
  }
}

// The checks every command makes before its function: nothing of the command has run when one
// refuses, so no event follows.
void check_caller(const Registration& registration, const CommandContext& context) {
  command_origin::verify_caller_origin(context.call);
  if (auto refusal =
          command_registration::window_refusal(registration.window, context.call.window_label(), context.args)) {
    throw Failure(*refusal);
  }
  if (registration.function == nullptr) throw Failure(command_registration::pending_text(registration.name));
}

}  // namespace

std::string state_not_managed(std::string_view command) {
  return "state not managed for field `state` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

void run_command(const Command& command, const Registration& registration, desktop::CommandCall& call,
                 std::uint64_t job) {
  std::optional<command_args::Arguments> args;
  try {
    // Every window of this system holds exactly one web view, so the calling window is always
    // usable; the state and the arguments are read before anything else happens.
    std::shared_ptr<desktop_state::DesktopState> hold;
    const auto* state = managed_state(command, call, hold);
    args = command_args::read_arguments(command, call.take_args());
    if (registration.arguments_check) registration.arguments_check(*args);
    const CommandContext context{call, *args, state};
    check_caller(registration, context);
    std::string reply;
    try {
      reply = registration.function(context);
    } catch (const Failure& failure) {
      answer(call, emit_events(registration, call, *args, /*refused=*/true), false, failure.what());
      return;
    }
    answer(call, emit_events(registration, call, *args, /*refused=*/false), true, std::move(reply));
  } catch (const Failure& failure) {
    call.reject(failure.what());
  } catch (...) {
    const std::string fault = current_exception_text();
    startup_log::append_startup_log("command " + std::string(command.name) + ": fault: " + fault);
    call.reject(command.execution == command_table::Execution::async
                    ? command_registration::interrupted_answer(registration.interrupted, job, &fault)
                    : std::string(desktop::interrupted_text));
  }
}

namespace {
// The commands that go through the engine frame, and so the database gate.
bool takes_store(const Command& command) {
  return command.state == ManagedState::desktop_state ||
         command.state == ManagedState::update_download_and_desktop_state;
}
}  // namespace

bool command_dispatcher(desktop::CommandCall call) {
  const Command* command = command_table::find(call.command());
  if (command == nullptr) return false;
  const Registration* registration = command_registration::find(command->name);
  if (registration == nullptr) throw std::logic_error("command " + call.command() + " has no registration");
  using Side = desktop::AsyncRuntime::Side;
  auto& runtime = call.app().runtime();
  if (command->execution == command_table::Execution::sync) {
    if (!takes_store(*command)) {
      run_command(*command, *registration, call, 0);
      return true;
    }
    // A store command may read the whole history: it runs off the window's loop, after the store
    // commands sent before it.
    runtime.in_order(Side::worker, [command, registration, call = std::move(call)]() mutable {
      run_command(*command, *registration, call, 0);
    });
    return true;
  }
  // Detached: nobody waits for the task; its answer arrives when its work ends. A runtime that no
  // longer takes work drops the task, and the dropped call answers "Operação interrompida".
  static std::atomic<std::uint64_t> next_job{1};
  const std::uint64_t job = next_job.fetch_add(1);
  auto task = [command, registration, job, call = std::move(call)]() mutable {
    run_command(*command, *registration, call, job);
  };
  // One that takes the store starts once the store commands sent before it have ended, as when
  // those held the loop; the later ones do not wait for it.
  if (takes_store(*command)) {
    runtime.in_order(Side::any, [&runtime, task = std::move(task)]() mutable { runtime.spawn(std::move(task)); });
  } else {
    runtime.spawn(std::move(task));
  }
  return true;
}

}  // namespace vexul::command_dispatcher
