// The print commands: the print window's context, this terminal's printer settings, the printer
// list, the automatic receipt of a sale and the direct print of a document or the test page.

#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "desktop_engine/print_bodies.h"
#include "engine/engine_frame.h"
#include "printing/printed_documents.h"
#include "printing/printer_settings.h"

#include <nlohmann/json.hpp>

#include <array>

namespace vexul::printing_commands {

using command_registration::CommandContext;
using command_registration::compact;
using engine_frame::Frame;

std::string print_context(const CommandContext& context) {
  const auto& kind = context.args.text("kind");
  const auto& entity = context.args.text("entity");
  return compact(
      engine_frame::in_store(context.desktop(), context.args.text("store"), {.permission = "sales.read"},
                             [&](Frame& frame) { return print_bodies::print_context(frame, kind, entity); }));
}

// Reading needs the session alone; a save needs `settings.manage`. The first read on a computer
// stores the record it built, so the frame keeps its transaction.
std::string printer_settings(const CommandContext& context) {
  const auto value = context.args.optional_record<command_records::PrinterSettings>("value");
  const auto settings = engine_frame::in_store(context.desktop(), context.args.text("store"), {}, [&](Frame& frame) {
    return print_bodies::printer_settings(frame, value);
  });
  return printer_settings::printer_settings_to_json_text(settings);
}

std::string receipt_printers(const CommandContext& context) {
  return compact(nlohmann::json(print_bodies::receipt_printers(context.desktop(), context.args.text("store"))));
}

std::string receipt_print(const CommandContext& context) {
  return compact(print_bodies::receipt_print(context.desktop(), context.args.text("store"), context.args.text("sale")));
}

std::string document_print(const CommandContext& context) {
  return compact(printed_documents::document_print(context.desktop(), context.args.text("store"),
                                                   context.args.text("kind"), context.args.text("entity"),
                                                   context.args.text("job")));
}

}  // namespace vexul::printing_commands

namespace vexul::command_modules {

using namespace command_registration;
using W = WindowRule;

std::span<const Registration> printing_commands() {
  static constexpr std::array rows = {
      Registration{"document_print",
                   W::any,
                   {},
                   interrupted_text("Impressão interrompida. Confira a fila antes de reimprimir"),
                   &printing_commands::document_print},
      Registration{"print_context", W::any, {}, {}, &printing_commands::print_context},
      Registration{"printer_settings", W::any, {}, {}, &printing_commands::printer_settings},
      Registration{"receipt_print", W::any, {}, runtime_description, &printing_commands::receipt_print},
      Registration{"receipt_printers", W::any, {}, runtime_description, &printing_commands::receipt_printers},
  };
  return rows;
}

}  // namespace vexul::command_modules
