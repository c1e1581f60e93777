// The program's support step, as a sync run takes it, against vexul-cloud: a new store's run ends
// with an empty list; a ticket and a message of the operator are confirmed by the server and the
// ticket read back on the next run.

#include "profile/scope_save.h"
#include "program_fixture.h"
#include "sync/support_sync.h"

namespace vexul::cloud_server::testing {
namespace {

class ProgramSupportTest : public ProgramFixture {
 protected:
  // The step as the sync run calls it: its failure text, empty on success.
  std::string step() {
    const auto connection = connect();
    return failure_of([&] {
      support_sync::sync_support_tickets(db, *state.database_gate, *state.session_state, session, connection);
    });
  }
  void save(const std::string& scope, const std::string& operation, const nlohmann::json& document) {
    sqlite::Transaction transaction(db);
    patch30::save_scope_document(db, session, scope, operation, 0, document, 1'777'636'800);
    transaction.commit();
  }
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
