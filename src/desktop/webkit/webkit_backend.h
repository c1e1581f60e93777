#pragma once

// The product backend: GTK 3 windows with a WebKitGTK 4.1 web view each, the GLib main loop as the
// main thread's queue. Toolkit types stay inside the .cpp.

#include "desktop/backend.h"

#include <memory>

namespace vexul::desktop::webkit {

// Opens the display; Failure when there is none. Call on the thread that will run the loop.
std::shared_ptr<Backend> make_webkit_backend();

}  // namespace vexul::desktop::webkit
