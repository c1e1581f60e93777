// Numbers in command arguments end to end, written as the page's text writes them: the JSON reader
// takes -0 as a floating-point number, so no integer argument of any width reads it.

#include "common/driver.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexul {
namespace {

TEST(DriverArguments, MinusZeroIsNoInteger) {
  struct Case {
    std::string line, reply;
  };
  const std::vector<Case> cases = {
      {R"({"command":"product_admin_save","args":{"store":"s","product":"p","operation":"o","expected":-0,)"
       R"("available":0,"target":0,"document":{}}})",
       "invalid args `expected` for command `product_admin_save`: invalid type: floating point `-0.0`, expected i64"},
      {R"({"command":"printer_settings","args":{"store":"s","value":{"width_mm":-0}}})",
       "invalid args `value` for command `printer_settings`: invalid type: floating point `-0.0`, expected u16"},
      {R"({"command":"printer_settings","args":{"store":"s","value":{"final_feed_lines":-0 }}})",
       "invalid args `value` for command `printer_settings`: invalid type: floating point `-0.0`, expected u8"},
      {R"({"command":"export_file","args":{"store":"s","name":"a.pdf","bytes":[0,-0]}})",
       "invalid args `bytes` for command `export_file`: invalid type: floating point `-0.0`, expected u8"},
      {R"({"command":"sale_products","args":{"store":"s","secret":"","term":"","offset":-0}})",
       "invalid args `offset` for command `sale_products`: invalid type: floating point `-0.0`, expected u64"},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(c.line);
  // 0 itself is read: whatever the command then answers, it is no argument refusal.
  lines.push_back(R"({"command":"sale_products","args":{"store":"s","secret":"","term":"","offset":0}})");
  testing::TempDir dir;
  const auto run = testing::run_driver_lines(dir.path(), lines);
  ASSERT_EQ(run.process.exit_code, 0) << run.process.err;
  const auto replies = run.replies();
  ASSERT_EQ(replies.size(), lines.size()) << run.process.out;
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(replies[i], testing::err(cases[i].reply)) << cases[i].line;
  EXPECT_EQ(replies.back().dump().find("invalid args"), std::string::npos) << replies.back();
}

}  // namespace
}  // namespace vexul
