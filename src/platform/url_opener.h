#pragma once

// Opening a link in the desktop's default browser: `xdg-open` found on PATH, started by
// posix_spawnp with an argument vector (the link one argument, never a shell word). The caller
// does not wait for the program: its exit is reaped on a thread of its own.

#include <string>

namespace vexul::url_opener {

// True once the program has started; false when it could not be started.
bool open_url(const std::string& url);

}  // namespace vexul::url_opener
