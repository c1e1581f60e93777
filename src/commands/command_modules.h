#pragma once

// The command modules and their registrations. A new module adds its line here once; its commands
// are then found by name.

#include "commands/command_registration.h"

#include <array>
#include <span>

namespace vexul::command_modules {

std::span<const command_registration::Registration> session_commands();
std::span<const command_registration::Registration> cash_commands();
std::span<const command_registration::Registration> update_commands();
std::span<const command_registration::Registration> catalog_commands();
std::span<const command_registration::Registration> pdv_commands();
std::span<const command_registration::Registration> operational_commands();
std::span<const command_registration::Registration> sync_commands();
std::span<const command_registration::Registration> sale_commands();
std::span<const command_registration::Registration> window_commands();

inline std::array<std::span<const command_registration::Registration>, 9> modules() {
  return {session_commands(),     cash_commands(), update_commands(), catalog_commands(), pdv_commands(),
          operational_commands(), sync_commands(), sale_commands(),   window_commands()};
}

}  // namespace vexul::command_modules
