// The commands of online sign-in and of the operational records: the session opened with the cloud
// account, the terminal's binding at first sign-in, the offline preparation that follows every
// online sign-in, the operator's access, the local save and the commission payment, and the store's
// sellers. Origin, window rule, events and interrupted texts are the registrations'.

#include "cloud/cloud_settings.h"
#include "commands/change_events.h"
#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "desktop_engine/operational_bodies.h"
#include "desktop_engine/session_bodies.h"

#include <array>

namespace vexul::operational_commands {

using command_registration::CommandContext;
using command_registration::compact;

// These commands pass their arguments to session_bodies for sign-in and access, and to
// operational_bodies for records, payments and sellers. Those that deal with the cloud also pass
// the application's cloud settings. Commands that only act answer with the JSON literal null, and
// connect answers with a bare true or false, while the reads return a compacted document. No store
// frame is opened here; each body receives the desktop and the store.
std::string open_local_session(const CommandContext& context) {
  const auto session =
      session_bodies::open_local_session(context.desktop(), context.args.text("store"), context.args.text("token"),
                                         cloud_settings::application_cloud_settings());
  return local_session::to_json_text(session);
}

std::string operational_access(const CommandContext& context) {
  return compact(session_bodies::operational_access(context.desktop(), context.args.text("store")));
}

std::string connect(const CommandContext& context) {
  const auto& args = context.args;
  // The result is a normal answer and not an error: false still reaches the page as a successful
  // reply, and a failure has to come as an exception. The four texts in the braces are matched by
  // position, so store, name, token and secret must keep this order.
  const bool prepared = session_bodies::connect(
      context.desktop(), {args.text("store"), args.text("name"), args.text("token"), args.text("secret")},
      cloud_settings::application_cloud_settings());
  return prepared ? "true" : "false";
}

std::string enroll_operator_offline(const CommandContext& context) {
  const auto& args = context.args;
  // Login and token may each be absent and are passed on as such. The body's result, if it has
  // one, is not used: the reply is null whenever the call returns, so an exception is the only way
  // a failure shows.
  session_bodies::enroll_operator_offline(
      context.desktop(),
      {args.text("store"), args.text("secret"), args.optional_text("login"), args.optional_text("token")},
      cloud_settings::application_cloud_settings());
  return "null";
}

std::string operational_save(const CommandContext& context) {
  const auto& args = context.args;
  // The save passes neither token nor cloud settings, so it needs no online session from the page.
  // The "expected" integer travels beside the document for the body to use.
  operational_bodies::operational_save(context.desktop(),
                                       {args.text("store"), args.text("operation"), args.text("kind"), args.text("id"),
                                        args.integer("expected"), args.value("document")});
  return "null";
}

std::string operational_payment(const CommandContext& context) {
  const auto& args = context.args;
  // Unlike the local save, the payment carries the cloud token and settings, and it has no
  // "expected" argument. The token sits second, before the operation, and all four texts are
  // positional.
  operational_bodies::operational_payment(
      context.desktop(),
      {args.text("store"), args.text("token"), args.text("operation"), args.text("id"), args.value("document")},
      cloud_settings::application_cloud_settings());
  return "null";
}

std::string operational_read(const CommandContext& context) {
  return compact(operational_bodies::operational_read(context.desktop(), context.args.text("store")));
}

std::string seller_list(const CommandContext& context) {
  return compact(operational_bodies::seller_list(context.desktop(), context.args.text("store")));
}

}  // namespace vexul::operational_commands

namespace vexul::command_modules {

using namespace command_registration;

// This function and the namespace of the commands have the same name. In the alias below only
// namespaces are looked up, so f names vexul::operational_commands and not this function.
std::span<const Registration> operational_commands() {
  namespace events = change_events;
  using W = WindowRule;
  namespace f = operational_commands;
  // Both ways of opening a session announce the local_session events, and the save and the payment
  // announce the outbox. Since the array is constexpr, interrupted_text must stay usable in a
  // constant expression.
  static constexpr std::array rows = {
      Registration{"connect", W::any, events::local_session, {}, &f::connect},
      Registration{"enroll_operator_offline",
                   W::main,
                   {},
                   interrupted_text("Preparação offline interrompida; dados preservados"),
                   &f::enroll_operator_offline},
      Registration{"open_local_session", W::any, events::local_session, {}, &f::open_local_session},
      Registration{"operational_access", W::any, {}, {}, &f::operational_access},
      Registration{"operational_payment", W::main, events::outbox, runtime_description, &f::operational_payment},
      Registration{"operational_read", W::main, {}, {}, &f::operational_read},
      Registration{"operational_save", W::main, events::outbox, {}, &f::operational_save},
      Registration{"seller_list", W::any, {}, {}, &f::seller_list},
  };
  return rows;
}

}  // namespace vexul::command_modules
