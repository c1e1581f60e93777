// A WhatsApp message the interface composed, opened in the default browser.

#include "access/local_session.h"
#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "commands/whatsapp_link.h"
#include "config/deployment_settings.h"
#include "platform/url_opener.h"
#include "support/failure.h"

#include <array>

namespace vexul::whatsapp_commands {

using command_registration::CommandContext;

// On the window thread: the session of the store is only tested (its lock released before the
// link is looked at); the browser is started and not waited for.
std::string whatsapp_open(const CommandContext& context) {
  const std::string& store = context.args.text("store");
  context.desktop().session_state->with_lock(
      local_session::session_unavailable,
      [&](local_session::SessionState& session) { local_session::session_for_store(session, store); });
  const std::string& url = context.args.text("url");
  whatsapp_link::check_whatsapp_link(url, deployment::whatsapp_chat_host);
  if (!url_opener::open_url(url)) throw Failure(std::string(whatsapp_link::not_opened));
  return "null";
}

}  // namespace vexul::whatsapp_commands

namespace vexul::command_modules {

using namespace command_registration;

std::span<const Registration> whatsapp_commands() {
  static constexpr std::array rows = {
      Registration{"whatsapp_open", WindowRule::main, {}, {}, &whatsapp_commands::whatsapp_open},
  };
  return rows;
}

}  // namespace vexul::command_modules
