// The commands of the start-up road: the store list and the installation, the local session and
// the offline sign-ins, protected storage, the sign-in diagnostics, the cloud settings and relay.
// Each function gets its arguments already read and checked; origin, window rule and events are
// its registration's.

#include "commands/session_commands.h"

#include "access/local_session.h"
#include "access/offline_signin.h"
#include "access/protected_storage.h"
#include "access/terminal_queries.h"
#include "cloud/cloud_settings.h"
#include "commands/change_events.h"
#include "commands/cloud_request.h"
#include "commands/command_modules.h"
#include "engine/engine_frame.h"
#include "storage/establishment_storage.h"
#include "support/failure.h"
#include "support/log_sink.h"
#include "support/sqlite.h"

#include <algorithm>
#include <array>

namespace vexul::session_commands {

using command_registration::CommandContext;
using command_registration::compact;
using nlohmann::json;

namespace {

// An empty optional becomes the JSON text null, so a command with nothing to return still answers
// valid JSON. A value goes through nlohmann first: a text comes back quoted and escaped, not raw.
template <class T>
std::string optional_json(const std::optional<T>& value) {
  return value ? compact(json(*value)) : std::string("null");
}

// The sign-ins verify a secret whose attempt counter commits on its own: no guard, no body
// transaction around them.
constexpr engine_frame::Access sign_in{.guard = false, .transaction = false};

}  // namespace

std::string stores(const CommandContext& context) {
  // Read-only connections of their own and no lock: a long body never delays the store list.
  const auto list = establishment_storage::stores(context.desktop().database_path);
  // Starts as an array on purpose: a default json is null, and a list without stores must print []
  // and not null.
  json out = json::array();
  for (const auto& binding : list) out.push_back(json::array({binding.establishment_id, binding.name}));
  return compact(out);
}

// The id is printed as a JSON value, so a text id reaches the caller in quotes. Only the read runs
// inside errors_as_failure; opening the database stands outside it and reports its errors in its
// own way.
std::string installation(const CommandContext& context) {
  // Neither gate nor guard: the id of the database in use, whoever holds the gate.
  const auto& state = context.desktop();
  auto db = local_session::open_session_database(state.database_path, *state.session_state);
  return compact(json(sqlite::errors_as_failure([&] { return terminal_queries::read_installation_id(db); })));
}

// This function, like cloud_request below, shares its name with a namespace. Before :: the
// language looks up only namespaces and types, so local_session:: still means the namespace here.
std::string local_session(const CommandContext& context) {
  const auto& state = context.desktop();
  auto session = engine_frame::with_store_connections(state, [&](const local_session::StoreConnection& connection) {
    return local_session::local_session(*state.session_state, connection);
  });
  // No session is an ordinary answer, null, and not a failure. A session is written by its own
  // to_json_text, the same writer open_operator_offline uses, so both commands give the interface
  // one shape.
  return session ? local_session::to_json_text(*session) : std::string("null");
}

// The two lists are tested separately, so each of the five stages goes with each of the four
// codes: "signin" with "missing_binding" passes, "Signin" or an empty text does not. A text added
// here may from then on appear in the log.
bool diagnostic_accepted(std::string_view stage, std::string_view code) {
  static constexpr std::array<std::string_view, 5> stages = {"roles", "session", "binding", "prepare", "signin"};
  static constexpr std::array<std::string_view, 4> codes = {"rejected", "unexpected", "native_error",
                                                            "missing_binding"};
  return std::find(stages.begin(), stages.end(), stage) != stages.end() &&
         std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::string auth_diagnostic(const CommandContext& context) {
  const auto& stage = context.args.text("stage");
  const auto& code = context.args.text("code");
  // Must stay ahead of the log call: the throw is what keeps an unlisted text out of the line
  // built from stage and code. An accepted pair is logged as, for example, "auth: stage=signin
  // code=rejected".
  if (!diagnostic_accepted(stage, code)) throw Failure(std::string(diagnostic_denied));
  // Only texts of the two fixed lists reach the log: no user data.
  log_sink::write_log_line("auth: stage=" + stage + " code=" + code);
  return "null";
}

// Reads the same settings cloud_request uses, so the interface and the relay work from one address
// and key. The nested braces make nlohmann build an object, since each inner list is a pair
// starting with a text.
std::string cloud_configuration(const CommandContext&) {
  const auto settings = cloud_settings::application_cloud_settings();
  return compact(json{{"url", settings.base_url}, {"key", settings.publishable_key}});
}

// The request is read from the arguments as a typed record, while address and key are passed
// beside it from the application's settings.
std::string cloud_request(const CommandContext& context) {
  const auto settings = cloud_settings::application_cloud_settings();
  return compact(cloud_request::cloud_request(settings, context.args.record<cloud_proxy::CloudRequest>("request")));
}

std::string close_local_session(const CommandContext& context) {
  const auto& state = context.desktop();
  // Closing takes the gate but names no store, unlike the sign-ins below, which enter one through
  // in_store.
  engine_frame::with_gate(state, [&] { local_session::close_local_session(*state.session_state); });
  return "null";
}

// Answers with the opened session itself, not an optional: there is no null answer, so a sign-in
// that fails has to leave as an exception.
std::string open_operator_offline(const CommandContext& context) {
  const auto& state = context.desktop();
  // The sign_in access keeps the frame from wrapping the body in a transaction, so the attempt
  // count does not hang on how the body ends. The sign-in receives the frame's store, not the raw
  // argument.
  auto session = engine_frame::in_store(state, context.args.text("store"), sign_in, [&](engine_frame::Frame& frame) {
    return offline_signin::open_operator_offline(frame.db(), *state.session_state, frame.store(),
                                                 context.args.text("login"), context.args.text("secret"));
  });
  return local_session::to_json_text(session);
}

// Takes a secret and no login, and answers only true or false. A window that needs the session
// afterwards has to ask for it with local_session.
std::string verify_offline_access(const CommandContext& context) {
  const auto& state = context.desktop();
  const bool opened =
      engine_frame::in_store(state, context.args.text("store"), sign_in, [&](engine_frame::Frame& frame) {
        return offline_signin::verify_offline_access(frame.db(), *state.session_state, frame.store(),
                                                     context.args.text("secret"));
      });
  return opened ? "true" : "false";
}

std::string remember_access_read(const CommandContext&) {
  return optional_json(protected_storage::remember_access_read());
}

std::string remember_access_write(const CommandContext& context) {
  // A missing document is passed on as JSON null, so leaving it out and sending null reach the
  // storage as the same call.
  protected_storage::remember_access_write(context.args.optional_value("document").value_or(json(nullptr)));
  return "null";
}

// One command serves several actions: the action text is handed on as it came, and value may be
// absent because not every call has one. An empty result is answered as null.
std::string cloud_session_storage(const CommandContext& context) {
  return optional_json(protected_storage::cloud_session_storage(context.args.text("key"), context.args.text("action"),
                                                                context.args.optional_text("value")));
}

}  // namespace vexul::session_commands

namespace vexul::command_modules {

using namespace command_registration;
namespace events = change_events;

// The rows are constant expressions, so whatever a row holds must be known at compile time. They
// stand in name order. The rows that close a session or sign in carry events::local_session; the
// read-only ones carry no events.
std::span<const Registration> session_commands() {
  static constexpr std::array rows = {
      Registration{"auth_diagnostic", WindowRule::any, {}, {}, &session_commands::auth_diagnostic},
      Registration{
          "close_local_session", WindowRule::any, events::local_session, {}, &session_commands::close_local_session},
      Registration{"cloud_configuration", WindowRule::any, {}, {}, &session_commands::cloud_configuration},
      Registration{"cloud_request",
                   WindowRule::any,
                   {},
                   interrupted_text(cloud_request::worker_failed_text),
                   &session_commands::cloud_request},
      Registration{"cloud_session_storage", WindowRule::any, {}, {}, &session_commands::cloud_session_storage},
      Registration{"installation", WindowRule::any, {}, {}, &session_commands::installation},
      Registration{"local_session", WindowRule::any, {}, {}, &session_commands::local_session},
      Registration{"open_operator_offline",
                   WindowRule::main,
                   events::local_session,
                   {},
                   &session_commands::open_operator_offline},
      Registration{
          "remember_access_read", WindowRule::remembered_access, {}, {}, &session_commands::remember_access_read},
      Registration{
          "remember_access_write", WindowRule::remembered_access, {}, {}, &session_commands::remember_access_write},
      Registration{"stores", WindowRule::any, {}, {}, &session_commands::stores},
      // The answer is whether the terminal opened, false included: the session may have changed.
      Registration{"verify_offline_access",
                   WindowRule::any,
                   events::local_session,
                   {},
                   &session_commands::verify_offline_access},
  };
  // The span only points at the rows; it stays valid after the return because the array is static.
  return rows;
}

}  // namespace vexul::command_modules
