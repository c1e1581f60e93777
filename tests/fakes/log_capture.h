#pragma once

// Captures the lines the cloud clients write to the log, for the life of one test.

#include "support/log_sink.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::testing {

class LogCapture {
 public:
  LogCapture() {
    clear();
    log_sink::set_log_sink(&record);
  }
  ~LogCapture() { log_sink::set_log_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex());
    return store();
  }
  void clear() {
    std::lock_guard lock(mutex());
    store().clear();
  }
  // True when some line contains `text`.
  bool contains(std::string_view text) const {
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& store() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void record(std::string_view line) {
    std::lock_guard lock(mutex());
    store().emplace_back(line);
  }
};

}  // namespace vexul::testing
