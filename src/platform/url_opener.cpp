#include "platform/url_opener.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

extern char** environ;

namespace vexul::url_opener {

namespace {

// The exit status once the child ended, or nothing while it still runs.
std::optional<int> reap_if_done(pid_t child) {
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (done == child) return status;
  return std::nullopt;
}

// Waits for the child to end, `wait` at most: a pidfd becomes readable when it does.
std::optional<int> wait_for_exit(pid_t child, std::chrono::milliseconds wait) {
  if (const auto status = reap_if_done(child)) return status;
  if (wait.count() <= 0) return std::nullopt;
  // Called by number: not every C library wraps it.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (pidfd < 0) return std::nullopt;
  pollfd watched{pidfd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    break;
  }
  ::close(pidfd);
  return reap_if_done(child);
}

}  // namespace

bool open_url(const std::string& url, std::chrono::milliseconds wait) {
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  // The program reads nothing of ours: its input is /dev/null, never the process's own.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t child = 0;
  const int started = posix_spawnp(&child, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  if (const auto status = wait_for_exit(child, wait)) {
    return WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }
  try {
    std::thread([child] {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread for the reaper: the finished program stays in the process table until we end.
  }
  return true;
}

}  // namespace vexul::url_opener
