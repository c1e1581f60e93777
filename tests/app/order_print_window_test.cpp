// An order saved in the real order window prints by itself only when the terminal's printer
// settings ask for it: the window driven through WebKit's own WebDriver (ui/e2e/order_window.mjs),
// against a private CUPS scheduler whose raw queue captures every job. With `automatic_order` on,
// the queue receives the order once; with it off, no print job is made at all.
#include "printing/printer_settings.h"
#include "storage/establishment_storage.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "printing/private_cups.h"
#include "window_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace vexul::order_print_window_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_store::program;

struct Saved {
  json report;
  std::int64_t print_jobs = 0;
  std::int64_t orders = 0;
};

// Saves one order through the window, the terminal printing directly to `queue`.
Saved save_an_order(testing::PrivateCups& cups, bool automatic_order) {
  testing::TempDir home;
  const fs::path data = home.path() / "br.com.vexul.desktop";
  fs::create_directories(data);
  {
    window_store::prepare_sale_store(data / "vexul.sqlite3");
    auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", window_store::store);
    auto settings = printer_settings::default_printer_settings();
    settings.printer_name = "Balcao80";
    settings.transport = "esc_pos";
    settings.direct = true;
    settings.automatic_sale = false;
    settings.automatic_order = automatic_order;
    printer_settings::save_printer_settings(db, window_store::store, settings);
  }
  testing::ProcessOptions options;
  window_store::aim_at_home(options, home.path());
  for (auto& [name, value] : cups.env()) options.env[name] = value;
  options.env["VEXUL_E2E_EXE"] = std::string(VEXUL_EXE);
  options.env["VEXUL_E2E_SHOTS"] = (fs::path(VEXUL_BINARY_DIR) / "screenshots").string();
  options.env["VEXUL_E2E_EMAIL"] = "ana@loja.com";
  options.env["VEXUL_E2E_PASSWORD"] = "senha-da-ana";
  options.env["VEXUL_E2E_DRIVER"] = *program("WebKitWebDriver");
  for (const char* name : {"VEXUL_TEST_PDV_SNAPSHOTS", "VEXUL_TEST_PDV_PROBE", "VEXUL_TEST_PDV_SIGNIN",
                           "VEXUL_TEST_SNAPSHOT", "VEXUL_TEST_STAY_OPEN"})
    options.env[name] = std::nullopt;
  options.timeout = std::chrono::seconds(300);
  const auto result =
      testing::run_process(*program("node"), {std::string(VEXUL_SOURCE_DIR) + "/ui/e2e/order_window.mjs"}, options);
  Saved saved;
  std::string last;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("{")) last = line;
  }
  saved.report = json::parse(last, nullptr, false);
  if (!saved.report.is_object() || !saved.report.value("ok", false)) {
    saved.report["output"] = result.out + result.err;
    return saved;
  }
  auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", window_store::store);
  // The job table is made by the first print: without it, no job was ever asked.
  if (*sqlite::query_int64(db, "SELECT count(*) FROM sqlite_master WHERE name='local_document_print_jobs'") == 1) {
    saved.print_jobs = *sqlite::query_int64(db, "SELECT count(*) FROM local_document_print_jobs");
  }
  saved.orders = *sqlite::query_int64(db, "SELECT count(*) FROM pdv_heads WHERE entity_kind='order'");
  return saved;
}

TEST(OrderPrintWindow, ASavedOrderPrintsOnceOnlyWhenTheSettingsAskForIt) {
#ifndef VEXUL_TEST_BUILD
  GTEST_SKIP() << "only a test build lets WebDriver drive its windows";
#else
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0')
    GTEST_SKIP() << "no X display (the test command runs ctest under xvfb-run)";
  ASSERT_TRUE(program("WebKitWebDriver")) << "WebKitWebDriver missing (scripts/install-deps.sh installs it)";
  ASSERT_TRUE(program("node")) << "node missing";
  testing::PrivateCups cups;
  cups.add_queue("Balcao80");

  const Saved off = save_an_order(cups, false);
  ASSERT_EQ(off.report.value("ok", false), true) << off.report.dump(2);
  EXPECT_EQ(off.orders, 1);
  EXPECT_EQ(off.print_jobs, 0) << "no print asked without automatic_order";

  const Saved on = save_an_order(cups, true);
  ASSERT_EQ(on.report.value("ok", false), true) << on.report.dump(2);
  EXPECT_EQ(on.orders, 1);
  EXPECT_EQ(on.print_jobs, 1);
  // Both runs are done: the one job the queue holds is the second order's.
  const auto jobs = cups.captured(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(jobs[0].find("PEDIDO"), std::string::npos) << jobs[0];
  EXPECT_NE(jobs[0].find("PARAFUSO SEXTAVADO"), std::string::npos) << jobs[0];
#endif
}

}  // namespace
}  // namespace vexul::order_print_window_test
