#pragma once

// The product backend: GTK 3 windows with a WebKitGTK 4.1 web view each, the GLib main loop as the
// main thread's queue. Toolkit types stay inside the .cpp.

#include "desktop/backend.h"

#include <memory>

namespace vexul::desktop::webkit {

// Opens the display; Failure when there is none. Call on the thread that will run the loop.
std::shared_ptr<Backend> make_webkit_backend();

#ifdef VEXUL_TEST_BUILD
// Test builds started with --automation only, before the backend is made: the web context lets
// WebKit's WebDriver drive the window, and the driver's session gets the main window's view.
void allow_automation();
bool automation_requested();
#endif

}  // namespace vexul::desktop::webkit
