#pragma once

// What the tests that drive the program against vexul-cloud share: the program's log read for
// the remote calls and steps that did not go through, and the real window's clients run over a
// data folder no program holds any more.

#include "app/window_store.h"
#include "common/driver.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vexul::server_e2e {

// The program's log lines of remote calls that did not end in a 200 with a JSON answer, and of
// any step it gave up on: a whole run against the server has none.
inline std::vector<std::string> failed_steps(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const bool rpc = line.find(" rpc: ") != std::string::npos && line.find(" status=200 ") == std::string::npos;
    const bool unreadable = line.find("valid_json=false") != std::string::npos;
    const bool given_up =
        line.find("unavailable") != std::string::npos || line.find("Preferências inválidas") != std::string::npos;
    if (rpc || unreadable || given_up) out.push_back(line);
  }
  return out;
}

// Blocks until no program holds the data folder's process lock: a window the client has closed
// may still be ending, and a program started meanwhile would end at once as a second instance.
inline void wait_for_the_program(const std::filesystem::path& data) {
  const int fd = ::open((data / "vexul.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

inline nlohmann::json run_client(const std::string& script, const testing::ProcessOptions& options,
                                 const std::filesystem::path& data) {
  wait_for_the_program(data);
  return window_store::run_window_client(script, options, data / "logs" / "startup.log");
}

inline testing::DriverRun run_driver_after_the_window(const std::filesystem::path& home,
                                                      const std::vector<nlohmann::json>& requests,
                                                      const std::map<std::string, std::optional<std::string>>& env) {
  wait_for_the_program(home / testing::identifier_folder);
  return testing::run_driver(home, requests, env);
}

}  // namespace vexul::server_e2e
