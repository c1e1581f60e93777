#pragma once

// The bodies of the print commands inside the engine frame: the print window's context, the one
// automatic receipt of a sale, this terminal's printer settings and the printer list. The receipt
// text, the transports and the job records belong to the printing module.

#include "documents/command_records.h"
#include "engine/engine_frame.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::print_bodies {

// `print_context` (frame with `sales.read`): {customer_address, funding, local_printer_settings,
// locations, printer_name, profile, settings}. Refusals: "Documento inválido"; for a sale, those
// of the sale views ("Terminal não autorizado", "Registro local inválido", ...), "Histórico
// inválido", "Venda não encontrada"; and those of the readers.
nlohmann::json print_context(engine_frame::Frame& frame, std::string_view kind, std::string_view entity);

// `receipt_print`: prints a completed sale's receipt at most once. {duplicate: false,
// physical_output_confirmed: false, state: "spooled"} after a print, {duplicate: true, state:
// "spooled"} after an earlier one.
nlohmann::json receipt_print(const desktop_state::DesktopState& state, std::string_view store, std::string_view sale);

// `printer_settings`: saves `value` (needs `settings.manage`) when given, then reads.
command_records::PrinterSettings printer_settings(engine_frame::Frame& frame,
                                                  const std::optional<command_records::PrinterSettings>& value);

// `receipt_printers`: the administrator's printer list, asked for with the gate released.
std::vector<std::string> receipt_printers(const desktop_state::DesktopState& state, std::string_view store);

}  // namespace vexul::print_bodies
