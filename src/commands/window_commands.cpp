// The commands that open the secondary windows: the PDV windows, the print window, the product
// edit window and the purchase-list preview. Each hands its work to its window job.

#include "commands/command_modules.h"
#include "commands/command_origin.h"
#include "commands/command_registration.h"
#include "commands/desktop_catalog.h"
#include "support/failure.h"

#include <array>

namespace vexul::window_commands {

using command_registration::CommandContext;

std::string pdv_open(const CommandContext& context) {
  desktop_catalog::open_pdv_window(context, context.args.text("mode"), context.args.optional_text("entity"));
  return "null";
}

std::string print_kind(const command_args::Arguments& args) { return args.optional_text("kind").value_or("sale"); }

// Made before the origin check: a foreign page with a bad kind hears about the kind.
void check_print_kind(const command_args::Arguments& args) {
  const auto kind = print_kind(args);
  if (kind != "sale" && kind != "order" && kind != "quote") throw Failure("Documento inválido");
}

std::string print_open(const CommandContext& context) {
  const auto& sale = context.args.text("sale");
  if (!command_origin::is_uuid_text(sale)) throw Failure("Venda inválida");
  desktop_catalog::open_print_window(context, print_kind(context.args), sale);
  return "null";
}

std::string product_admin_open(const CommandContext& context) {
  desktop_catalog::open_product_edit_window(context, context.args.text("product"));
  return "null";
}

std::string purchase_preview_open(const CommandContext& context) {
  desktop_catalog::open_purchase_preview_window(context, context.args.text("store"), context.args.value("rows"),
                                                context.args.text("supplier"));
  return "null";
}

}  // namespace vexul::window_commands

namespace vexul::command_modules {

using namespace command_registration;
using W = WindowRule;

std::span<const Registration> window_commands() {
  static constexpr std::array rows = {
      Registration{"pdv_open",
                   W::any,
                   {},
                   runtime_description_in("Falha ao abrir janela do PDV: {}"),
                   &window_commands::pdv_open},
      Registration{"print_open",
                   W::any,
                   {},
                   runtime_description,
                   &window_commands::print_open,
                   &window_commands::check_print_kind},
      Registration{"product_admin_open", W::any, {}, runtime_description, &window_commands::product_admin_open},
      Registration{"purchase_preview_open", W::main, {}, runtime_description, &window_commands::purchase_preview_open},
  };
  return rows;
}

}  // namespace vexul::command_modules
