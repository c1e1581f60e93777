// The update commands: the status the interface follows, the check, the download and the
// installation. Origin and the main-window rule are their registrations'; each function gets the
// application's update parts through its host.

#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "updates/desktop_updater.h"
#include "updates/update_status.h"

#include <array>

namespace vexul::update_commands {

using command_registration::CommandContext;
using command_registration::compact;

std::string desktop_update_status(const CommandContext& context) {
  // No managed state of its own: the session state is reached through the application.
  const auto state = context.call.app().try_state<desktop_state::DesktopState>();
  if (!state) throw Failure(std::string(local_session::session_unavailable));
  return compact(update_entry::to_json(update_status::status_for_window(*state->session_state)));
}

std::string check_desktop_update(const CommandContext& context) {
  const auto version = desktop_updater::check_desktop_update(desktop_updater::host_of(context.call.app()));
  return version ? compact(nlohmann::json(*version)) : std::string("null");
}

std::string download_desktop_update(const CommandContext& context) {
  desktop_updater::download_desktop_update(desktop_updater::host_of(context.call.app()), context.args.text("version"));
  return "null";
}

std::string install_desktop_update(const CommandContext& context) {
  desktop_updater::install_desktop_update(desktop_updater::host_of(context.call.app()));
  return "null";  // only when the plugin returned without an error
}

}  // namespace vexul::update_commands

namespace vexul::command_modules {

std::span<const command_registration::Registration> update_commands() {
  using command_registration::Registration;
  using command_registration::WindowRule;
  static constexpr std::array rows = {
      Registration{
          "check_desktop_update", WindowRule::update_main, {}, {}, &vexul::update_commands::check_desktop_update},
      Registration{
          "desktop_update_status", WindowRule::update_main, {}, {}, &vexul::update_commands::desktop_update_status},
      Registration{
          "download_desktop_update", WindowRule::update_main, {}, {}, &vexul::update_commands::download_desktop_update},
      Registration{
          "install_desktop_update", WindowRule::update_main, {}, {}, &vexul::update_commands::install_desktop_update},
  };
  return rows;
}

}  // namespace vexul::command_modules
