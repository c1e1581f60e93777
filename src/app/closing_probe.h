#pragma once

// Test builds only: the shared closing panel in the real window. With
// VEXUL_TEST_CLOSING_SNAPSHOT=<file> and VEXUL_TEST_CLOSING_PROBE={"signin", "storage_key",
// "cloud_session"} the probe signs in offline through the bridge, puts the cloud sign-in's session
// where the interface keeps it, opens "Caixa", fills the closing dialog, confirms it, waits for the
// panel to show the central service's blockers, logs "test: closing panel {json}" (what the page
// shows, no secret) and writes the window as PNG to that file.

#include "desktop/desktop.h"

#include <functional>

namespace vexul::closing_probe {

#ifdef VEXUL_TEST_BUILD
bool requested();
// Off the main thread; calls `finish` at the end.
void probe_closing_panel(desktop::Application& app, const desktop::Window& window, std::function<void()> finish);
#endif

}  // namespace vexul::closing_probe
