#pragma once

// Test builds only: the print window in the real window. With VEXUL_TEST_PRINT_SNAPSHOT=<file>,
// VEXUL_TEST_PRINT_SIGNIN={"store","login","secret"} and VEXUL_TEST_PRINT_PAGE=<query> (for
// example "?print=<id>&printkind=order") the test probe signs in offline on the main page, opens
// the page of that query in the same view and waits for the receipt to be laid out and measured;
// with VEXUL_TEST_PRINT_PDF=<file> it also waits for the print the window starts by itself to be
// written there. It logs "test: print window {json}" (the receipt's text and the page rule) and
// writes the view as PNG ("test: print snapshot written" / "test: print snapshot failed: {}").

#include "desktop/desktop.h"

#include <functional>

namespace vexul::print_probe {

#ifdef VEXUL_TEST_BUILD
bool requested();
// Off the main thread; calls `finish` at the end.
void probe_print_window(desktop::Application& app, const desktop::Window& window, std::function<void()> finish);
#endif

}  // namespace vexul::print_probe
