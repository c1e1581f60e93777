#pragma once

// Which file a path names now, by its device and inode: what tells a file kept open from another
// put in its place since.

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace vexul::file_identity {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (its link when `follow_links` is false); none when missing.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path, bool follow_links = true);

}  // namespace vexul::file_identity
