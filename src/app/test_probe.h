#pragma once

// Test builds only: lets the smoke test see the real window. Once the main page has loaded, a
// probe in the page calls a command, an unknown command and an event round trip through the
// bridge and logs "test: probe {json}"; with VEXUL_TEST_SNAPSHOT=<file> the catalog menu entry is
// activated ("test: catalog window open"), then the main web view is written there as PNG
// ("test: snapshot written" / "test: snapshot failed: {}"). The program
// then ends normally, unless VEXUL_TEST_STAY_OPEN=1 keeps it running. With
// VEXUL_TEST_CASH_SNAPSHOT=<file> the cash probe runs instead: it signs in offline with the
// VEXUL_TEST_CASH_SIGNIN arguments, opens "Caixa", photographs it, makes a supply in its dialog and
// photographs the list again (<file> with "-supply"), logging "test: cash home {json}" and "test:
// cash supply {json}". With VEXUL_TEST_BIND_SNAPSHOT=<file> the catalog window's binding form is
// filled and photographed instead (app/bind_probe.h). With VEXUL_TEST_FIRST_SCREEN=1 it waits for
// the first screen to be drawn (the root holds something and nothing in it is loading) and logs
// "test: first screen {json}" (the start-up benchmark waits for that line). The test driver, which runs the same
// assembly headless, never turns it on.

#include "desktop/desktop.h"

#include <functional>
#include <string>

namespace vexul::test_probe {

#ifdef VEXUL_TEST_BUILD
// Only the real window is probed: the executable turns the probe on before it runs the loop.
void enable();
bool enabled();
using PageLoadHook = std::function<void(const desktop::Window&, desktop::PageLoad, const std::string&)>;
PageLoadHook watch_main_page(desktop::Application& app, PageLoadHook inner);
#endif

}  // namespace vexul::test_probe
