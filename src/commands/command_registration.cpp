/*
 * Joins the registrations of all command modules into one list, finds a command's row by name, and
 * supplies the shared answers around a call: window refusals, lost jobs and commands still to
 * come. The list is built on first use and then stays unchanged.
 */
#include "commands/command_registration.h"

#include "commands/command_modules.h"
#include "commands/command_origin.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace vexul::command_registration {

namespace {

const std::vector<Registration>& built() {
  // Initialised once, even with concurrent first callers. The vector is never altered afterwards,
  // so pointers from find and the span from built_commands stay valid. Rows are copied, but their
  // names and event spans still point into the modules' own data.
  static const std::vector<Registration> all = [] {
    std::vector<Registration> rows;
    for (auto module : command_modules::modules()) rows.insert(rows.end(), module.begin(), module.end());
    return rows;
  }();
  return all;
}

const Registration* find_in(std::span<const Registration> rows, std::string_view name) {
  // With duplicate names the first row wins, which for built commands means the order of
  // modules().
  auto it = std::find_if(rows.begin(), rows.end(), [&](const Registration& row) { return row.name == name; });
  return it == rows.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> window_refusal(WindowRule rule, std::string_view label,
                                          const command_args::Arguments& args) {
  switch (rule) {
    case WindowRule::any: return std::nullopt;
    case WindowRule::main:
      if (label == "main") return std::nullopt;
      return std::string(command_origin::main_window_only);
    case WindowRule::main_or_support_scope:
      // The scope is read only when the label is not "main". Arguments::text throws
      // std::logic_error if the command has no text under that key, so this rule fits only
      // commands that require `scope`.
      if (label == "main" || args.text("scope") == "support") return std::nullopt;
      return std::string("Escopo restrito à janela principal");
    case WindowRule::remembered_access:
      if (label == "main") return std::nullopt;
      return std::string("Janela não autorizada");
    case WindowRule::print_window:
      if (label.starts_with("print-")) return std::nullopt;
      return std::string("Janela de impressão inválida");
    case WindowRule::update_main:
      if (label == "main") return std::nullopt;
      return std::string("Atualização disponível somente na janela principal.");
  }
  throw std::logic_error("unknown window rule");
}

const desktop_state::DesktopState& CommandContext::desktop() const {
  if (state == nullptr) throw std::logic_error("command " + call.command() + " takes no managed state");
  return *state;
}

std::string interrupted_answer(const Interrupted& interrupted, std::uint64_t job, const std::string* fault_message) {
  switch (interrupted.kind) {
    case Interrupted::Kind::general: return std::string(desktop::interrupted_text);
    case Interrupted::Kind::text: return std::string(interrupted.text);
    case Interrupted::Kind::runtime: break;
  }
  // The async runtime's own words for a job that did not finish: its number, and the fault's
  // message when it carried one.
  std::string description = "task " + std::to_string(job);
  // For job 7, a null message gives "task 7 was cancelled", an empty one "task 7 panicked", and
  // "x" gives task 7 panicked with message "x".
  if (fault_message == nullptr) description += " was cancelled";
  else if (fault_message->empty()) description += " panicked";
  else description += " panicked with message \"" + *fault_message + "\"";
  std::string format(interrupted.text);
  // Only the first "{}" is filled; a text without one is dropped and the description answers
  // alone.
  const auto slot = format.find("{}");
  if (slot == std::string::npos) return description;
  return format.replace(slot, 2, description);
}

std::span<const Registration> built_commands() { return built(); }

const Registration* find(std::string_view name) {
  // Built rows are searched first, so a built command hides a pending row of the same name.
  if (const auto* row = find_in(built(), name)) return row;
  return find_in(pending_commands(), name);
}

std::string pending_text(std::string_view command) {
  return "Função ainda não disponível nesta versão: " + std::string(command);
}

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vexul::command_registration
