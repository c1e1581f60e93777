#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace vexul::atomic_file {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::error_code write_file_atomically(const AtomicWrite& write) noexcept {
  int fd = ::open(write.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(write.mode));
  if (fd < 0) return last_error();
  const char* data = write.bytes.data();
  std::size_t left = write.bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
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
  if (::close(fd) != 0) return last_error();
  if (::rename(write.temporary.c_str(), write.target.c_str()) != 0) return last_error();
  // The rename itself lives in the folder: flush it too so the new name survives a power loss.
  auto folder = write.target.parent_path();
  if (folder.empty()) folder = ".";
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace vexul::atomic_file
