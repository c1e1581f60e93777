/*
 * Looks up command arguments and throws their refusals as Failure.
 */
#include "support/json_args.h"

#include <string>

namespace vexul::json_args {

const Json* find_argument(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(std::string(key));
  // Points into `args`; a key holding JSON null still gives a non-null pointer.
  return it == args.end() ? nullptr : &*it;
}

void fail_argument(std::string_view command, std::string_view key, std::string_view message) {
  throw Failure(json_messages::invalid_args(key, command, message));
}

}  // namespace vexul::json_args
