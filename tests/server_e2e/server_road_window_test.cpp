// The real window against the shop's own cloud, no fake: vexul-cloud served over a private
// PostgreSQL cluster, a store and its administrator made by `create-store`, and the program driven
// through WebKit's own WebDriver by the interface's client (ui/e2e/sign_in_window.mjs). The new
// administrator signs in with the e-mail and password `create-store` was given, binds the terminal
// with "Acessar minha loja", reaches the ready screen with the store's name, and the terminal is on
// the server and the demonstration catalogue in the program's file; signed out, the same account
// signs in offline.

#include "storage/establishment_storage.h"
#include "support/sqlite.h"

#include "app/webdriver_fixture.h"
#include "app/window_store.h"
#include "common/temp_dir.h"
#include "served_cloud.h"

#include <gtest/gtest.h>

namespace vexul::server_e2e {
namespace {

class ServerRoadWindow : public window_store::WebDriverWindow {};

TEST_F(ServerRoadWindow, TheNewAdministratorSignsInAndBindsTheTerminalInTheRealWindow) {
#ifdef VEXUL_TEST_BUILD
  ServedCloud cloud;
  cloud.exec("select vexul_private.seed_demo_catalog($1::uuid)", {cloud.store});
  testing::TempDir home;
  const fs::path data = home.path() / "br.com.vexul.desktop";
  fs::create_directories(data);
  const fs::path shots = window_store::fresh_shots("", {"sign-in-form", "sign-in-ready", "sign-in-offline-refused"});
  testing::ProcessOptions options = window_store::client_options(home.path(), shots, driver, std::chrono::seconds(420));
  for (const auto& [name, value] : cloud.program_environment()) options.env[name] = value;
  options.env["VEXUL_E2E_EMAIL"] = cloud.admin_email;
  options.env["VEXUL_E2E_PASSWORD"] = cloud.admin_password;
  options.env["VEXUL_TEST_STAY_OPEN"] = std::nullopt;
  const json report = window_store::run_window_client("sign_in_window.mjs", options, data / "logs" / "startup.log");
  ASSERT_EQ(report.value("ok", false), true) << report.dump(2) << "\n" << cloud.log();

  EXPECT_EQ(report["form"], "Acesso à loja");
  EXPECT_EQ(report["ready"], json({{"role", "Administrador"}, {"store", "Loja E2E"}, {"button", "Sair da conta"}}));
  EXPECT_EQ(report["offline"], false);
  EXPECT_EQ(report["refusal"],
            "Não foi possível confirmar o acesso sem internet com esta conta. Entre online para atualizar a "
            "autorização.");

  EXPECT_EQ(
      cloud.count("select count(*) from public.terminals where establishment_id = $1::uuid and revoked_at is null",
                  {cloud.store}),
      1);
  auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", cloud.store);
  EXPECT_EQ(sqlite::query_int64(db, "SELECT count(*) FROM products"),
            cloud.count("select count(*) from public.products where establishment_id = $1::uuid", {cloud.store}));
  EXPECT_EQ(sqlite::query_int64(db, "SELECT count(*) FROM offline_access WHERE role='admin'"), 1);
  for (const auto& key : {"form_shot", "ready_shot", "refusal_shot"}) window_store::expect_png(report[key], 600);
  const std::string log = report.value("log", "");
  EXPECT_EQ(log.find(cloud.admin_password), std::string::npos) << "the password never reaches the log";
#endif
}

}  // namespace
}  // namespace vexul::server_e2e
