// The sign-in screens in the real window, driven through WebKit's own WebDriver by the interface's
// WebDriver client (ui/e2e/sign_in_window.mjs), against the loopback cloud and a scratch data
// folder: an unbound terminal signs in and binds with "Acessar minha loja", reaches the ready screen
// with its header block, signs out, and with the window forced offline signs in again with the same
// e-mail and password; a wrong password is refused. Three screenshots are kept. Afterwards no
// token, password or code lies in clear anywhere in the data folders, WebKit's storage included.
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

namespace vexul::sign_in_window_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_store::program;

constexpr const char* store = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
constexpr const char* operator_id = "11111111-1111-4111-8111-111111111111";
constexpr const char* email = "ana@loja.com";
constexpr const char* password = "senha-da-ana";
constexpr const char* access_token = "jwt-da-conta-ana-0123456789";

// The text as stored in a file: its bytes, or the UTF-16 of WebKit's local storage.
bool file_holds(const fs::path& file, const std::string& text) {
  const std::string bytes = testing::read_text_file(file.string());
  std::string wide;
  for (char c : text) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  return bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos;
}

std::vector<std::string> files_holding(const fs::path& folder, const std::string& text) {
  std::vector<std::string> found;
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && file_holds(entry.path(), text)) found.push_back(entry.path().string());
  }
  return found;
}

TEST(SignInWindow, BindsOnlineThenSignsInOfflineInTheRealWindow) {
#ifndef VEXUL_TEST_BUILD
  GTEST_SKIP() << "only a test build lets WebDriver drive its window";
#else
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0')
    GTEST_SKIP() << "no X display (the test command runs ctest under xvfb-run)";
  const auto driver = program("WebKitWebDriver");
  ASSERT_TRUE(driver) << "WebKitWebDriver missing (scripts/install-deps.sh installs webkit2gtk-driver)";
  const auto node = program("node");
  ASSERT_TRUE(node) << "node missing";

  testing::TempDir home;
  const fs::path data = home / "br.com.vexul.desktop";
  const fs::path roaming = home / "roaming";
  fs::create_directories(data);
  testing::FakeCloud cloud;
  testing::FakeCatalog catalog(cloud);
  testing::FakeAccount account(cloud);
  catalog.set_operator_status({{"operator_id", operator_id}, {"admin", true}, {"store_name", "Loja Centro"}});
  catalog.add_product(testing::fake_product(1, "Café torrado 500 g", 1890));
  account.add({operator_id, email, password, access_token});
  account.set_roles(json::array({{{"establishment_id", store}, {"role", "admin"}}}));
  account.add_store({store, "Loja Centro", operator_id});
  json permissions = json::object();
  for (const char* key : {"sales.read", "sales.write", "users.manage", "sellers.manage"}) permissions[key] = true;
  account.set_access(
      {{"kind", "user"},
       {"id", operator_id},
       {"revision", 2},
       {"document",
        {{"name", "Ana"}, {"login", email}, {"role", "admin"}, {"active", true}, {"permissions", permissions}}}});

  const fs::path shots = fs::path(VEXUL_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  for (const char* name : {"sign-in-form", "sign-in-ready", "sign-in-offline-refused"}) {
    fs::remove(shots / (std::string(name) + ".png"));
  }
  testing::ProcessOptions options;
  options.env = cloud.process_environment(home / "ca.pem");
  options.env["LOCALAPPDATA"] = home.path().string();
  options.env["XDG_CONFIG_HOME"] = roaming.string();
  options.env["VEXUL_E2E_EXE"] = std::string(VEXUL_EXE);
  options.env["VEXUL_E2E_SHOTS"] = shots.string();
  options.env["VEXUL_E2E_EMAIL"] = email;
  options.env["VEXUL_E2E_PASSWORD"] = password;
  options.env["VEXUL_E2E_DRIVER"] = *driver;
  options.env["VEXUL_TEST_STAY_OPEN"] = std::nullopt;
  options.timeout = std::chrono::seconds(420);
  const auto result =
      testing::run_process(*node, {std::string(VEXUL_SOURCE_DIR) + "/ui/e2e/sign_in_window.mjs"}, options);
  const std::string log = testing::read_text_file((data / "logs" / "startup.log").string());
  ASSERT_FALSE(result.timed_out) << result.out << result.err << log;
  // The client's report is its last line of output.
  std::string last;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("{")) last = line;
  }
  const json report = json::parse(last, nullptr, false);
  ASSERT_TRUE(report.is_object()) << result.out << result.err;
  ASSERT_EQ(report.value("ok", false), true) << report.dump(2) << "\n" << result.err << log;

  // (a) The form, then "Acessar minha loja" bound the terminal and the session is ready.
  EXPECT_EQ(report["form"], "Acesso à loja");
  EXPECT_EQ(report["ready"], json({{"role", "Administrador"}, {"store", "Loja Centro"}, {"button", "Sair da conta"}}));
  auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", store);
  EXPECT_EQ(sqlite::query_text(db, "SELECT name FROM terminal_bindings"), "VEXUL Zaduza Duzivuzed");
  EXPECT_EQ(sqlite::query_int64(db, "SELECT count(*) FROM products"), 1);
  EXPECT_EQ(sqlite::query_int64(db, "SELECT count(*) FROM offline_access WHERE role='admin'"), 1);
  EXPECT_EQ(sqlite::query_int64(db, "SELECT count(*) FROM operator_offline_access"), 1)
      << "the online sign-in prepared the offline one";

  // (b) Offline, the same e-mail and password; a wrong one refused.
  EXPECT_EQ(report["offline"], false);
  // Offline, the session names the store by this terminal's binding (the name "Acessar minha loja"
  // gave it), as the offline sign-in does.
  EXPECT_EQ(report["offline_ready"],
            json({{"role", "Administrador"}, {"store", "VEXUL Zaduza Duzivuzed"}, {"button", "Sair da conta"}}));
  EXPECT_EQ(report["refusal"],
            "Não foi possível confirmar o acesso sem internet com esta conta. Entre online para atualizar a "
            "autorização.");
  for (const char* key : {"form_shot", "ready_shot", "refusal_shot"}) {
    const std::string png = testing::read_text_file(report.value(key, ""));
    ASSERT_GT(png.size(), 1000u) << key;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << key;
  }

  // Nothing secret in clear on disk: not the tokens the account handed out, not the password. (The
  // e-mail is no secret: the operator's record holds it, which shows the search reads the files.)
  EXPECT_FALSE(files_holding(home.path(), email).empty());
  const std::string refresh = testing::FakeAccount::refresh_of({operator_id, email, password, access_token});
  for (const std::string& secret : {std::string(access_token), refresh, std::string(password)}) {
    EXPECT_EQ(files_holding(home.path(), secret), std::vector<std::string>{}) << secret;
  }
  for (const char* secret : {password, access_token}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
#endif
}

}  // namespace
}  // namespace vexul::sign_in_window_test
