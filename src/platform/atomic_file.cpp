/*
 * Replaces a file by way of a temporary one and a rename. Both entry points flush and close the
 * temporary file before handing it to one shared helper, which renames it and flushes the folder;
 * with the rename first, a power loss could leave the target's name on unfinished contents.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace vexul::atomic_file {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code rename_and_flush_folder(const std::filesystem::path& temporary,
                                        const std::filesystem::path& target) noexcept {
  if (::rename(temporary.c_str(), target.c_str()) != 0) return last_error();
  // The rename itself lives in the folder: flush it too so the new name survives a power loss.
  auto folder = target.parent_path();
  // A bare name such as "data.bin" has an empty parent path, which open() would refuse; "." is the
  // folder it lies in.
  if (folder.empty()) folder = ".";
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::error_code write_file_atomically(const AtomicWrite& write) noexcept {
  // O_EXCL refuses a name already taken, even by a link, so the bytes cannot land in a leftover
  // file.
  int fd = ::open(write.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(write.mode));
  if (fd < 0) return last_error();
  const char* data = write.bytes.data();
  std::size_t left = write.bytes.size();
  while (left > 0) {
    // write() may take less than asked: with 10 bytes left and 4 taken, the next round offers the
    // remaining 6.
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close(), which may overwrite errno.
      auto error = last_error();
      ::close(fd);
      return error;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    auto error = last_error();
    ::close(fd);
    return error;
  }
  // close() can still report a failed write; the target is then left untouched.
  if (::close(fd) != 0) return last_error();
  return rename_and_flush_folder(write.temporary, write.target);
}

std::error_code move_into_place(const std::filesystem::path& temporary, const std::filesystem::path& target) noexcept {
  int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  if (::fsync(fd) != 0) {
    auto error = last_error();
    ::close(fd);
    return error;
  }
  if (::close(fd) != 0) return last_error();
  return rename_and_flush_folder(temporary, target);
}

}  // namespace vexul::atomic_file
