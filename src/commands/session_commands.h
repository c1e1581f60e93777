#pragma once

// The command functions of the start-up road: store list, installation, local session, offline
// sign-ins, protected storage, sign-in diagnostics, cloud settings and relay.

#include "commands/command_registration.h"

#include <string>
#include <string_view>

namespace vexul::session_commands {

using command_registration::CommandContext;

std::string stores(const CommandContext& context);                 // [[id, name], ...]
std::string installation(const CommandContext& context);           // "uuid"
std::string local_session(const CommandContext& context);          // LocalSession or null
std::string auth_diagnostic(const CommandContext& context);        // null
std::string cloud_configuration(const CommandContext& context);    // {"key", "url"}
std::string cloud_request(const CommandContext& context);          // cloud response record
std::string close_local_session(const CommandContext& context);    // null
std::string verify_offline_access(const CommandContext& context);  // true or false
std::string cloud_session_storage(const CommandContext& context);  // text or null
std::string open_operator_offline(const CommandContext& context);  // LocalSession
std::string remember_access_read(const CommandContext& context);   // object or null
std::string remember_access_write(const CommandContext& context);  // null

inline constexpr std::string_view diagnostic_denied = "diagnostic_denied";
// Whether auth_diagnostic accepts the pair (whole, case-sensitive texts).
bool diagnostic_accepted(std::string_view stage, std::string_view code);

}  // namespace vexul::session_commands
