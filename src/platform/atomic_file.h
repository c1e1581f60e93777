#pragma once

// Replacing a file so that a reader sees the old bytes or the new ones, never a torn mix: the new
// bytes go to a temporary file beside the target, reach the disk, and a rename puts them in place.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vexul::atomic_file {

struct AtomicWrite {
  std::filesystem::path temporary;  // a new file in the target's folder; must not exist yet
  std::string_view bytes;
  std::filesystem::path target;
  unsigned mode = 0600;  // of the new file, before the process's umask
};

// Creates `temporary` (failing when it exists) with `mode`, writes all bytes, flushes them to
// disk, closes it and renames it over `target`, then flushes the folder. Returns the first I/O
// error; on failure the temporary file is left for the caller to remove.
std::error_code write_file_atomically(const AtomicWrite& write) noexcept;

}  // namespace vexul::atomic_file
