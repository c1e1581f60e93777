#pragma once

// The update steps of start-up: the entry state is loaded from the update section and the record
// before the main window opens, then one update check runs in the background.

#include "access/local_session.h"
#include "updates/update_settings.h"

#include <filesystem>
#include <optional>

namespace vexul::desktop {
class Application;
}

namespace vexul::update_start {

// With an update section: the channel of the section, the installed version and the record of
// the data folder, stored in the session state ("Sessão indisponível" when its lock is poisoned).
// Without one nothing is read and the state keeps its initial value. The record is read before
// the lock is taken.
void load_update_entry_state(local_session::SessionLock& session_state, const std::filesystem::path& data_folder,
                             const std::optional<update_settings::UpdateSettings>& settings);
// The same with this run's update settings.
void load_update_entry_state(local_session::SessionLock& session_state, const std::filesystem::path& data_folder);

// Run once at start as a detached task; its outcome reaches only the update state and its event.
void startup_update_check(desktop::Application& app);

}  // namespace vexul::update_start
