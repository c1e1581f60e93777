/*
 * Builds the payloads for the product-changed event, from the command's arguments or as an empty
 * object.
 */
#include "commands/change_events.h"

namespace vexul::change_events {

nlohmann::json product_and_store(const command_args::Arguments& args) {
  return {{"product", args.text("product")}, {"store", args.text("store")}};
}

nlohmann::json empty_object(const command_args::Arguments&) { return nlohmann::json::object(); }

}  // namespace vexul::change_events
