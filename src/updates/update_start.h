#pragma once

// The update steps of start-up. This build installs no update plugin, so updates are not
// configured: the entry state keeps its registered values (the gate then lets sessions in) and the
// start-up check has nothing to do. The update subsystem replaces both bodies.

#include "support/poisonable_mutex.h"

#include <filesystem>

namespace vexul::desktop {
class Application;
}

namespace vexul::update_start {

// Fills the update part of the session state from the data folder; a refusal is a Failure that
// stops the start.
template <class SessionLock>
void load_update_entry_state(SessionLock& /*session_state*/, const std::filesystem::path& /*data_folder*/) {
  // No update plugin: nothing is configured and nothing is read.
}

// Run once at start as a detached task; its outcome never reaches the caller.
void startup_update_check(desktop::Application& app);

}  // namespace vexul::update_start
