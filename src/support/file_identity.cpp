/*
 * Asks the file system afresh on each call, caching nothing.
 */
#include "support/file_identity.h"

#include <sys/stat.h>

namespace vexul::file_identity {

std::optional<FileIdentity> identity_of(const std::filesystem::path& path, bool follow_links) {
  struct stat info {};
  const int rc = follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  // Any failure counts as missing, a folder that denies search included.
  if (rc != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

}  // namespace vexul::file_identity
