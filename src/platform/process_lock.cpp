/*
 * Makes one non-blocking attempt to lock a file and, on success, hands its descriptor to a shared
 * ProcessLock, whose destructor closes it and so ends the lock.
 */
#include "platform/process_lock.h"

#include "support/failure.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

namespace vexul::process_lock {

ProcessLock::~ProcessLock() {
  if (fd_ >= 0) ::close(fd_);
}

Acquired acquire_process_lock(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    throw Failure(path.string() + ": " + std::strerror(err));
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Copied before close, which may overwrite errno and so turn "held" into some other failure.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK || err == EAGAIN) return Acquired{Outcome::held, nullptr};
    throw Failure(path.string() + ": " + std::strerror(err));
  }
  return Acquired{Outcome::locked, std::make_shared<ProcessLock>(fd)};
}

}  // namespace vexul::process_lock
