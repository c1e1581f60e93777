#pragma once

// Runs vexul-driver with a list of requests and parses what it wrote: one JSON line per emitted
// event and per reply. A test target that uses it defines VEXUL_DRIVER_EXE (the driver's path),
// e.g. target_compile_definitions(test_x PRIVATE VEXUL_DRIVER_EXE="$<TARGET_FILE:vexul-driver>").
//
//   auto run = testing::run_driver(dir.path(), {testing::request("stores")});
//   EXPECT_EQ(run.replies().at(0), (nlohmann::json{{"ok", nlohmann::json::array()}}));

#include "common/subprocess.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef VEXUL_DRIVER_EXE
#error "define VEXUL_DRIVER_EXE for the tests that run vexul-driver"
#endif

namespace vexul::testing {

inline constexpr const char* driver_exe = VEXUL_DRIVER_EXE;
inline constexpr const char* identifier_folder = "br.com.vexul.desktop";

// One request line; window "main" on its own page unless given.
inline nlohmann::json request(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                              const std::string& window = "main", std::optional<std::string> url = std::nullopt) {
  nlohmann::json line{{"window", window}, {"command", command}, {"args", std::move(args)}};
  if (url) line["url"] = *url;
  return line;
}

struct DriverRun {
  ProcessResult process;
  std::vector<nlohmann::json> lines;  // every stdout line, parsed, in order

  // The reply lines ({"ok": v} / {"err": t}) in request order.
  std::vector<nlohmann::json> replies() const {
    std::vector<nlohmann::json> out;
    for (const auto& line : lines) {
      if (!line.contains("event")) out.push_back(line);
    }
    return out;
  }
  // For each request, the names of the events written before its reply.
  std::vector<std::vector<std::string>> events() const {
    std::vector<std::vector<std::string>> out(1);
    for (const auto& line : lines) {
      if (line.contains("event")) out.back().push_back(line["event"].get<std::string>());
      else out.emplace_back();
    }
    out.pop_back();
    return out;
  }
  // The whole event lines written before the reply to the request at `index` (0-based), in order.
  std::vector<nlohmann::json> event_lines(std::size_t index) const {
    std::vector<nlohmann::json> out;
    std::size_t reply = 0;
    for (const auto& line : lines) {
      if (!line.contains("event")) {
        if (reply++ == index) return out;
        out.clear();
        continue;
      }
      out.push_back(line);
    }
    return {};
  }
};

// The driver over the data folder `local_app_data`/br.com.vexul.desktop, with XDG_CONFIG_HOME
// (the roaming folder) under `local_app_data` too unless `env` says otherwise, fed these request
// lines as text: for lines no JSON value writes (a -0, a malformed or very deep line).
inline DriverRun run_driver_lines(const std::filesystem::path& local_app_data, const std::vector<std::string>& lines,
                                  std::map<std::string, std::optional<std::string>> env = {}) {
  ProcessOptions options;
  options.env = std::move(env);
  options.env.emplace("LOCALAPPDATA", local_app_data.string());
  options.env.emplace("XDG_CONFIG_HOME", (local_app_data / "roaming").string());
  for (const auto& line : lines) options.input += line + "\n";
  DriverRun run;
  run.process = run_process(driver_exe, {}, options);
  std::istringstream out(run.process.out);
  std::string line;
  while (std::getline(out, line)) {
    if (line.empty()) continue;
    try {
      run.lines.push_back(nlohmann::json::parse(line));
    } catch (const std::exception&) {
      run.lines.push_back(nlohmann::json{{"unparsed", line}});
    }
  }
  return run;
}

// The same with one line per request value.
inline DriverRun run_driver(const std::filesystem::path& local_app_data, const std::vector<nlohmann::json>& requests,
                            std::map<std::string, std::optional<std::string>> env = {}) {
  std::vector<std::string> lines;
  for (const auto& line : requests) lines.push_back(line.dump());
  return run_driver_lines(local_app_data, lines, std::move(env));
}

inline nlohmann::json ok(nlohmann::json value) { return nlohmann::json{{"ok", std::move(value)}}; }
inline nlohmann::json err(const std::string& text) { return nlohmann::json{{"err", text}}; }

}  // namespace vexul::testing
