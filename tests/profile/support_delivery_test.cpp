// The support queue's delivery side: which tickets and messages are due, and what the central's
// ticket receipts and message acknowledgements change, each checked before anything is written.

#include "profile/support_delivery.h"
#include "profile/scope_save.h"

#include "profile/profile_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace vexul::support_delivery_test {
namespace {

using nlohmann::json;
using testing::error_of;
using testing::op_id;
using testing::operator_1;
using testing::operator_2;
using testing::store_a;

json ticket() {
  return {{"subject", "Impressora"}, {"description", "Não imprime"}, {"page", "Vendas"},
          {"kind", "technical"},     {"priority", "high"},           {"attachments", json::array()}};
}

class SupportDelivery : public testing::ProfileFixture {
 protected:
  local_session::LocalSession session{store_a, "Loja", operator_1, false, 1};
  std::int64_t now = 1'700'000'000;

  void save(const std::string& scope, const std::string& operation, const json& document) {
    sqlite::Transaction transaction(db);
    patch30::save_scope_document(db, session, scope, operation, 0, document, now);
    transaction.commit();
  }
  void message(const std::string& operation, const std::string& ticket_operation, const std::string& text) {
    save("support_message", operation, {{"ticket", ticket_operation}, {"text", text}, {"action", "message"}});
  }

  std::vector<std::string> due_tickets() {
    std::vector<std::string> operations;
    for (const auto& t : patch30::pending_support_tickets(db, session)) operations.push_back(t["operation"]);
    return operations;
  }
  std::vector<std::string> due_messages() {
    std::vector<std::string> operations;
    for (const auto& m : patch30::pending_support_messages(db, session)) operations.push_back(m["operation"]);
    return operations;
  }

  json receipt(const std::string& operation) {
    return {{"operation", operation},
            {"store", store_a},
            {"operator", operator_1},
            {"terminal", terminal},
            {"protocol", "VEXUL-" + operation},
            {"status", "in_progress"},
            {"responses", {{{"text", "Reinicie a impressora"}, {"date", "2024-05-01T10:00:00Z"}, {"by", "Ana"}}}},
            {"source_document", ticket()}};
  }
  std::string apply(const json& r) {
    return error_of([&] { patch30::apply_support_ticket_ack(db, session, r); });
  }
  std::string document(const std::string& scope, const std::string& key) {
    return text("SELECT document FROM patch30_documents WHERE scope='" + scope + "' AND document_key='" + key + "'");
  }
  std::string row(const std::string& operation) {
    return text("SELECT state||' '||coalesce(server_receipt,'-') FROM patch30_outbox WHERE operation='" + operation +
                "'");
  }
};

TEST_F(SupportDelivery, WhatIsDueAndInWhatOrder) {
  EXPECT_TRUE(due_tickets().empty());
  EXPECT_TRUE(due_messages().empty());
  save("support", op_id(3), ticket());
  save("support", op_id(1), ticket());
  save("support", op_id(2), ticket());
  message(op_id(11), op_id(1), "a");
  message(op_id(12), op_id(1), "b");
  message(op_id(13), op_id(1), "c");
  session.operator_id = operator_2;
  save("support", op_id(4), ticket());
  save("support", op_id(5), ticket());
  message(op_id(14), op_id(5), "d");
  session.operator_id = operator_1;
  // Three tickets saved in the same second go in the text order of their ids.
  EXPECT_EQ(due_tickets(), (std::vector<std::string>{op_id(1), op_id(2), op_id(3)}));
  db.exec("UPDATE patch30_outbox SET state='error' WHERE operation='" + op_id(1) + "'");
  db.exec("UPDATE patch30_outbox SET state='sending' WHERE operation IN ('" + op_id(2) + "','" + op_id(12) + "')");
  db.exec("UPDATE patch30_outbox SET state='confirmed' WHERE operation IN ('" + op_id(3) + "','" + op_id(13) + "')");
  EXPECT_EQ(due_tickets(), (std::vector<std::string>{op_id(1), op_id(2)}));
  EXPECT_EQ(due_messages(), std::vector<std::string>{op_id(11)});

  const auto submissions = patch30::pending_support_tickets(db, session);
  EXPECT_EQ(submissions[0], (json{{"action", "submit"},
                                  {"operation", op_id(1)},
                                  {"document", json::parse(document("support", op_id(1)))},
                                  {"store", store_a},
                                  {"operator", operator_1},
                                  {"terminal", terminal}}));
  EXPECT_EQ(patch30::pending_support_messages(db, session)[0], (json{{"ticket", op_id(1)},
                                                                     {"text", "a"},
                                                                     {"action", "message"},
                                                                     {"operation", op_id(11)},
                                                                     {"store", store_a},
                                                                     {"operator", operator_1},
                                                                     {"terminal", terminal}}));
}

TEST_F(SupportDelivery, DamagedOrMissingQueueTexts) {
  save("support", op_id(1), ticket());
  message(op_id(11), op_id(1), "a");
  raw_update("UPDATE patch30_outbox SET intent='{x' WHERE operation='" + op_id(11) + "'");
  EXPECT_EQ(error_of([&] { due_messages(); }), "Mensagem inválida");
  raw_update("UPDATE patch30_outbox SET intent='[1]' WHERE operation='" + op_id(11) + "'");
  EXPECT_EQ(error_of([&] { due_messages(); }), "Mensagem inválida");
  raw_update("UPDATE patch30_outbox SET intent='null' WHERE operation='" + op_id(11) + "'");
  EXPECT_EQ(patch30::pending_support_messages(db, session)[0],
            (json{{"operation", op_id(11)}, {"store", store_a}, {"operator", operator_1}, {"terminal", terminal}}));
  raw_update("UPDATE patch30_documents SET document='{x' WHERE scope='support'");
  EXPECT_EQ(error_of([&] { due_tickets(); }), "Chamado inválido");
  db.exec("DELETE FROM patch30_documents WHERE scope='support'");
  EXPECT_EQ(error_of([&] { due_tickets(); }), "Query returned no rows");
}

TEST_F(SupportDelivery, ATicketReceiptIsCheckedInOrder) {
  save("support", op_id(1), ticket());
  const std::string saved = document("support", op_id(1));
  struct Row {
    const char* name;
    std::function<void(json& receipt)> change;
    std::string refusal;
  };
  const std::string upper = "0B000000-0000-4000-8000-000000000001";
  const std::vector<Row> rows = {
      {"operation a number", [](json& r) { r["operation"] = 1; }, "Recibo de suporte inválido"},
      {"operation not a UUID", [](json& r) { r["operation"] = "VEXUL-1"; }, "Recibo inválido"},
      {"another store", [](json& r) { r["store"] = testing::store_b; }, "Identidade do recibo de suporte divergente"},
      {"another operator", [](json& r) { r["operator"] = operator_2; }, "Identidade do recibo de suporte divergente"},
      {"another terminal", [](json& r) { r["terminal"] = "other"; }, "Identidade do recibo de suporte divergente"},
      {"protocol in lower case", [](json& r) { r["protocol"] = "vexul-" + r["operation"].get<std::string>(); },
       "Identidade do recibo de suporte divergente"},
      {"status closed", [](json& r) { r["status"] = "closed"; }, "Identidade do recibo de suporte divergente"},
      {"responses an object", [](json& r) { r["responses"] = json::object(); },
       "Identidade do recibo de suporte divergente"},
      {"501 responses",
       [](json& r) {
         r["responses"] = json(501, {{"text", "x"}, {"date", ""}});
       },
       "Identidade do recibo de suporte divergente"},
      {"upper-case id with its protocol",
       [&](json& r) {
         r["operation"] = upper;
         r["protocol"] = "VEXUL-" + upper;
       },
       "Query returned no rows"},
      {"source without attachments", [](json& r) { r["source_document"].erase("attachments"); },
       "Recibo não corresponde ao chamado enviado"},
      {"subject in another case", [](json& r) { r["source_document"]["subject"] = "impressora"; },
       "Recibo não corresponde ao chamado enviado"},
      {"response of 12,001 bytes",
       [](json& r) {
         r["responses"] = {{{"text", std::string(12'001, 'a')}, {"date", ""}}};
       },
       "Resposta de suporte inválida"},
      {"response without a date",
       [](json& r) {
         r["responses"] = {{{"text", "ok"}}};
       },
       "Resposta de suporte inválida"},
  };
  for (const auto& r : rows) {
    json changed = receipt(op_id(1));
    r.change(changed);
    EXPECT_EQ(apply(changed), r.refusal) << r.name;
    EXPECT_EQ(document("support", op_id(1)), saved) << r.name;
    EXPECT_EQ(row(op_id(1)), "pending -") << r.name;
  }
  db.exec("UPDATE patch30_documents SET document=json_set(document,'$.operator','" + std::string(operator_2) + "')");
  EXPECT_EQ(apply(receipt(op_id(1))), "Chamado pertence a outra identidade");
  db.exec("UPDATE patch30_documents SET document=json_set(document,'$.operator','" + std::string(operator_1) + "')");
  db.exec("UPDATE patch30_outbox SET operator_id='" + std::string(operator_2) + "'");
  EXPECT_EQ(apply(receipt(op_id(1))), "Fila de suporte divergente");
  EXPECT_EQ(document("support", op_id(1)), saved);
}

TEST_F(SupportDelivery, EveryReceiptReplacesTheConversation) {
  save("support", op_id(1), ticket());
  json first = receipt(op_id(1));
  std::string six_thousand_two_byte;
  for (int i = 0; i < 6000; ++i) six_thousand_two_byte += "é";
  first["responses"] = json(500, {{"text", "x"}, {"date", "d"}});
  first["responses"][0]["text"] = six_thousand_two_byte;
  first["source_document"]["attachments"] = json::array();
  first["extra"] = "only in the receipt";
  ASSERT_EQ(apply(first), "");
  json stored = json::parse(document("support", op_id(1)));
  EXPECT_EQ(stored["state"], "confirmed");
  EXPECT_EQ(stored["protocol"], "VEXUL-" + op_id(1));
  EXPECT_EQ(stored["status"], "in_progress");
  EXPECT_EQ(stored["responses"].size(), 500u);
  EXPECT_FALSE(stored.contains("extra"));
  EXPECT_EQ(stored["subject"], "Impressora");
  EXPECT_EQ(row(op_id(1)), "confirmed " + first.dump());
  EXPECT_TRUE(due_tickets().empty());

  json later = receipt(op_id(1));
  later["status"] = "resolved";
  later["source_document"]["page"] = nullptr;  // null and absent match
  db.exec("UPDATE patch30_documents SET document=json_remove(document,'$.page') WHERE scope='support'");
  ASSERT_EQ(apply(later), "");
  stored = json::parse(document("support", op_id(1)));
  EXPECT_EQ(stored["status"], "resolved");
  EXPECT_EQ(stored["responses"], later["responses"]);
  EXPECT_EQ(row(op_id(1)), "confirmed " + later.dump());
}

TEST_F(SupportDelivery, AMessageAcknowledgement) {
  save("support", op_id(1), ticket());
  message(op_id(11), op_id(1), "Olá");
  const std::string saved = document("support_message", op_id(11));
  const json sent = patch30::pending_support_messages(db, session)[0];
  const auto ack = [&](std::function<void(json&)> change) {
    json a = sent;
    a["state"] = "confirmed";
    a["id"] = 77;
    if (change) change(a);
    return a;
  };
  const auto apply_ack = [&](const json& s, const json& a) {
    return error_of([&] { patch30::apply_support_message_ack(db, session, s, a); });
  };
  struct Row {
    const char* name;
    std::function<void(json&)> change;
    std::string refusal;
  };
  const std::vector<Row> rows = {
      {"an empty attachments list", [](json& a) { a["attachments"] = json::array(); }, "Recibo de mensagem divergente"},
      {"another text", [](json& a) { a["text"] = "olá"; }, "Recibo de mensagem divergente"},
      {"another terminal", [](json& a) { a["terminal"] = "x"; }, "Recibo de mensagem divergente"},
      {"still pending", [](json& a) { a["state"] = "pending"; }, "Mensagem não confirmada"},
      {"no state", [](json& a) { a.erase("state"); }, "Mensagem não confirmada"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(apply_ack(sent, ack(r.change)), r.refusal) << r.name;
    EXPECT_EQ(row(op_id(11)), "pending -") << r.name;
  }
  // The stored document must match what was sent.
  json other = sent;
  other["text"] = "Outro";
  EXPECT_EQ(apply_ack(other, ack([](json& a) { a["text"] = "Outro"; })), "Identidade divergente");
  db.exec("UPDATE patch30_outbox SET operator_id='" + std::string(operator_2) + "' WHERE operation='" + op_id(11) +
          "'");
  EXPECT_EQ(apply_ack(sent, ack({})), "Fila divergente");
  EXPECT_EQ(document("support_message", op_id(11)), saved);
  db.exec("UPDATE patch30_outbox SET operator_id='" + std::string(operator_1) + "' WHERE operation='" + op_id(11) +
          "'");

  ASSERT_EQ(apply_ack(sent, ack({})), "");
  EXPECT_EQ(json::parse(document("support_message", op_id(11)))["state"], "confirmed");
  EXPECT_EQ(row(op_id(11)), "confirmed " + ack({}).dump());
  EXPECT_TRUE(due_messages().empty());
}

}  // namespace
}  // namespace vexul::support_delivery_test
