#pragma once

// The one door from the pages into the native half. Every name of the command table is handled,
// each by its registration: a sync command without the store runs here, on the main thread; a sync
// command that takes the store runs on the worker of the runtime's one order (in_order), so the
// store commands run one after another as the pages sent them while the windows' loop goes on; an
// async command becomes one detached task of the async runtime that does the same, started (when
// it takes the store) after the store commands sent before it. For all, in this order: the managed
// state, the arguments (read once by their kinds), the origin check, the window rule, the command
// function, the registration's events, the answer. Anything else is left unhandled, and the
// framework answers "Command {} not found".

#include "commands/command_registration.h"
#include "config/command_table.h"
#include "desktop/desktop.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vexul::command_dispatcher {

bool command_dispatcher(desktop::CommandCall call);

// One command from its state to its answer; answers the call exactly once. `job` numbers an async
// command's task for the runtime's description of a lost job.
// The call's arguments are taken out of it and read.
void run_command(const command_table::Command& command, const command_registration::Registration& registration,
                 desktop::CommandCall& call, std::uint64_t job);

// "state not managed for field `state` on command `{}`. You must call `.manage()` before using
// this command"
std::string state_not_managed(std::string_view command);

}  // namespace vexul::command_dispatcher
