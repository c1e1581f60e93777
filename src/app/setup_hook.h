#pragma once

// The setup hook: one instance per data folder, every local database at the current schema with
// its half-sent queue rows back to pending, DesktopState registered, the update steps, then the
// main window. Runs once on the main thread before any window exists; a failure throws and stops
// the start. A second instance for the same data folder ends the process with code 0.

#include "desktop/desktop.h"
#include "support/sqlite.h"

#include <string_view>

namespace vexul::setup_hook {

inline constexpr std::string_view already_running = "VEXUL já está aberto neste terminal.";
inline constexpr std::string_view lock_file_name = "vexul.lock";

void setup_hook(desktop::Application& app);

// PDV operations that a previous process had claimed for sending go back to pending with no
// lease. Throws sqlite::Error.
void reset_syncing_pdv_operations(sqlite::Connection& db);

}  // namespace vexul::setup_hook
