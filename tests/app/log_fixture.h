#pragma once

// Opens a start-up log in a temporary LOCALAPPDATA so a test can read the lines the code under test
// wrote. Each test runs in its own process, so the process-wide log is this test's alone.

#include "app/startup_log.h"
#include "common/subprocess.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace vexul::testing {

class StartupLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", home_.path().c_str(), 1);
    log_ = startup_log::open_startup_log();
    baseline_ = read_text_file(log_.string()).size();
  }

  // The messages written since SetUp, without the time and pid prefix.
  std::vector<std::string> lines() const {
    std::istringstream in(read_text_file(log_.string()).substr(baseline_));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      auto pid = line.find(" pid=");
      auto space = pid == std::string::npos ? std::string::npos : line.find(' ', pid + 1);
      out.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return out;
  }

  std::vector<std::string> take_lines() {
    auto out = lines();
    baseline_ = read_text_file(log_.string()).size();
    return out;
  }

  TempDir home_;
  std::filesystem::path log_;
  std::size_t baseline_ = 0;
};

}  // namespace vexul::testing
