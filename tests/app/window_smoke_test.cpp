// The real executable with a real window on the X display the test command provides: the main page
// loads from the packaged scheme, the page reaches the native half and back, the catalog menu entry
// opens its window, and the main window is photographed.
#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "window_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace vexul {
namespace {

namespace fs = std::filesystem;
using window_store::big_endian;

std::vector<std::string> messages(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    auto pid = line.find(" pid=");
    auto space = pid == std::string::npos ? std::string::npos : line.find(' ', pid + 1);
    out.push_back(space == std::string::npos ? line : line.substr(space + 1));
  }
  return out;
}

std::size_t index_of(const std::vector<std::string>& lines, std::string_view prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) == 0) return i;
  }
  return lines.size();
}

TEST(WindowSmoke, MainWindowLoadsAnswersAndIsPhotographed) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0')
    GTEST_SKIP() << "no X display (the test command runs ctest under xvfb-run)";

  testing::TempDir home;
  const fs::path shots = fs::path(VEXUL_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  const fs::path shot = shots / "main-window.png";
  fs::remove(shot);

  testing::ProcessOptions options;
  options.env["LOCALAPPDATA"] = home.path().string();
  options.env["VEXUL_TEST_SNAPSHOT"] = shot.string();
  options.env["VEXUL_TEST_STAY_OPEN"] = std::nullopt;
  options.timeout = std::chrono::seconds(90);
  const auto result = testing::run_process(VEXUL_EXE, {}, options);
  const std::string log = testing::read_text_file((home / "br.com.vexul.desktop" / "logs" / "startup.log").string());
  ASSERT_FALSE(result.timed_out) << log;
  ASSERT_EQ(result.exit_code, 0) << result.err << log;

  const auto lines = messages(log);
  const std::vector<std::string> in_order = {
      "context: identifier=br.com.vexul.desktop",
      "setup: creating main WebView with desktop.html",
      "setup: main WebView created; commercial menu ready",
      "main: packaged navigation allowed",
      "main: page event=Started",
      "main: packaged resource status=200 entry=true",
      "main: page event=Finished",
      "test: probe {",
      "test: catalog window open",
      "test: snapshot written",
      "shutdown: normal",
  };
  std::size_t previous = 0;
  for (const auto& expected : in_order) {
    const std::size_t at = index_of(lines, expected);
    ASSERT_LT(at, lines.size()) << expected << "\n" << log;
    EXPECT_GE(at, previous) << expected << "\n" << log;
    previous = at;
  }
  EXPECT_EQ(log.find("packaged resource status=4"), std::string::npos) << "every packaged file was found\n" << log;

  const std::string& probe_line = lines[index_of(lines, "test: probe {")];
  const auto probe = nlohmann::json::parse(probe_line.substr(std::string("test: probe ").size()));
  EXPECT_EQ(probe["bridge"], true);
  EXPECT_EQ(probe["secure"], true) << "the packaged scheme is a secure context";
  EXPECT_EQ(probe["label"], "main");
  EXPECT_EQ(probe["title"], "VEXUL");
  // A command answers with its JSON value or its one message string.
  ASSERT_TRUE(probe["stores"].is_object());
  EXPECT_TRUE(probe["stores"].contains("ok") || probe["stores"]["err"].is_string()) << probe.dump();
  EXPECT_TRUE(probe["unknown"]["err"].is_string()) << probe.dump();
  // An event emitted by the page comes back through the native half to its listener.
  EXPECT_EQ(probe["event"], (nlohmann::json{{"n", 1}})) << probe.dump();
  // Local storage and same-origin fetch work on the packaged scheme; the policy header is enforced.
  EXPECT_EQ(probe["storage"], "1");
  EXPECT_EQ(probe["fetch"], 200);
  EXPECT_EQ(probe["eval"], "blocked");
  EXPECT_TRUE(probe["root_text"].is_string() && !probe["root_text"].get<std::string>().empty())
      << "the interface rendered";

  const std::string png = testing::read_text_file(shot.string());
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(big_endian(png, 16), 1280u) << "width of the visible web view";
  EXPECT_GT(big_endian(png, 20), 600u) << "height below the menu bar";
}

}  // namespace
}  // namespace vexul
