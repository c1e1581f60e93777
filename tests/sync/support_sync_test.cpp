// The support step against a loopback support desk over TLS: tickets submitted until none is left
// or a batch confirms none, messages only when the central offers conversations, the ticket list
// read back page by page with its cursor, the pause of a failing central, and a whole run that
// talks to the central on its own address with the cloud's bearer token, never logged.

#include "sync/support_sync.h"

#include "fakes/fake_central.h"
#include "fakes/fake_finance.h"
#include "profile/scope_save.h"
#include "sync/sync_fixture.h"
#include "sync/sync_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vexul::support_sync_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::failure_of;
using testing::FakeReply;
using testing::FakeSupport;
using testing::op;
using testing::operator_1;
using testing::store_a;

json ticket(const std::string& subject = "Impressora") {
  return {{"subject", subject},  {"description", "Não imprime"}, {"page", "Vendas"},
          {"kind", "technical"}, {"priority", "high"},           {"attachments", json::array()}};
}

class SupportStep : public testing::SyncFixture {
 protected:
  FakeSupport& desk = shop.support;

  void save(const std::string& scope, const std::string& operation, const json& document) {
    sqlite::Transaction transaction(db);
    patch30::save_scope_document(db, session, scope, operation, 0, document, 1'777'636'800);
    transaction.commit();
  }
  void message(int operation, int ticket_operation, const std::string& text) {
    save("support_message", op(operation), {{"ticket", op(ticket_operation)}, {"text", text}, {"action", "message"}});
  }
  std::string step() {
    const auto connection = connect();
    return failure_of([&] {
      support_sync::sync_support_tickets(db, *state.database_gate, *state.session_state, session, connection);
    });
  }
  std::vector<std::string> actions() {
    std::vector<std::string> out;
    for (const auto& body : desk.requests()) out.push_back(body.value("action", "?"));
    return out;
  }
  std::string row(const std::string& operation) {
    return text("SELECT state FROM patch30_outbox WHERE operation='" + operation + "'");
  }
  json document(const std::string& scope, const std::string& operation) {
    return json::parse(text("SELECT document FROM patch30_documents WHERE scope='" + scope + "' AND document_key='" +
                            operation + "'"));
  }
  std::string terminal() { return text("SELECT installation_id FROM installation_identity"); }
};

TEST_F(SupportStep, TicketsAreSubmittedConfirmedAndReadBackWithTheTeamsAnswers) {
  EXPECT_EQ(step(), "");
  EXPECT_EQ(actions(), std::vector<std::string>{"read"});  // nothing to submit, no messages
  save("support", op(1), ticket());
  save("support", op(2), ticket("Gaveta"));
  EXPECT_EQ(step(), "");
  EXPECT_EQ(actions(), (std::vector<std::string>{"read", "submit", "submit", "read"}));
  const json submitted = desk.requests("submit")[0];
  EXPECT_EQ(submitted["operation"], op(1));
  EXPECT_EQ(submitted["store"], store_a);
  EXPECT_EQ(submitted["operator"], operator_1);
  EXPECT_EQ(submitted["terminal"], terminal());
  EXPECT_EQ(submitted["document"]["protocol"], "LOCAL-" + op(1));
  EXPECT_EQ(row(op(1)), "confirmed");
  EXPECT_EQ(document("support", op(1))["protocol"], "VEXUL-" + op(1));
  EXPECT_EQ(document("support", op(1))["status"], "open");

  desk.respond(op(1), "Reinicie a impressora", "2026-05-02T10:00:00Z");
  desk.set_status(op(1), "in_progress");
  EXPECT_EQ(step(), "");
  const json answered = document("support", op(1));
  EXPECT_EQ(answered["status"], "in_progress");
  EXPECT_EQ(answered["responses"], (json{{{"text", "Reinicie a impressora"}, {"date", "2026-05-02T10:00:00Z"}}}));
  EXPECT_EQ(desk.requests("submit").size(), 2u);  // a confirmed ticket is never sent again
}

TEST_F(SupportStep, ABatchThatConfirmsNoneOfItsTicketsEndsTheTicketStage) {
  save("support", op(1), ticket());
  save("support", op(2), ticket("Gaveta"));
  // The desk answers the second ticket with the first one's receipt, every time.
  desk.script("submit", [this](const json& body) -> std::optional<FakeReply> {
    if (body["operation"] != op(2)) return std::nullopt;
    return FakeReply::json(*desk.ticket(op(1)));
  });
  EXPECT_EQ(step(), "");
  EXPECT_EQ(desk.requests("submit").size(), 3u);  // both, then the second alone once more
  EXPECT_EQ(row(op(1)), "confirmed");
  EXPECT_EQ(row(op(2)), "pending");
}

TEST_F(SupportStep, AFailedSubmissionEndsTheStepAndKeepsTheTicket) {
  save("support", op(1), ticket());
  struct Row {
    FakeReply reply;
    std::string refusal;
  };
  const std::vector<Row> rows = {
      {FakeReply::error(500, "XX000"), "A Central ainda não confirmou o chamado; fila local preservada"},
      {FakeReply::error(404, "not_found"), "A Central ainda não confirmou o chamado; fila local preservada"},
      {FakeReply::raw("{oops"), "Recibo de suporte inválido"},
      {FakeReply::dropped(), "Chamado permanece salvo neste terminal; conexão com a Central indisponível"},
      {FakeReply::json({{"operation", op(1)}}), "Identidade do recibo de suporte divergente"},
  };
  for (const auto& r : rows) {
    desk.script("submit", [reply = r.reply](const json&) { return reply; });
    EXPECT_EQ(step(), r.refusal);
    EXPECT_EQ(row(op(1)), "pending") << r.refusal;
    EXPECT_EQ(actions().back(), "submit") << r.refusal;  // the pages are not read
  }
}

TEST_F(SupportStep, MessagesGoOnlyWhenTheCentralOffersConversations) {
  save("support", op(1), ticket());
  ASSERT_EQ(step(), "");
  message(11, 1, "Ainda não imprime");
  message(12, 1, "Reiniciei");

  desk.set_conversation(false);
  EXPECT_EQ(step(), "");
  EXPECT_EQ(desk.requests("capabilities").back(),
            (json{{"action", "capabilities"}, {"store", store_a}, {"operator", operator_1}, {"terminal", terminal()}}));
  EXPECT_TRUE(desk.messages().empty());
  EXPECT_EQ(row(op(11)), "pending");

  // A failed probe skips the messages and the pages are still read.
  desk.set_conversation(true);
  desk.script("capabilities", [](const json&) { return FakeReply::error(503, "down"); });
  EXPECT_EQ(step(), "");
  EXPECT_TRUE(desk.messages().empty());
  EXPECT_EQ(actions().back(), "read");

  // A failed message ends the messages, not the step.
  desk.script("capabilities", {});
  desk.script("message", [](const json&) { return FakeReply::error(500, "XX000"); });
  EXPECT_EQ(step(), "");
  EXPECT_EQ(desk.requests("message").size(), 1u);
  EXPECT_EQ(actions().back(), "read");

  desk.script("message", {});
  EXPECT_EQ(step(), "");
  ASSERT_EQ(desk.messages().size(), 2u);
  EXPECT_EQ(desk.messages()[0]["text"], "Ainda não imprime");
  EXPECT_EQ(desk.messages()[0]["ticket"], op(1));
  EXPECT_EQ(row(op(11)), "confirmed");
  EXPECT_EQ(document("support_message", op(12))["state"], "confirmed");

  // An acknowledgement that does not echo the message fails the step.
  message(13, 1, "Mais uma");
  desk.script("message", [](const json& body) {
    json ack = body;
    ack["text"] = "outro";
    ack["state"] = "confirmed";
    return FakeReply::json(ack);
  });
  EXPECT_EQ(step(), "Recibo de mensagem divergente");
  EXPECT_EQ(row(op(13)), "pending");
}

TEST_F(SupportStep, TheTicketListIsReadPageByPageAfterTheLastOperation) {
  for (int n = 1; n <= 150; ++n) save("support", op(n), ticket());
  EXPECT_EQ(step(), "");
  EXPECT_EQ(desk.requests("submit").size(), 150u);  // one batch of 100, then the other 50
  const auto reads = desk.requests("read");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_FALSE(reads[0].contains("after"));
  EXPECT_EQ(reads[1]["after"], op(100));

  // A full page whose last operation does not move past the cursor is a loop.
  const json first_page = [&] {
    json page = json::array();
    for (int n = 1; n <= 100; ++n) page.push_back(*desk.ticket(op(n)));
    return page;
  }();
  desk.script("read", [first_page](const json&) { return FakeReply::json({{"tickets", first_page}}); });
  EXPECT_EQ(step(), "Cursor de suporte repetido");

  for (const auto& row : std::vector<std::pair<json, std::string>>{
           {{{"tickets", json::object()}}, "Lista de suporte inválida"},
           {json::array(), "Lista de suporte inválida"},
           {{{"tickets", {{{"operation", 5}}}}}, "Recibo de suporte inválido"},
       }) {
    const json& page = row.first;  // a structured binding cannot be captured under clang 14
    desk.script("read", [page](const json&) { return FakeReply::json(page); });
    EXPECT_EQ(step(), row.second) << page;
  }
  // An answer nested past the readers' budget is no receipt at all.
  const std::string deep = "{\"tickets\":[{\"x\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}]}";
  desk.script("read", [deep](const json&) { return FakeReply::raw(deep); });
  EXPECT_EQ(step(), "Recibo de suporte inválido");
}

// A whole run whose support requests go to the central's own address.
class SupportRun : public testing::SyncFixture {
 protected:
  testing::FakeFinance finance{cloud};
  testing::FakeCentral central{cloud, store_a};
  sync_run::RunSteps steps = sync_run::real_run_steps();
  time_slice::Clock::time_point now{};

  void SetUp() override {
    SyncFixture::SetUp();
    steps.now = [this] { return now; };
  }
  std::string run() {
    return failure_of([&] {
      sync_run::open_sync_run(state, store_a, "token-da-ana", {}, central.cloud_settings_with_central(cloud), steps);
    });
  }
  std::vector<testing::RecordedRequest> support_requests(const testing::FakeCloud& server) {
    std::vector<testing::RecordedRequest> out;
    for (const auto& request : server.requests()) {
      if (request.path == testing::support_route) out.push_back(request);
    }
    return out;
  }
  std::size_t support_lines() {
    std::size_t n = 0;
    for (const auto& line : log.lines()) n += line == "support: transport unavailable; local tickets preserved";
    return n;
  }
};

TEST_F(SupportRun, TheCentralGetsTheTicketWithTheBearerTokenAndAFailingOneIsAskedAgainEveryRun) {
  {
    sqlite::Transaction transaction(db);
    patch30::save_scope_document(db, session, "support", op(1), 0, ticket(), 1'777'636'800);
    transaction.commit();
  }
  ASSERT_EQ(run(), "");
  EXPECT_TRUE(support_requests(cloud).empty());
  const auto requests = support_requests(central.server());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-da-ana");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header_count("apikey"), 0u);
  EXPECT_EQ(text("SELECT state FROM patch30_outbox WHERE operation='" + op(1) + "'"), "confirmed");
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("token-da-ana"), std::string::npos) << line;

  // The central fails: every run goes on, asks it again and logs each failure.
  central.support.script("read", [](const json&) { return FakeReply::error(500, "XX000"); });
  log.clear();
  ASSERT_EQ(run(), "");
  EXPECT_EQ(support_lines(), 1u);
  EXPECT_TRUE(log.contains("support: status=500"));
  const auto asked = support_requests(central.server()).size();
  ASSERT_EQ(run(), "");
  EXPECT_EQ(support_requests(central.server()).size(), asked + 1);
  EXPECT_EQ(support_lines(), 2u);
  central.support.script("read", {});
  ASSERT_EQ(run(), "");
  EXPECT_EQ(support_requests(central.server()).size(), asked + 2);
  EXPECT_EQ(support_lines(), 2u);
}

}  // namespace
}  // namespace vexul::support_sync_test
