/*
 * Opens links through whichever xdg-open comes first on PATH and checks how its ending is turned
 * into success or failure. Scripts standing in for the real opener supply the exit statuses, so no
 * browser starts. PATH is shared by the whole process and must be restored after each test.
 */
#include "platform/url_opener.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace vexul {
namespace {

// An `xdg-open` of the given shell body, first on PATH while the object lives.
class FakeOpener {
 public:
  explicit FakeOpener(const std::string& body) : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    const auto script = bin_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", (bin_.path().string() + ":" + old_path_).c_str(), 1);
  }
  // PATH is restored before the members are destroyed, so it never names a folder that is already
  // gone.
  ~FakeOpener() { ::setenv("PATH", old_path_.c_str(), 1); }

 private:
  testing::TempDir bin_;
  std::string old_path_;
};

TEST(UrlOpener, TheOpenersExitStatusDecides) {
  struct Case {
    const char* body;
    bool opened;
  };
  const Case cases[] = {
      {"exit 0", true},
      {"exit 1", false},  // no browser or handler for the link
      {"exit 4", false},
      {"kill -9 $$", false},  // ended by a signal
  };
  for (const auto& c : cases) {
    // Built anew for each row, so one script's folder leaves PATH before the next is added.
    FakeOpener opener(c.body);
    EXPECT_EQ(url_opener::open_url("https://wa.me/5511987654321?text=Oi"), c.opened) << c.body;
  }
}

TEST(UrlOpener, AnOpenerStillRunningAfterTheWaitHasHandedTheLinkOn) {
  // With exec, sleep replaces the shell and keeps its process, so the opener itself is still
  // running when the zero wait ends.
  FakeOpener opener("exec sleep 2");
  EXPECT_TRUE(url_opener::open_url("https://wa.me/5511987654321?text=Oi", std::chrono::milliseconds(0)));
}

TEST(UrlOpener, NoOpenerOnPathIsAFailure) {
  testing::TempDir empty;
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", empty.path().c_str(), 1);
  EXPECT_FALSE(url_opener::open_url("https://wa.me/5511987654321?text=Oi"));
  ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace vexul
