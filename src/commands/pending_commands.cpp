// The commands whose bodies are not in this version yet, each with the registration it will keep:
// window rule, events after success, interrupted-job text. They are read by the command table and
// checked like any other command, so a malformed or foreign call gets its usual answer; a
// well-formed one is refused with one Portuguese line. A body that lands moves its line next to
// its command function. Every body of this version has landed, so the list is empty.

#include "commands/command_registration.h"

#include <array>

namespace vexul::command_registration {

namespace {

constexpr std::array<Registration, 0> pending{};

}  // namespace

std::span<const Registration> pending_commands() { return pending; }

}  // namespace vexul::command_registration
