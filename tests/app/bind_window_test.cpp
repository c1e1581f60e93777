// The catalog window's binding form in the real window, against the loopback cloud: a computer
// that has never worked for the store signs in on the page, binds with a terminal name and a new
// local code, and its store lists fill with the store; the window is photographed.
#include "storage/establishment_storage.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "fakes/fake_account.h"
#include "fakes/fake_catalog.h"
#include "window_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace vexul::bind_window_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_store::big_endian;

constexpr const char* store = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
constexpr const char* operator_id = "11111111-1111-4111-8111-111111111111";

// What follows `prefix` on the first log line that holds it.
std::optional<std::string> logged(const std::string& log, const std::string& prefix) {
  // The prefix may stand anywhere in the line, and whatever precedes it is dropped. A line that
  // ends with the prefix gives an empty string, which is still a value; nullopt means that no line
  // holds it.
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(prefix);
    if (at != std::string::npos) return line.substr(at + prefix.size());
  }
  return std::nullopt;
}

// The real executable runs as a child process. Two environment variables tell it what to fill in
// and where to write the picture; it reports what the page showed as one JSON line in its log, and
// the test reads the log, the database and the picture once the process has ended.
TEST(BindWindow, TheBindingFormBindsPullsAndFillsTheStoreLists) {
#ifndef VEXUL_TEST_BUILD
  GTEST_SKIP() << "only a test build probes the window";
#else
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0')
    GTEST_SKIP() << "no X display (the test command runs ctest under xvfb-run)";

  testing::TempDir home;
  const fs::path data = home / "br.com.vexul.desktop";
  fs::create_directories(data);
  testing::FakeCloud cloud;
  testing::FakeCatalog catalog(cloud);
  testing::FakeAccount account(cloud);
  catalog.set_operator_status({{"operator_id", operator_id}, {"admin", true}, {"store_name", "Loja Centro"}});
  catalog.add_product(testing::fake_product(1, "Café torrado 500 g", 1890));
  account.add({operator_id, "ana@loja.com", "senha-da-ana", "jwt-da-conta"});
  // This role is what the page shows beside the store before the binding, as "(admin)" in the
  // expected choices.
  account.set_roles(json::array({{{"establishment_id", store}, {"role", "admin"}}}));

  const fs::path shots = fs::path(VEXUL_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  const fs::path shot = shots / "catalog-window-bind.png";
  // The folder outlives the test, so a picture left by an earlier run could otherwise pass for
  // this one.
  fs::remove(shot);
  testing::ProcessOptions options;
  // This assigns the whole environment, so it has to come before the lines that add to it.
  options.env = cloud.process_environment(home / "ca.pem");
  window_store::aim_at_home(options, home.path());
  options.env["VEXUL_TEST_BIND_SNAPSHOT"] = shot.string();
  options.env["VEXUL_TEST_BIND_PROBE"] = json{
      {"email", "ana@loja.com"},
      {"password", "senha-da-ana"},
      {"store", store},
      {"name", "Caixa da Frente"},
      {"secret", "codigo-novo-do-terminal"}}.dump();
  options.timeout = std::chrono::seconds(240);
  const auto result = testing::run_process(VEXUL_EXE, {}, options);
  const std::string log = testing::read_text_file((data / "logs" / "startup.log").string());
  // Checked before the exit code, so a window that hangs is reported as a timeout, with its log.
  ASSERT_FALSE(result.timed_out) << log;
  ASSERT_EQ(result.exit_code, 0) << result.err << log;

  const auto probe_text = logged(log, "test: bind probe ");
  // The brace is checked first because json::parse throws on text that is not JSON, which would
  // hide the log line that explains the failure.
  ASSERT_TRUE(probe_text && probe_text->starts_with("{")) << log;
  const auto probe = json::parse(*probe_text);
  EXPECT_EQ(probe["signin"], "Conta conectada.") << probe.dump();
  EXPECT_EQ(probe["bind_shown"], true);
  // Each choice is a pair of value and label. Before the binding the label is the store id with
  // the role; afterwards, in the three lists below, it is the name given to the terminal.
  EXPECT_EQ(probe["choices"], json::array({json::array({store, std::string(store) + " (admin)"})}));
  EXPECT_EQ(probe["bind"], "Catálogo sincronizado.") << probe.dump();
  EXPECT_EQ(probe["code_cleared"], true);
  const json filled = json::array({json::array({store, "Caixa da Frente"})});
  EXPECT_EQ(probe["saved"], filled) << probe.dump();
  EXPECT_EQ(probe["sales"], filled);
  EXPECT_EQ(probe["sale"], filled);
  ASSERT_TRUE(probe["session"].is_object()) << probe.dump();
  EXPECT_EQ(probe["session"]["operator_id"], operator_id);
  EXPECT_EQ(probe["session"]["store_name"], "Loja Centro");
  EXPECT_TRUE(logged(log, "test: bind snapshot written")) << log;
  // The password and the local code went in through the probe and the token came from the account;
  // none of them may reach the log, which the checks above also print when they fail.
  for (const char* secret : {"senha-da-ana", "codigo-novo-do-terminal", "jwt-da-conta"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }

  // The same binding as through the driver: the terminal's row, its catalogue and its code.
  auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", store);
  EXPECT_EQ(sqlite::query_text(db, "SELECT name FROM terminal_bindings"), "Caixa da Frente");
  // One product was put in the catalogue, so one row shows that the binding also pulled it.
  EXPECT_EQ(sqlite::query_int64(db, "SELECT count(*) FROM products"), 1);
  EXPECT_EQ(sqlite::query_text(db, "SELECT operator_id || ':' || role FROM offline_access"),
            std::string(operator_id) + ":admin");

  const std::string png = testing::read_text_file(shot.string());
  // A PNG starts with 8 signature bytes, then 4 of chunk length and 4 of chunk type, so the width
  // is the big-endian number at byte 16 and the height ends at byte 24. A shorter file could not
  // be read at those positions.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_GE(big_endian(png, 16), 900u) << "width of the catalog window";
#endif
}

}  // namespace
}  // namespace vexul::bind_window_test
