#pragma once

// One store of vexul-cloud and the program's side of it: the establishment's own database in a
// temporary data folder, its operator's local session (the store's administrator) and the cloud
// settings that aim the program's clients at the server and trust its CA.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "access/local_session.h"
#include "cloud/central_settings.h"
#include "cloud/cloud_rpc.h"
#include "common/temp_dir.h"
#include "engine/desktop_state.h"
#include "server_fixture.h"
#include "storage/establishment_storage.h"
#include "support/failure.h"
#include "support/sqlite.h"

namespace vexul::cloud_server::testing {

// One computer of the shop: its own data folder (so its own installation id), the store's
// database in it and the operator's local session.
struct Computer {
  vexul::testing::TempDir dir;
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  sqlite::Connection db;
  local_session::LocalSession session;

  void sign_in(const std::string& store, const std::string& user) {
    db = establishment_storage::open_establishment_database(legacy, store);
    session = state.session_state->with_lock("x", [&](local_session::SessionState& s) {
      return local_session::install_local_session(s, store, "Loja de demonstração", user, true);
    });
  }
};

class ProgramFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    user = front.add_user("dona@loja.test", "senha-certa-123");
    store = front.add_store(user, "Loja de demonstração");
    here.sign_in(store, user);
    std::ifstream in(front.settings().ca_certificate, std::ios::binary);
    std::ostringstream ca;
    ca << in.rdbuf();
    settings.base_url = "https://127.0.0.1:" + std::to_string(front.port());
    settings.central_base_url = settings.base_url;
    settings.publishable_key = front.key();
    settings.trusted_ca_pem = ca.str();
    central = {settings.base_url, settings.trusted_ca_pem, "VEXUL-CASH-CLOSING-V1"};
  }
  std::string token() { return front.token_of("dona@loja.test", "senha-certa-123"); }
  cloud_rpc::CloudConnection connect() { return cloud_rpc::open_cloud_connection(settings, token()); }
  static std::string text(Computer& computer, const std::string& sql) {
    return sqlite::query_text(computer.db, sql).value_or("<null>");
  }
  std::string text(const std::string& sql) { return text(here, sql); }
  // A failure's text, empty when `work` succeeds.
  template <typename F>
  static std::string failure_of(F&& work) {
    try {
      work();
    } catch (const Failure& failure) {
      return failure.what();
    }
    return "";
  }

  Front front;
  Computer here;
  desktop_state::DesktopState& state = here.state;
  sqlite::Connection& db = here.db;
  local_session::LocalSession& session = here.session;
  cloud_settings::CloudSettings settings;
  central_settings::CentralSettings central;
  std::string user, store;
};

}  // namespace vexul::cloud_server::testing
