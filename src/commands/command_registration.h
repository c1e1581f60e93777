#pragma once

// One registration per command, beside its command function: its name, its window rule, the
// change events it emits after success, the text it answers when its job is lost, and the
// function itself. The dispatcher reads the registration and does, for every command alike:
//
//   arguments (read once, typed) -> [the command's own arguments check] -> origin check
//   -> window rule -> function -> events -> answer
//
// A command whose body is not built yet has the same registration without a function, in the
// list of commands still to come (pending_commands.cpp); it passes the same checks and then answers
// "Função ainda não disponível nesta versão: {command}". Every name of the command table has
// exactly one registration, built or still to come.

#include "commands/command_args.h"
#include "desktop/desktop.h"
#include "engine/desktop_state.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexul::command_registration {

// Who may call, once the origin check has passed.
enum class WindowRule {
  any,
  main,                   // label "main": "Ação permitida somente na janela principal"
  main_or_support_scope,  // label "main" or argument `scope` exactly "support": "Escopo restrito à janela principal"
  remembered_access,      // label "main": "Janela não autorizada"
  print_window,           // label beginning "print-": "Janela de impressão inválida"
  update_main,            // label "main": "Atualização disponível somente na janela principal."
};

// The rule's refusal text for this caller, or none when it passes.
std::optional<std::string> window_refusal(WindowRule rule, std::string_view label, const command_args::Arguments& args);

// The call as the command function sees it: the calling window and application, the arguments
// already read by their kinds, and DesktopState for the commands that take it.
struct CommandContext {
  const desktop::CommandCall& call;
  // The command's own: it may take a value out of them (Arguments::take_value).
  command_args::Arguments& args;
  const desktop_state::DesktopState* state;  // null for commands that take no managed state

  const desktop_state::DesktopState& desktop() const;
};

// A command function answers compact JSON text or throws Failure with its one message.
using CommandFunction = std::string (*)(const CommandContext& context);

// A change event of a command. Emitted after a success value in the order listed; with
// `after_refusal` also after the function answered a message (never after a lost job).
struct Event {
  std::string_view name;
  nlohmann::json (*payload)(const command_args::Arguments& args) = nullptr;  // none: null
  bool after_refusal = false;
};

// What an asynchronous command answers when its job ended without a result.
struct Interrupted {
  enum class Kind {
    general,  // "Operação interrompida"
    text,     // the command's own text
    runtime,  // the runtime's description of the failed job, inside `text` at "{}" when given
  };
  Kind kind = Kind::general;
  std::string_view text = {};
};
inline constexpr Interrupted interrupted_general{};
constexpr Interrupted interrupted_text(std::string_view text) { return {Interrupted::Kind::text, text}; }
inline constexpr Interrupted runtime_description{Interrupted::Kind::runtime};
constexpr Interrupted runtime_description_in(std::string_view format) { return {Interrupted::Kind::runtime, format}; }

// A check of the arguments alone that a command makes before the origin check; Failure refuses.
using ArgumentsCheck = void (*)(const command_args::Arguments& args);

struct Registration {
  std::string_view name;
  WindowRule window = WindowRule::any;
  std::span<const Event> events = {};
  Interrupted interrupted = interrupted_general;
  CommandFunction function = nullptr;  // null: still to come
  ArgumentsCheck arguments_check = nullptr;
};

// The answer of a job lost by a fault (with its message, when it had one) or dropped before it
// ran, for the job numbered `job`.
std::string interrupted_answer(const Interrupted& interrupted, std::uint64_t job, const std::string* fault_message);

// The registrations of the commands built so far, and of those still to come.
std::span<const Registration> built_commands();
std::span<const Registration> pending_commands();

// The registration of a command of the table; null for any other name.
const Registration* find(std::string_view name);

// "Função ainda não disponível nesta versão: {command}"
std::string pending_text(std::string_view command);

// Compact JSON with keys in byte order; invalid UTF-8 in stored texts is replaced, never thrown.
std::string compact(const nlohmann::json& value);
std::string compact(const nlohmann::ordered_json& value);

}  // namespace vexul::command_registration
