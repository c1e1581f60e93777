// The sync command: one full synchronisation of an establishment with the shop's cloud account,
// with its progress events while it runs and its result event after it, refused or not.

#include "cloud/cloud_settings.h"
#include "commands/change_events.h"
#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "commands/command_results.h"
#include "desktop/desktop.h"
#include "sync/sync_run.h"

#include <array>
#include <optional>

namespace vexul::sync_commands {

using command_registration::CommandContext;

namespace {

std::optional<local_session::LocalSession> session_now(local_session::SessionLock& sessions) {
  try {
    return local_session::current_session(sessions);
  } catch (const Failure&) {
    return std::nullopt;
  }
}

}  // namespace

// Runs on the blocking pool. The progress reporter counts from the job's start on the monotonic
// clock; `vexul-sync-result` follows every run that yielded a result (the registration sends it).
// A run that closed or replaced the store's session (a revoked terminal) also tells the windows,
// so none keeps showing a session that is gone.
std::string sync_cycle(const CommandContext& context) {
  const auto& state = context.desktop();
  const std::string& store = context.args.text("store");
  const command_results::SyncProgress progress{&context.call.app(), store, command_results::SteadyClock::now()};
  const auto before = session_now(*state.session_state);
  const auto tell_if_session_changed = [&] {
    if (before && before->store_id == store && session_now(*state.session_state) != before) {
      context.call.app().emit(change_events::local_session_changed, nullptr);
    }
  };
  try {
    const auto summary = sync_run::open_sync_run(
        state, store, context.args.text("token"),
        [&progress](std::string_view phase) { command_results::emit_sync_progress(progress, phase); },
        cloud_settings::application_cloud_settings());
    tell_if_session_changed();
    return command_results::to_json_text(summary);
  } catch (const Failure&) {
    tell_if_session_changed();
    throw;
  }
}

}  // namespace vexul::sync_commands

namespace vexul::command_modules {

using namespace command_registration;

std::span<const Registration> sync_commands() {
  static constexpr std::array rows = {
      Registration{"sync_cycle", WindowRule::any, change_events::sync_finished, {}, &sync_commands::sync_cycle},
  };
  return rows;
}

}  // namespace vexul::command_modules
