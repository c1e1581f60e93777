#pragma once

// Test builds only: the catalog window's binding form, filled as an operator fills it. With
// VEXUL_TEST_BIND_SNAPSHOT=<file> and VEXUL_TEST_BIND_PROBE={"email","password","store","name",
// "secret"} the test probe opens the catalog window from the menu once the main page has loaded;
// this probe signs in on the page (through the relay), chooses the store, types the terminal's name
// and a new local code, presses "Vincular e sincronizar", logs "test: bind probe {json}" (the
// page's messages and the options of its store lists) and writes the window as PNG ("test: bind
// snapshot written" / "test: bind snapshot failed: {}"). No secret is written to the log.

#include "desktop/desktop.h"

#include <functional>

namespace vexul::bind_probe {

#ifdef VEXUL_TEST_BUILD
// Whether the bind probe was asked for.
bool requested();
// Opens the catalog window, binds through its form and photographs it, then calls `finish`. Off
// the main thread.
void probe_binding(desktop::Application& app, std::function<void()> finish);
#endif

}  // namespace vexul::bind_probe
