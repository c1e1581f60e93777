// The shared closing panel in the real window: an operator signed in offline, with the cloud
// sign-in's session kept as the interface keeps it, closes the open cash; the panel starts the
// closing with the loopback central service and shows that another computer has not confirmed yet.
// The panel is photographed.
#include "access/offline_access.h"
#include "access/terminal_queries.h"
#include "cash/commercial_device.h"
#include "storage/establishment_storage.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "fakes/fake_central.h"
#include "fakes/fake_shop.h"
#include "window_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace vexul::closing_window_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using window_store::big_endian;
using window_store::cashier;
using window_store::logged;
using window_store::run;
using window_store::store;
// Given to both the local database and the central service, so that both sides speak of the same
// cash session.
constexpr const char* session_id = "a1111111-1111-4111-8111-111111111111";
// The panel shows the first eight characters of this id, "7e1a0000", and the expected text below
// depends on them.
constexpr const char* other_terminal = "7e1a0000-0000-4000-8000-000000000002";
constexpr const char* token = "token-da-janela";

// Fills the local side of the open cash. The terminal id returned by the helper is used in the
// configuration, the session and the opening movement, so the three rows belong together.
void prepare_store(const fs::path& legacy) {
  auto db = establishment_storage::open_establishment_database(legacy, store);
  const std::string terminal = window_store::prepare_signed_in_store(db, {"cash.manage", "sales.write", "sales.read"});
  run(db, "INSERT INTO cash_configuration VALUES(?1,?2,1,?3)",
      {store, terminal, json{{"terminal_id", terminal}, {"revision", 1}, {"model", "single"}}.dump()});
  // The document repeats values also stored in the row's columns: id, terminal, status "open" and
  // revision 3. Change both together. Its configuration revision is the 1 written just above.
  const json document = {{"id", session_id},
                         {"terminal_id", terminal},
                         {"revision", 3},
                         {"status", "open"},
                         {"opened_at", "2026-05-01T11:00:00Z"},
                         {"configuration_revision", 1}};
  run(db, "INSERT INTO cash_sessions VALUES(?1,?2,?3,'open',3,?4,'')", {store, session_id, terminal, document.dump()});
  // The opening movement holds 15000 in cash, the same amount the test gives the central service
  // for this session.
  run(db,
      "INSERT INTO cash_movements VALUES(?1,'0be00000-0000-4000-8000-000000000001',?2,"
      "'0be00000-0000-4000-8000-000000000001',?3,?4,'open','2026-05-01T11:00:00Z','Abertura','{\"cash\":15000}',"
      "NULL,0)",
      {store, session_id, terminal, cashier});
}

// The device key made when the terminal was bound, protected for the user the window runs as.
void make_device_key(const fs::path& legacy, const fs::path& roaming) {
  // The key is made in this process but used by the window's process, so the configuration
  // directory is switched for the duration of the call. The old value is copied first because the
  // pointer from getenv may not stay valid after setenv.
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string kept = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", roaming.c_str(), 1);
  {
    // The inner block closes the database before the variable is put back.
    auto db = establishment_storage::open_establishment_database(legacy, store);
    commercial_device::create_device_key(db, commercial_device::native_identity(db, store));
  }
  // A variable that was unset is removed again, not left as an empty text, so later tests in this
  // process see the environment they started with.
  if (saved) ::setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

// Sets up one session on both sides, local and central, runs the program once and reads the
// panel's text from a log line. The central service knows of a terminal that never answers, which
// is what the panel has to report.
TEST(ClosingWindow, ThePanelShowsTheComputerThatHasNotConfirmed) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0')
    GTEST_SKIP() << "no X display (the test command runs ctest under xvfb-run)";

  testing::TempDir home;
  const fs::path data = home.path() / "br.com.vexul.desktop";
  fs::create_directories(data);
  prepare_store(data / "vexul.sqlite3");
  // Works on the database that prepare_store has just filled, so it must come after it.
  make_device_key(data / "vexul.sqlite3", home.path() / "roaming");

  // Both the shop and the central service are built on this cloud, so it is declared first and
  // destroyed last.
  testing::FakeCloud cloud;
  testing::FakeShop shop{cloud};
  testing::FakeCentral central{cloud, store};
  // The account's token is also the access token of the session handed over in the probe; the two
  // must match for the cloud to recognise the operator.
  shop.account.add({cashier, "ana@loja.com", "senha-da-ana", token});
  shop.catalog.set_operator_status({{"operator_id", cashier}, {"admin", true}, {"store_name", "Loja Centro"}});
  // Opened with the id, amount and revision 3 written locally, but for the other terminal, whose
  // confirmation stays outstanding.
  central.open_session(session_id, other_terminal, 15000, 3, {other_terminal});

  const fs::path shots = fs::path(VEXUL_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  const fs::path shot = shots / "cash-closing-panel.png";
  // A picture from an earlier run must not pass for this one.
  fs::remove(shot);

  testing::ProcessOptions options;
  options.env = cloud.process_environment(home.path() / "cloud.pem");
  // A merge leaves keys that are already present untouched, so where both maps set a variable the
  // cloud's value stays. Each service has its own certificate file.
  options.env.merge(central.process_environment(home.path() / "central.pem"));
  window_store::aim_at_home(options, home.path());
  options.env["VEXUL_TEST_CLOSING_SNAPSHOT"] = shot.string();
  // The expiry is taken from the current time, so the session stays valid for an hour, well beyond
  // the 150-second limit on the run.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  options.env["VEXUL_TEST_CLOSING_PROBE"] =
      json{{"signin", {{"store", store}, {"login", "ana@loja.com"}, {"secret", "senha-da-ana"}}},
           {"storage_key", "sb-127-auth-token"},
           {"cloud_session",
            {{"access_token", token},
             {"refresh_token", "renovacao"},
             {"token_type", "bearer"},
             {"expires_in", 3600},
             {"expires_at", now + 3600},
             {"user", {{"id", cashier}, {"email", "ana@loja.com"}}}}}}
          .dump();
  options.timeout = std::chrono::seconds(150);
  const auto result = testing::run_process(VEXUL_EXE, {}, options);
  const std::string log = testing::read_text_file((data / "logs" / "startup.log").string());
  ASSERT_FALSE(result.timed_out) << log;
  ASSERT_EQ(result.exit_code, 0) << result.err << log;

  const json panel = logged(log, "test: closing panel ");
  // Checked before the fields are read, because indexing a constant JSON value needs an object
  // that has the key.
  ASSERT_TRUE(panel.is_object()) << log;
  ASSERT_TRUE(panel["signin"].contains("ok")) << panel.dump(2);
  ASSERT_EQ(panel["blocker"], true) << panel.dump(2);
  const std::string text = panel["panel"];
  EXPECT_NE(text.find("Conferência de todos os computadores"), std::string::npos) << text;
  EXPECT_NE(text.find("Terminal 7e1a0000: confirmação ainda não recebida. Conecte esse computador e mantenha o VEXUL "
                      "aberto para sincronizar."),
            std::string::npos)
      << text;
  // Only the first action is fixed; the panel may send others after it.
  EXPECT_EQ(central.actions().front(), "start");
  // The token is handed over in the probe but must not be written to the log.
  EXPECT_EQ(log.find(token), std::string::npos);

  const std::string png = testing::read_text_file(shot.string());
  // Ensures there is more than a bare header before the signature is compared.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
}  // namespace vexul::closing_window_test
