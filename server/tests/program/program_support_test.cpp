// The program's support step, as a sync run takes it, against vexul-cloud: a new store's run ends
// with an empty list; a ticket and a message of the operator are confirmed by the server and the
// ticket read back on the next run.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "common/temp_dir.h"
#include "engine/desktop_state.h"
#include "profile/scope_save.h"
#include "server_fixture.h"
#include "storage/establishment_storage.h"
#include "support/failure.h"
#include "support/sqlite.h"
#include "sync/support_sync.h"

namespace vexul::cloud_server::testing {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ProgramSupportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user = front.add_user("dona@loja.test", "senha-certa-123");
    store = front.add_store(user, "Loja de demonstração");
    db = establishment_storage::open_establishment_database(legacy, store);
    session = state.session_state->with_lock("x", [&](local_session::SessionState& s) {
      return local_session::install_local_session(s, store, "Loja de demonstração", user, true);
    });
    settings.base_url = "https://127.0.0.1:" + std::to_string(front.port());
    settings.central_base_url = settings.base_url;
    settings.publishable_key = front.key();
    settings.trusted_ca_pem = read_file(front.settings().ca_certificate);
  }
  // The step as the sync run calls it: its failure text, empty on success.
  std::string step() {
    const auto connection =
        cloud_rpc::open_cloud_connection(settings, front.token_of("dona@loja.test", "senha-certa-123"));
    try {
      support_sync::sync_support_tickets(db, *state.database_gate, *state.session_state, session, connection);
    } catch (const Failure& failure) {
      return failure.what();
    }
    return "";
  }
  void save(const std::string& scope, const std::string& operation, const nlohmann::json& document) {
    sqlite::Transaction transaction(db);
    patch30::save_scope_document(db, session, scope, operation, 0, document, 1'777'636'800);
    transaction.commit();
  }
  std::string text(const std::string& sql) { return sqlite::query_text(db, sql).value_or("<null>"); }

  Front front;
  vexul::testing::TempDir dir;
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  cloud_settings::CloudSettings settings;
  std::string user, store;
  sqlite::Connection db;
  local_session::LocalSession session;
};

TEST_F(ProgramSupportTest, ANewStoresStepEndsWithAnEmptyListThenTicketsAndMessagesAreConfirmed) {
  EXPECT_EQ(step(), "");

  const std::string ticket = "0e000000-0000-4000-8000-000000000001";
  const std::string message = "0e000000-0000-4000-8000-000000000002";
  save("support", ticket,
       {{"subject", "Impressora"},
        {"description", "Não imprime"},
        {"page", "Vendas"},
        {"kind", "technical"},
        {"priority", "high"},
        {"attachments", nlohmann::json::array()}});
  save("support_message", message, {{"ticket", ticket}, {"text", "Já reiniciei"}, {"action", "message"}});
  EXPECT_EQ(step(), "");
  EXPECT_EQ(text("SELECT state FROM patch30_outbox WHERE operation='" + ticket + "'"), "confirmed");
  EXPECT_EQ(text("SELECT state FROM patch30_outbox WHERE operation='" + message + "'"), "confirmed");
  const auto document = nlohmann::json::parse(
      text("SELECT document FROM patch30_documents WHERE scope='support' AND document_key='" + ticket + "'"));
  EXPECT_EQ(document["protocol"], "VEXUL-" + ticket);
  EXPECT_EQ(document["status"], "open");

  // The team's answer and a status change reach the local copy on the next run.
  front.db().exec(
      "update public.support_tickets set status = 'in_progress',"
      " responses = '[{\"text\": \"Troque o cabo\", \"date\": \"2026-05-02T10:00:00Z\"}]'");
  EXPECT_EQ(step(), "");
  const auto refreshed = nlohmann::json::parse(
      text("SELECT document FROM patch30_documents WHERE scope='support' AND document_key='" + ticket + "'"));
  EXPECT_EQ(refreshed["status"], "in_progress");
  EXPECT_EQ(refreshed["responses"][0]["text"], "Troque o cabo");
}

}  // namespace
}  // namespace vexul::cloud_server::testing
