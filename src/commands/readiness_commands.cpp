// The readiness of this computer: the report of what its local data still holds back from the
// cloud, its confirmation on the digest that was shown, and the identity reviews of the legacy
// administrator's refused renames. The main window's alone; both run on the blocking pool.

#include "cloud/cloud_settings.h"
#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "desktop_engine/readiness_bodies.h"

#include <array>

namespace vexul::readiness_commands {

using command_registration::CommandContext;
using command_registration::compact;

std::string readiness_report(const CommandContext& context) {
  return compact(readiness_bodies::readiness_report(context.desktop(), context.args.text("store"),
                                                    context.args.optional_text("expected")));
}

std::string readiness_review(const CommandContext& context) {
  const auto& args = context.args;
  return compact(readiness_bodies::readiness_review(
      context.desktop(),
      {args.text("store"), args.text("token"), args.optional_text("expected"), args.optional_text("review_operation")},
      cloud_settings::application_cloud_settings()));
}

}  // namespace vexul::readiness_commands

namespace vexul::command_modules {

using namespace command_registration;

std::span<const Registration> readiness_commands() {
  static constexpr std::array rows = {
      Registration{"readiness_report", WindowRule::main, {}, {}, &readiness_commands::readiness_report},
      Registration{"readiness_review", WindowRule::main, {}, {}, &readiness_commands::readiness_review},
  };
  return rows;
}

}  // namespace vexul::command_modules
