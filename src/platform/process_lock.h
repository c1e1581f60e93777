#pragma once

// One running instance per data folder: an exclusive lock on the lock file, held by an open
// descriptor for the life of the process. flock belongs to the open file description, so closing
// some other descriptor of the same file (as SQLite does with its own) never drops it, and the
// descriptor is close-on-exec so no child process inherits the lock.

#include <filesystem>
#include <memory>

namespace vexul::process_lock {

// The open, locked lock file. Destroying it releases the lock; the file stays on disk.
class ProcessLock {
 public:
  explicit ProcessLock(int fd) : fd_(fd) {}
  ~ProcessLock();
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
  int descriptor() const { return fd_; }

 private:
  int fd_;
};

enum class Outcome { locked, held };

struct Acquired {
  Outcome outcome = Outcome::held;
  std::shared_ptr<ProcessLock> lock;  // set when locked
};

// Opens (creating, never truncating; mode 0600) and tries the lock without waiting. "held" when
// another process holds it; any other failure throws Failure with the system's error text.
Acquired acquire_process_lock(const std::filesystem::path& path);

}  // namespace vexul::process_lock
