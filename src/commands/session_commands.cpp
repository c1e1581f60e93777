#include "commands/wired_commands.h"

#include "access/local_session.h"
#include "access/offline_signin.h"
#include "access/protected_storage.h"
#include "access/terminal_queries.h"
#include "commands/cloud_request.h"
#include "commands/command_origin.h"
#include "storage/establishment_storage.h"
#include "support/failure.h"
#include "support/log_sink.h"
#include "support/sqlite.h"
#include "sync/cloud_settings.h"

#include <algorithm>
#include <array>

namespace vexul::wired_commands {

using command_function::compact;
using command_function::emit_event;
using nlohmann::json;

namespace {

template <class T>
std::string optional_json(const std::optional<T>& value) {
  return value ? compact(json(*value)) : std::string("null");
}

}  // namespace

std::string stores(const CommandContext& context) {
  command_origin::verify_caller_origin(context.call);
  const auto& state = context.desktop();
  auto list = state.database_gate->with_lock(local_session::database_unavailable, [&](std::monostate&) {
    return sqlite::errors_as_failure([&] { return establishment_storage::stores(state.database_path); });
  });
  json out = json::array();
  for (const auto& binding : list) out.push_back(json::array({binding.establishment_id, binding.name}));
  return compact(out);
}

std::string installation(const CommandContext& context) {
  command_origin::verify_caller_origin(context.call);
  const auto& state = context.desktop();
  auto id = state.database_gate->with_lock(local_session::database_unavailable, [&](std::monostate&) {
    return sqlite::errors_as_failure([&] {
      auto db = local_session::open_session_database(state.database_path, *state.session_state);
      return terminal_queries::read_installation_id(db);
    });
  });
  return compact(json(id));
}

std::string local_session(const CommandContext& context) {
  command_origin::verify_caller_origin(context.call);
  const auto& state = context.desktop();
  auto session = sqlite::errors_as_failure(
      [&] { return local_session::local_session(state.database_path, *state.database_gate, *state.session_state); });
  return session ? local_session::to_json_text(*session) : std::string("null");
}

bool diagnostic_accepted(std::string_view stage, std::string_view code) {
  static constexpr std::array<std::string_view, 5> stages = {"roles", "session", "binding", "prepare", "signin"};
  static constexpr std::array<std::string_view, 4> codes = {"rejected", "unexpected", "native_error",
                                                            "missing_binding"};
  return std::find(stages.begin(), stages.end(), stage) != stages.end() &&
         std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::string auth_diagnostic(const CommandContext& context) {
  command_origin::verify_caller_origin(context.call);
  const auto stage = context.args.text("stage");
  const auto code = context.args.text("code");
  if (!diagnostic_accepted(stage, code)) throw Failure(std::string(diagnostic_denied));
  // Only texts of the two fixed lists reach the log: no user data.
  log_sink::write_log_line("auth: stage=" + stage + " code=" + code);
  return "null";
}

std::string cloud_configuration(const CommandContext& context) {
  command_origin::verify_caller_origin(context.call);
  const auto settings = cloud_settings::application_cloud_settings();
  return compact(json{{"url", settings.base_url}, {"key", settings.publishable_key}});
}

std::string cloud_request(const CommandContext& context) {
  command_origin::verify_caller_origin(context.call);
  const auto settings = cloud_settings::application_cloud_settings();
  return compact(cloud_request::cloud_request_command(settings, context.call.args()));
}

std::string close_local_session(const CommandContext& context) {
  command_origin::verify_caller_origin(context.call);
  const auto& state = context.desktop();
  local_session::close_local_session(*state.database_gate, *state.session_state);
  emit_event(context, local_session_changed);
  return "null";
}

std::string open_operator_offline(const CommandContext& context) {
  command_origin::verify_caller_origin(context.call);
  command_origin::require_main_window(context.call.window_label());
  const auto& state = context.desktop();
  auto session = sqlite::errors_as_failure([&] {
    return offline_signin::open_operator_offline(state.database_path, *state.database_gate, *state.session_state,
                                                 context.args.text("store"), context.args.text("login"),
                                                 context.args.text("secret"));
  });
  emit_event(context, local_session_changed);
  return local_session::to_json_text(session);
}

std::string verify_offline_access(const CommandContext& context) {
  command_origin::verify_caller_origin(context.call);
  const auto& state = context.desktop();
  const bool opened = sqlite::errors_as_failure([&] {
    return offline_signin::verify_offline_access(state.database_path, *state.database_gate, *state.session_state,
                                                 context.args.text("store"), context.args.text("secret"));
  });
  emit_event(context, local_session_changed);
  return opened ? "true" : "false";
}

std::string remember_access_read(const CommandContext& context) {
  command_origin::verify_caller_origin(context.call);
  return optional_json(protected_storage::remember_access_read(context.call.window_label()));
}

std::string remember_access_write(const CommandContext& context) {
  command_origin::verify_caller_origin(context.call);
  protected_storage::remember_access_write(context.call.window_label(),
                                           context.args.optional_value("document").value_or(json(nullptr)));
  return "null";
}

std::string cloud_session_storage(const CommandContext& context) {
  command_origin::verify_caller_origin(context.call);
  return optional_json(protected_storage::cloud_session_storage(context.args.text("key"), context.args.text("action"),
                                                                context.args.optional_text("value")));
}

}  // namespace vexul::wired_commands

namespace vexul::command_function {

namespace {

constexpr std::array<Binding, 12> wired = {{
    {"auth_diagnostic", &wired_commands::auth_diagnostic},
    {"close_local_session", &wired_commands::close_local_session},
    {"cloud_configuration", &wired_commands::cloud_configuration},
    {"cloud_request", &wired_commands::cloud_request, cloud_request::worker_failed_text},
    {"cloud_session_storage", &wired_commands::cloud_session_storage},
    {"installation", &wired_commands::installation},
    {"local_session", &wired_commands::local_session},
    {"open_operator_offline", &wired_commands::open_operator_offline},
    {"remember_access_read", &wired_commands::remember_access_read},
    {"remember_access_write", &wired_commands::remember_access_write},
    {"stores", &wired_commands::stores},
    {"verify_offline_access", &wired_commands::verify_offline_access},
}};

}  // namespace

std::span<const Binding> wired_commands() { return wired; }

}  // namespace vexul::command_function
