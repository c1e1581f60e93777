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

// The same for a temporary file written by someone else and closed: flushed to disk, renamed over
// `target`, the folder flushed.
std::error_code move_into_place(const std::filesystem::path& temporary, const std::filesystem::path& target) noexcept;

}  // namespace vexul::atomic_file
