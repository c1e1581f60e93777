#pragma once

// The fixture of the tests that drive the real window through WebKit's own WebDriver: only a test
// build lets WebDriver drive its windows, on an X display, with WebKit's driver installed.

#include "window_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

}  // namespace vexul::window_store
