#pragma once

// Opening a link in the desktop's default browser: `xdg-open` found on PATH, started by
// posix_spawnp with an argument vector (the link one argument, never a shell word). Its exit status
// is awaited for a few seconds: an opener that fails (no browser, no handler) is a failure to
// open. One still running past the wait has handed the link on; it is reaped on a thread of its own.

#include <chrono>
#include <string>

namespace vexul::url_opener {

// `whatsapp_open` runs on the window thread: the wait stays short.
inline constexpr std::chrono::milliseconds exit_wait{3000};

// True when the program exited with status 0, or was still running after `wait`; false when it
// could not be started, exited with another status or was ended by a signal.
bool open_url(const std::string& url, std::chrono::milliseconds wait = exit_wait);

}  // namespace vexul::url_opener
