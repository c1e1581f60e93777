// The product administration commands: the read of one product for its edit window or screen, the
// offline save of one edit or creation, and the encoding of a product image the page prepared.
// Origin, window rule and events are the registrations'.

#include "catalog/product_image.h"
#include "commands/change_events.h"
#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "desktop_engine/product_admin_bodies.h"

#include <array>

namespace vexul::product_admin_commands {

using command_registration::CommandContext;
using command_registration::compact;

std::string product_admin_read(const CommandContext& context) {
  const auto& args = context.args;
  return compact(product_admin_bodies::product_admin_read(context.desktop(), args.text("store"), args.text("product")));
}

std::string product_admin_save(const CommandContext& context) {
  const auto& args = context.args;
  product_admin_bodies::product_admin_save(
      context.desktop(), {args.text("store"), args.text("product"), args.text("operation"), args.integer("expected"),
                          args.integer("available"), args.integer("target"), args.value("document")});
  return "null";
}

// No database: the picture goes from the page's PNG to the WebP a product document holds.
std::string product_image_encode(const CommandContext& context) {
  return compact(nlohmann::json(product_image::encode_product_image(context.args.text("png"))));
}

}  // namespace vexul::product_admin_commands

namespace vexul::command_modules {

using namespace command_registration;

std::span<const Registration> product_admin_commands() {
  namespace events = change_events;
  using W = WindowRule;
  namespace f = product_admin_commands;
  static constexpr std::array rows = {
      Registration{"product_admin_read", W::any, {}, {}, &f::product_admin_read},
      Registration{"product_admin_save", W::any, events::product_then_outbox, {}, &f::product_admin_save},
      Registration{"product_image_encode", W::any, {}, {}, &f::product_image_encode},
  };
  return rows;
}

}  // namespace vexul::command_modules
