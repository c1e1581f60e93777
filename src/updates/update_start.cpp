/*
 * Fills the update part of the session state from the settings and the stored record, then runs
 * the start-up check and lets neither a refusal nor a fault of it reach the caller.
 */
#include "updates/update_start.h"

#include "config/app_config.h"
#include "platform/update_entry.h"
#include "support/log_sink.h"
#include "updates/desktop_updater.h"

namespace vexul::update_start {

void load_update_entry_state(local_session::SessionLock& session_state, const std::filesystem::path& data_folder,
                             const std::optional<update_settings::UpdateSettings>& settings) {
  if (!settings) return;
  auto loaded = update_entry::read_update_record(std::string(app_config::version),
                                                 update_entry::update_channel(settings->section),
                                                 data_folder / update_entry::record_file_name);
  // Everything slow or able to fail is done by now, so the lock covers only the move, which
  // replaces the whole previous update state.
  session_state.with_lock(local_session::session_unavailable,
                          [&](local_session::SessionState& state) { state.update = std::move(loaded); });
}

void load_update_entry_state(local_session::SessionLock& session_state, const std::filesystem::path& data_folder) {
  load_update_entry_state(session_state, data_folder, update_settings::application_update_settings());
}

void startup_update_check(desktop::Application& app) {
  try {
    desktop_updater::check_for_update(desktop_updater::host_of(app));
  } catch (const Failure&) {
    // Its outcome is in the update state; nothing is shown or logged here.
  } catch (...) {
    // Refusals are caught above, so only unexpected faults reach the log.
    log_sink::write_log_line("update: start-up check fault: " + current_exception_text());
  }
}

}  // namespace vexul::update_start
