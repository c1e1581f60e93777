// Support tickets and messages as operators write them: the ticket's checks and stored members,
// the image rules, and the message path with its ticket lookup and replay.

#include "profile/support_documents.h"
#include "profile/scope_save.h"

#include "profile/profile_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace vexul::support_documents_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::op_id;
using testing::operator_1;
using testing::store_a;

json image(const std::string& data, const std::string& name = "tela.png") { return {{"name", name}, {"data", data}}; }
const std::string png = "data:image/png;base64,iVBORw0KGgo=";

json ticket(std::function<void(json&)> change = {}) {
  json t = {{"subject", "Impressora"}, {"description", "Não imprime o cupom"},
            {"page", "Vendas"},        {"kind", "technical"},
            {"priority", "high"},      {"attachments", json::array()}};
  if (change) change(t);
  return t;
}

class SupportDocuments : public testing::ProfileFixture {
 protected:
  local_session::LocalSession session{store_a, "Loja", operator_1, false, 1};
  std::int64_t now = 1'700'000'000;

  std::string save(const std::string& scope, const std::string& operation, std::int64_t expected,
                   const json& document) {
    std::string answer;
    const std::string refusal = failure_of([&] {
      sqlite::Transaction transaction(db);
      answer = patch30::save_scope_document(db, session, scope, operation, expected, document, now).dump();
      transaction.commit();
    });
    return refusal.empty() ? answer : refusal;
  }
  std::string message(const std::string& operation, const json& document, std::int64_t expected = 0) {
    return save("support_message", operation, expected, document);
  }
};

TEST(StandardBase64, PaddingAlphabetAndUnusedBits) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"iVBORw0KGgo=", true}, {"QUJD", true}, {"QUI=", true},     {"QQ==", true},  {"QR==", false},
      {"QUJ=", false},        {"QUI", false}, {"QU I=", false},   {"QQ=A", false}, {"Q===", false},
      {"-_8=", false},        {"", false},    {"QUJDRA==", true}, {"+/+/", true},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(patch30::is_standard_base64(text), valid) << text;
}

TEST(ImageAttachments, OnlyPngJpegOrWebpBase64DataIsTaken) {
  const std::vector<std::pair<json, std::string>> cases = {
      {"data:image/png;base64,iVBORw0KGgo=", ""},
      {"data:image/jpeg;base64,/9j/4AA=", ""},
      {"data:image/webp;base64,UklGRg==", ""},
      {"data:image/gif;base64,R0lGODlh", "Imagem inválida"},
      {"data:image/svg+xml;base64,PHN2Zz4=", "Imagem inválida"},
      {"data:image/bmp;base64,Qk0=", "Imagem inválida"},
      {"data:image/jpg;base64,/9j/4AA=", "Imagem inválida"},
      {"data:image/PNG;base64,iVBORw0KGgo=", "Imagem inválida"},
      {"data:image/png,iVBORw0KGgo=", "Imagem inválida"},
      {"data:image/png;charset=utf-8;base64,iVBORw0KGgo=", "Imagem inválida"},
      {" data:image/png;base64,iVBORw0KGgo=", "Imagem inválida"},
      {"data:text/plain;base64,iVBORw0KGgo=", "Imagem inválida"},
      {"https://example.com/a.png", "Imagem inválida"},
      {"iVBORw0KGgo=", "Imagem inválida"},
      {"data:image/webp;base64,UklGRg==\n", "Imagem inválida"},
      {"data:image/png;base64,iVBOR w0KGgo=", "Imagem inválida"},
      {7, "Imagem inválida"},
      {nullptr, "Imagem inválida"},
  };
  for (const auto& [data, refusal] : cases) {
    const json attachments = {{{"name", "tela"}, {"data", data}}};
    EXPECT_EQ(failure_of([&] { patch30::check_image_attachments(attachments); }), refusal) << data;
  }
  // One image of another kind refuses the whole list, wherever it stands.
  const json mixed = {image(png), image("data:image/gif;base64,R0lGODlh")};
  EXPECT_EQ(failure_of([&] { patch30::check_image_attachments(mixed); }), "Imagem inválida");
}

TEST_F(SupportDocuments, TicketRulesInOrder) {
  struct Row {
    const char* name;
    std::function<void(json&)> change;
    std::int64_t expected;
    std::string refusal;
  };
  const std::vector<Row> rows = {
      {"rewritten", {}, 1, "Chamado não pode ser reescrito"},
      {"blank subject", [](json& t) { t["subject"] = " "; }, 0, "Campo inválido: subject"},
      {"description of 6001", [](json& t) { t["description"] = std::string(6001, 'd'); }, 0,
       "Campo inválido: description"},
      {"no page", [](json& t) { t.erase("page"); }, 0, "Campo inválido: page"},
      {"unknown kind", [](json& t) { t["kind"] = "bug"; }, 0, "Tipo ou prioridade inválida"},
      {"unknown priority", [](json& t) { t["priority"] = "Alta"; }, 0, "Tipo ou prioridade inválida"},
      {"no attachments key", [](json& t) { t.erase("attachments"); }, 0, "Anexos inválidos"},
      {"four images",
       [](json& t) {
         t["attachments"] = {image(png), image(png), image(png), image(png)};
       },
       0, "Anexos inválidos"},
      {"image not an object", [](json& t) { t["attachments"] = {"x"}; }, 0, "Campo inválido: name"},
      {"image without a name", [](json& t) { t["attachments"] = json::array({image(png, " ")}); }, 0,
       "Campo inválido: name"},
      {"GIF image", [](json& t) { t["attachments"] = json::array({image("data:image/gif;base64,R0lG")}); }, 0,
       "Imagem inválida"},
      {"nothing after the comma", [](json& t) { t["attachments"] = json::array({image("data:image/png;base64,")}); }, 0,
       "Imagem inválida"},
      {"payload without its padding",
       [](json& t) { t["attachments"] = json::array({image("data:image/png;base64,QUI")}); }, 0, "Imagem inválida"},
      // A ticket's whole text is bound first, so an image this large is refused as the document.
      {"payload of 4,000,001 bytes",
       [](json& t) { t["attachments"] = json::array({image("data:image/png;base64," + std::string(4'000'001, '*'))}); },
       0, "Documento inválido"},
      {"three images",
       [](json& t) {
         t["attachments"] = {image(png), image(png), image(png)};
       },
       0, ""},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string operation = op_id(++n);
    const std::string answer = save("support", operation, row.expected, ticket(row.change));
    EXPECT_EQ(answer, row.refusal.empty() ? R"({"operation":")" + operation + R"(","revision":1,"state":"pending"})"
                                          : row.refusal)
        << row.name;
  }
}

TEST_F(SupportDocuments, AStoredTicketCarriesItsIdentityAndALocalProtocol) {
  const json sent = ticket([](json& t) {
    t["status"] = "resolved";  // replaced
    t["note"] = "kept";
  });
  ASSERT_EQ(save("support", op_id(1), 0, sent),
            R"({"operation":")" + op_id(1) + R"(","revision":1,"state":"pending"})");
  json expected = sent;
  expected.update({{"store", store_a},
                   {"operator", operator_1},
                   {"terminal", terminal},
                   {"protocol", "LOCAL-" + op_id(1)},
                   {"state", "pending"},
                   {"status", "local_pending"},
                   {"responses", json::array()},
                   {"captured_at", now}});
  EXPECT_EQ(json::parse(text("SELECT document FROM patch30_documents WHERE scope='support'")), expected);
  EXPECT_EQ(text("SELECT document_key||'|'||scope||'|'||state FROM patch30_outbox"), op_id(1) + "|support|pending");
  EXPECT_EQ(save("support", op_id(1), 0, sent),
            R"({"duplicate":true,"operation":")" + op_id(1) + R"(","state":"pending"})");
  EXPECT_EQ(save("support", op_id(2), 0, ticket()),
            R"({"operation":")" + op_id(2) + R"(","revision":1,"state":"pending"})");
  EXPECT_LT(number("SELECT rowid FROM patch30_outbox WHERE operation='" + op_id(1) + "'"),
            number("SELECT rowid FROM patch30_outbox WHERE operation='" + op_id(2) + "'"));
}

TEST_F(SupportDocuments, MessageRulesInOrder) {
  ASSERT_EQ(save("support", op_id(1), 0, ticket()).find("pending") != std::string::npos, true);
  const std::string t = op_id(1);
  struct Row {
    const char* name;
    json document;
    std::int64_t expected;
    std::string refusal;  // "" when stored
  };
  const std::vector<Row> rows = {
      {"not an object", json::array(), 0, "Mensagem inválida"},
      {"expected 1", {{"ticket", t}, {"text", "oi"}, {"action", "message"}}, 1, "Mensagem inválida"},
      {"an extra key", {{"ticket", t}, {"text", "oi"}, {"action", "message"}, {"x", 1}}, 0, "Mensagem inválida"},
      {"another action", {{"ticket", t}, {"text", "oi"}, {"action", "close"}}, 0, "Mensagem inválida"},
      {"reopen with an empty list",
       {{"ticket", t}, {"text", "oi"}, {"action", "reopen"}, {"attachments", json::array()}},
       0,
       "Anexos exigem um chamado aberto"},
      {"images and no text key",
       {{"ticket", t}, {"action", "message"}, {"attachments", json::array({image(png)})}},
       0,
       "Campo inválido: text"},
      {"blank text without images", {{"ticket", t}, {"text", " "}, {"action", "message"}}, 0, "Campo inválido: text"},
      {"checks in order: text before ticket",
       {{"ticket", "x"}, {"text", std::string(5001, 'a')}, {"action", "message"}},
       0,
       "Campo inválido: text"},
      {"ticket not a UUID", {{"ticket", "x"}, {"text", "oi"}, {"action", "message"}}, 0, "Chamado inválido"},
      {"no such ticket", {{"ticket", op_id(99)}, {"text", "oi"}, {"action", "message"}}, 0, "Chamado não disponível"},
      {"payload of 4,000,001 bytes, not decoded",
       {{"ticket", t},
        {"text", ""},
        {"action", "message"},
        {"attachments", json::array({image("data:image/png;base64," + std::string(4'000'001, '*'))})}},
       0,
       "Imagem acima de 3 MB"},
      {"images and an empty text",
       {{"ticket", t}, {"text", ""}, {"action", "message"}, {"attachments", json::array({image(png)})}},
       0,
       ""},
      {"a reopening", {{"ticket", t}, {"text", "Voltou a falhar"}, {"action", "reopen"}}, 0, ""},
  };
  int n = 10;
  for (const auto& row : rows) {
    const std::string operation = op_id(++n);
    const std::string answer = message(operation, row.document, row.expected);
    EXPECT_EQ(answer, row.refusal.empty() ? R"({"operation":")" + operation + R"(","state":"pending"})" : row.refusal)
        << row.name;
  }
}

TEST_F(SupportDocuments, MessagesBelongToTheOperatorsOwnTicketsOnThisComputer) {
  ASSERT_NE(save("support", op_id(1), 0, ticket()).find("pending"), std::string::npos);
  const json hello = {{"ticket", op_id(1)}, {"text", "Olá"}, {"action", "message"}};
  EXPECT_EQ(message(op_id(2), hello), R"({"operation":")" + op_id(2) + R"(","state":"pending"})");
  json stored = hello;
  stored.update({{"operator", operator_1},
                 {"terminal", terminal},
                 {"operation", op_id(2)},
                 {"captured_at", now},
                 {"state", "pending"}});
  EXPECT_EQ(json::parse(text("SELECT document FROM patch30_documents WHERE scope='support_message'")), stored);
  EXPECT_EQ(text("SELECT intent FROM patch30_outbox WHERE scope='support_message'"), hello.dump());
  // A repeat is recorded, another text under the same operation refused.
  EXPECT_EQ(message(op_id(2), hello), R"({"operation":")" + op_id(2) + R"(","state":"recorded"})");
  EXPECT_EQ(message(op_id(2), {{"ticket", op_id(1)}, {"text", "Olá!"}, {"action", "message"}}),
            "UUID reutilizado com outra mensagem");
  EXPECT_EQ(number("SELECT count(*) FROM patch30_outbox WHERE scope='support_message'"), 1);
  // The operation of the ticket itself belongs to the ticket's queue row.
  EXPECT_EQ(message(op_id(1), hello), "UUID reutilizado com outra mensagem");

  // Images wait for an open ticket; text alone does not.
  db.exec("UPDATE patch30_documents SET document=json_set(document,'$.status','resolved') WHERE scope='support'");
  EXPECT_EQ(
      message(op_id(3),
              {{"ticket", op_id(1)}, {"text", ""}, {"action", "message"}, {"attachments", json::array({image(png)})}}),
      "Anexos exigem um chamado aberto");
  EXPECT_EQ(message(op_id(4), hello), R"({"operation":")" + op_id(4) + R"(","state":"pending"})");

  // Another operator, or the same one on another computer, owns another identity.
  session.operator_id = testing::operator_2;
  EXPECT_EQ(message(op_id(5), hello), "Chamado pertence a outra identidade");
  session.operator_id = operator_1;
  db.exec("UPDATE patch30_documents SET document=json_set(document,'$.terminal','other') WHERE scope='support'");
  EXPECT_EQ(message(op_id(6), hello), "Chamado pertence a outra identidade");
  session.store_id = testing::store_b;
  EXPECT_EQ(message(op_id(7), hello), "Chamado não disponível");
}

TEST_F(SupportDocuments, AMessageTakesNoOperationIdOfAnotherQueueAndNoHugeDocument) {
  ASSERT_NE(save("support", op_id(1), 0, ticket()).find("pending"), std::string::npos);
  db.exec("INSERT INTO finance_outbox(establishment_id,operation,event,sequence) VALUES('s','" + op_id(8) +
          "','{}',1)");
  EXPECT_EQ(message(op_id(8), {{"ticket", op_id(1)}, {"text", "oi"}, {"action", "message"}}),
            "Identificador já usado por outra operação");
  // Three images of up to 4,000,000 payload bytes each pass one by one; past 13,000,000 bytes of
  // text the message is refused whole.
  const std::string big = "data:image/png;base64," + std::string(4'000'000, 'A');
  const json images = {image(big), image(big), image(big)};
  EXPECT_EQ(message(op_id(9), {{"ticket", op_id(1)}, {"text", ""}, {"action", "message"}, {"attachments", images}}),
            R"({"operation":")" + op_id(9) + R"(","state":"pending"})");
  const json four = {image(big), image(big), image(big), image(big)};
  EXPECT_EQ(
      message(op_id(10),
              {{"ticket", op_id(1)}, {"text", std::string(5000, 't')}, {"action", "message"}, {"attachments", four}}),
      "Mensagem inválida");
}

}  // namespace
}  // namespace vexul::support_documents_test
