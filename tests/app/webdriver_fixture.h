#pragma once

// The fixture of the tests that drive the real window through WebKit's own WebDriver: only a test
// build lets WebDriver drive its windows, on an X display, with WebKit's driver installed.

#include "window_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace vexul::window_store {

class WebDriverWindow : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef VEXUL_TEST_BUILD
    GTEST_SKIP() << "only a test build lets WebDriver drive its windows";
#endif
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
      GTEST_SKIP() << "no X display (the test command runs ctest under xvfb-run)";
    const auto found = program("WebKitWebDriver");
    ASSERT_TRUE(found) << "WebKitWebDriver missing (scripts/install-deps.sh installs webkit2gtk-driver)";
    driver = *found;
  }
  std::string driver;
};

// The build's screenshots' folder, made if missing, without the `{prefix}{name}.png` of an earlier
// run: a shot the client failed to take is then missing, not found from the last run.
inline std::filesystem::path fresh_shots(const std::string& prefix, std::initializer_list<const char*> names) {
  const std::filesystem::path shots = std::filesystem::path(VEXUL_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(shots);
  for (const char* name : names) std::filesystem::remove(shots / (prefix + name + ".png"));
  return shots;
}

// What a WebDriver client is given to drive the program: its home (aim_at_home), the program,
// the screenshots' folder, Ana's account and the driver; the probes and snapshots other tests
// use are unset. A test adds its own settings after.
inline testing::ProcessOptions client_options(const std::filesystem::path& home, const std::filesystem::path& shots,
                                              const std::string& driver, std::chrono::seconds timeout) {
  testing::ProcessOptions options;
  aim_at_home(options, home);
  options.env["VEXUL_E2E_EXE"] = std::string(VEXUL_EXE);
  options.env["VEXUL_E2E_SHOTS"] = shots.string();
  options.env["VEXUL_E2E_EMAIL"] = "ana@loja.com";
  options.env["VEXUL_E2E_PASSWORD"] = "senha-da-ana";
  options.env["VEXUL_E2E_DRIVER"] = driver;
  for (const char* name :
       {"VEXUL_TEST_PDV_SNAPSHOTS", "VEXUL_TEST_PDV_PROBE", "VEXUL_TEST_PDV_SIGNIN", "VEXUL_TEST_SAVE_AS_SNAPSHOT"})
    options.env[name] = std::nullopt;
  options.timeout = timeout;
  return options;
}

// A screenshot the client reported: the name of a PNG file more than `wider_than` pixels wide.
inline void expect_png(const nlohmann::json& file, std::uint32_t wider_than = 0) {
  ASSERT_TRUE(file.is_string()) << file;
  const std::string png = testing::read_text_file(file.get<std::string>());
  ASSERT_GT(png.size(), 24u) << file;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << file;
  EXPECT_GT(big_endian(png, 16), wider_than) << file;
}

}  // namespace vexul::window_store
