#pragma once

// The command functions built in this version. Each first checks the caller's origin, then its
// window rule, then hands the work to its body and emits the body's events after success.

#include "commands/command_function.h"

namespace vexul::wired_commands {

using command_function::CommandContext;

// Any window.
std::string stores(const CommandContext& context);                 // [[id, name], ...]
std::string installation(const CommandContext& context);           // "uuid"
std::string local_session(const CommandContext& context);          // LocalSession or null
std::string auth_diagnostic(const CommandContext& context);        // null
std::string cloud_configuration(const CommandContext& context);    // {"key", "url"}
std::string cloud_request(const CommandContext& context);          // cloud response record
std::string close_local_session(const CommandContext& context);    // null
std::string verify_offline_access(const CommandContext& context);  // true or false
std::string cloud_session_storage(const CommandContext& context);  // text or null

// Main window only.
std::string open_operator_offline(const CommandContext& context);  // LocalSession
std::string remember_access_read(const CommandContext& context);   // object or null
std::string remember_access_write(const CommandContext& context);  // null

inline constexpr std::string_view local_session_changed = "vexul-local-session-changed";

inline constexpr std::string_view diagnostic_denied = "diagnostic_denied";
// Whether auth_diagnostic accepts the pair (whole, case-sensitive texts).
bool diagnostic_accepted(std::string_view stage, std::string_view code);

}  // namespace vexul::wired_commands
