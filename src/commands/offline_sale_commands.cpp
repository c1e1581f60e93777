// The offline sales of the local catalog window: recording one with its cash receipt, the sync
// state of this terminal's local sales, pushing chosen ones to the cloud at once, and their
// exclusion from sending by an administrator confirmed online.

#include "cloud/cloud_settings.h"
#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "commands/command_results.h"
#include "desktop_engine/offline_sale_bodies.h"
#include "engine/engine_frame.h"
#include "support/json_read.h"

#include <array>

namespace vexul::offline_sale_commands {

using command_registration::CommandContext;
using offline_sale_bodies::OfflineSale;
using pdv_command::SaleLineInput;
using pdv_command::SalePaymentInput;

// These commands work on sales made without the cloud. Recording a sale and reading the sync state
// open a store frame here, with the local code from the "secret" argument and a sales permission.
// Sending and excluding sales instead hand the desktop, the secret, the cloud token and the cloud
// settings to their bodies, which receive no frame from this level. Replies are turned into JSON
// text by command_results or json_read.
std::string create_offline_sale(const CommandContext& context) {
  const auto& args = context.args;
  // The fields are filled by position. Method, notes and operator are all read by the same
  // optional_text call, so swapping two of them would compile and put text in the wrong field. The
  // order here must follow the declaration of OfflineSale.
  const OfflineSale sale{args.text("operation"),       args.record<std::vector<SaleLineInput>>("lines"),
                         args.optional_text("method"), args.optional_record<std::vector<SalePaymentInput>>("payments"),
                         args.optional_text("notes"),  args.optional_text("operator")};
  // With transaction set to false the frame puts no transaction of its own around the body, unlike
  // the status read below, which keeps the default. Any atomic grouping of the writes therefore
  // rests with create_offline_sale in offline_sale_bodies.
  const auto outcome = engine_frame::in_store(
      context.desktop(), args.text("store"),
      {.local_code = args.text("secret"), .permission = "sales.write", .transaction = false},
      [&](engine_frame::Frame& frame) { return offline_sale_bodies::create_offline_sale(frame, sale); });
  return command_results::to_json_text(outcome);
}

std::string sale_status(const CommandContext& context) {
  // The store is kept under a name because it is used twice: to open the frame and as the filter
  // of the query inside it. Both must be the same store.
  const auto& store = context.args.text("store");
  const auto sales = engine_frame::in_store(
      context.desktop(), store, {.local_code = context.args.text("secret"), .permission = "sales.read"},
      [&](engine_frame::Frame& frame) { return offline_sales::list_terminal_local_sales(frame.db(), store); });
  return json_read::to_json_text(sales);
}

std::string sync_offline_sales(const CommandContext& context) {
  const auto& args = context.args;
  // The secret and the token are both needed: the first is the local code the frames above use,
  // the second goes along with the cloud settings. They are neighbouring text arguments, so their
  // order matters.
  return json_read::to_json_text(offline_sale_bodies::sync_offline_sales(
      context.desktop(), args.text("store"), args.text("secret"), args.text("token"), args.text_list("operations"),
      cloud_settings::application_cloud_settings()));
}

std::string exclude_offline_sales(const CommandContext& context) {
  const auto& args = context.args;
  return json_read::to_json_text(offline_sale_bodies::exclude_offline_sales(
      context.desktop(), args.text("store"), args.text("secret"), args.text("token"), args.text_list("operations"),
      args.text("reason"), cloud_settings::application_cloud_settings()));
}

}  // namespace vexul::offline_sale_commands

namespace vexul::command_modules {

using namespace command_registration;

std::span<const Registration> offline_sale_commands() {
  // No row announces a change event, not even those that record or exclude a sale, so a page gets
  // no event from the registration and has to rely on the command's reply.
  static constexpr std::array rows = {
      Registration{"create_offline_sale", WindowRule::any, {}, {}, &offline_sale_commands::create_offline_sale},
      Registration{"exclude_offline_sales", WindowRule::any, {}, {}, &offline_sale_commands::exclude_offline_sales},
      Registration{"sale_status", WindowRule::any, {}, {}, &offline_sale_commands::sale_status},
      Registration{"sync_offline_sales", WindowRule::any, {}, {}, &offline_sale_commands::sync_offline_sales},
  };
  return rows;
}

}  // namespace vexul::command_modules
