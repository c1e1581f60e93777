#pragma once

// The shape every command function has towards the dispatcher: the call (calling window, page
// URL, application), its arguments already read by the command table, and the managed state when
// the command takes it. A function answers compact JSON text or throws Failure with its one
// message; it emits its own change events, after success and before it returns.

#include "commands/command_args.h"
#include "commands/desktop_state.h"
#include "desktop/desktop.h"

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>

namespace vexul::command_function {

struct CommandContext {
  const desktop::CommandCall& call;
  const command_args::Arguments& args;
  // The registered state for commands that take it; null for the others.
  const desktop_state::DesktopState* state;
  // Set by emit_event: the answer must then reach the page after the events.
  mutable bool emitted = false;

  const desktop_state::DesktopState& desktop() const;
};

using CommandFunction = std::string (*)(const CommandContext& context);

struct Binding {
  std::string_view name;
  CommandFunction function;
  // The reply of an asynchronous command whose work was lost; empty: "Operação interrompida".
  std::string_view interrupted_text = {};
};

// Compact JSON with keys in byte order; invalid UTF-8 in stored texts is replaced, never thrown.
std::string compact(const nlohmann::json& value);
std::string compact(const nlohmann::ordered_json& value);

// Emits an event to every window; a failure to emit is dropped and never changes the answer.
void emit_event(const CommandContext& context, std::string_view event, const nlohmann::json& payload = nullptr);

// The command functions built so far.
std::span<const Binding> wired_commands();

// The commands whose bodies come later: each answers pending_text(name) after its arguments were
// read. Kept in one list so that each later body replaces one line.
std::span<const std::string_view> pending_commands();
std::string pending_text(std::string_view command);
std::string pending_command(const CommandContext& context);

}  // namespace vexul::command_function
