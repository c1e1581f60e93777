#pragma once

// Test builds only: photographs the update banner in the real window. With VEXUL_TEST_UPDATE_SHOTS
// set to a JSON list of {"text", "file"} (and optionally "bar": true), once the main page has
// loaded each entry in turn waits until the page shows its text (and, with "bar", a progress bar
// with some value), lets two frames draw, writes the window to the file as PNG and prints
// "test: update shot {n} written" on standard output, so the test can act between two shots.
// After the last one the program ends normally. The test driver never turns it on.

#include "app/test_probe.h"

namespace vexul::update_probe {

#ifdef VEXUL_TEST_BUILD
// Wraps the main window's page-load hook when VEXUL_TEST_UPDATE_SHOTS is set; else returns it.
test_probe::PageLoadHook watch_main_page(desktop::Application& app, test_probe::PageLoadHook inner);
#endif

}  // namespace vexul::update_probe
