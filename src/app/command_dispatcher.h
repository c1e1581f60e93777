#pragma once

// The one door from the pages into the native half. Every name of the command table is handled:
// a sync command reads its arguments and runs its command function here, on the main thread; an
// async command becomes one detached task of the async runtime that does the same. Anything else
// is left unhandled, and the framework answers "Command {} not found".

#include "commands/command_function.h"
#include "config/command_table.h"
#include "desktop/desktop.h"

#include <string>
#include <string_view>

namespace vexul::command_dispatcher {

bool command_dispatcher(desktop::CommandCall call);

// The wrapper of one command: managed state, arguments, command function, reply. Answers the call
// exactly once.
void run_wrapper(const command_table::Command& command, const desktop::CommandCall& call);

// The command function bound to a name: a wired body or the pending placeholder.
command_function::CommandFunction function_for(std::string_view name);
// The reply of an async command whose work was lost.
std::string interrupted_text_for(std::string_view name);

// "state not managed for field `state` on command `{}`. You must call `.manage()` before using
// this command"
std::string state_not_managed(std::string_view command);

}  // namespace vexul::command_dispatcher
