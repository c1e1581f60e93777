// The catalogue commands: the sale screen's product search, the local catalogue window's price and
// stock query, and its catalogue refresh from the cloud.

#include "cloud/cloud_settings.h"
#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "commands/command_results.h"
#include "desktop_engine/catalog_bodies.h"
#include "engine/engine_frame.h"

#include <array>

namespace vexul::catalog_commands {

using command_registration::CommandContext;

namespace {

// Shared by the product search and the lookup, so both stay under the same permission.
constexpr std::string_view sales_read = "sales.read";

}  // namespace

// Passes the `secret` argument as the frame's local code beside the permission, then writes the
// rows as JSON text after the frame's call has returned.
std::string sale_products(const CommandContext& context) {
  const auto& args = context.args;
  // An absent `exact` means false and an absent `offset` means 0, the start of the list; an absent
  // `product` stays absent for the query to see.
  const catalog_bodies::SaleProductsQuery query{args.text("term"), args.optional_boolean("exact").value_or(false),
                                                args.optional_text("product"),
                                                args.optional_count("offset").value_or(0)};
  const auto rows = engine_frame::in_store(
      context.desktop(), args.text("store"), {.local_code = args.text("secret"), .permission = sales_read},
      [&](engine_frame::Frame& frame) { return catalog_bodies::sale_products(frame, query); });
  return command_results::to_json_text(rows);
}

// Enters the store with the same local code and permission as the product search, but takes only a
// term.
std::string lookup(const CommandContext& context) {
  const auto& args = context.args;
  const auto& term = args.text("term");
  const auto result = engine_frame::in_store(
      context.desktop(), args.text("store"), {.local_code = args.text("secret"), .permission = sales_read},
      [&](engine_frame::Frame& frame) { return catalog_bodies::lookup(frame, term); });
  return command_results::to_json_text(result);
}

// Works without a frame of its own: the body gets the desktop, the store, the token and the
// application's cloud settings.
std::string refresh(const CommandContext& context) {
  catalog_bodies::refresh(context.desktop(), context.args.text("store"), context.args.text("token"),
                          cloud_settings::application_cloud_settings());
  // The refresh has no result to report, so the answer is the JSON text for null.
  return "null";
}

}  // namespace vexul::catalog_commands

namespace vexul::command_modules {

using namespace command_registration;

// No row names an event, so a successful refresh is not announced through this table. The array is
// static because the span outlives the call.
std::span<const Registration> catalog_commands() {
  static constexpr std::array rows = {
      Registration{"lookup", WindowRule::any, {}, {}, &catalog_commands::lookup},
      Registration{"refresh", WindowRule::any, {}, {}, &catalog_commands::refresh},
      Registration{"sale_products", WindowRule::any, {}, {}, &catalog_commands::sale_products},
  };
  return rows;
}

}  // namespace vexul::command_modules
