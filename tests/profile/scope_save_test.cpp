// The write path of the scope documents: the common checks in their order, the store profile and
// the A4 format, replays, the cross-queue check and the revision lock.

#include "profile/scope_save.h"

#include "profile/profile_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace vexul::scope_save_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::op_id;
using testing::operator_1;
using testing::store_a;

// This is a document that passes the profile rules, which a test bends through change. The legal
// name and address are in small letters so that the stored capitals can be told from the sent
// text; city, state and logo are absent because they are optional.
json profile(std::function<void(json&)> change = {}) {
  json p = {{"name", "Loja da Ana"},    {"legal_name", "ana comércio ltda"}, {"tax_id", ""},
            {"state_registration", ""}, {"address", "rua das flores"},       {"phone", "(81) 3333-0000"},
            {"email", "ana@loja.com"}};
  if (change) change(p);
  return p;
}

class ScopeSave : public testing::ProfileFixture {
 protected:
  local_session::LocalSession session{store_a, "Loja", operator_1, true, 1};
  // The time is fixed and handed to each save, so the captured_at of a queued row can be compared
  // exactly.
  std::int64_t now = 1'700'000'000;

  // The operator starts as an administrator with settings.manage, so a refusal in the other tests
  // comes from the rule under test and not from the permission checks. A test of those checks
  // replaces this user with its own.
  void SetUp() override {
    ProfileFixture::SetUp();
    put_user(operator_1, testing::user_document("admin", {"settings.manage"}));
  }

  // The answer, or the refusal's text.
  std::string save(const std::string& scope, const std::string& operation, std::int64_t expected,
                   const json& document) {
    std::string answer;
    const std::string refusal = failure_of([&] {
      // Each save has its own transaction, and a refusal leaves the block before the commit. The
      // tests that find the tables unchanged after a refusal rest on that.
      sqlite::Transaction transaction(db);
      // The JSON library keeps members sorted by key, so dump writes them in a fixed order and the
      // answers can be compared as plain text.
      answer = patch30::save_scope_document(db, session, scope, operation, expected, document, now).dump();
      transaction.commit();
    });
    // An empty refusal means that the save went through. Both outcomes share one return value, so
    // a test expecting an answer shows the refusal's text when it fails.
    return refusal.empty() ? answer : refusal;
  }
  std::int64_t queued() { return number("SELECT count(*) FROM patch30_outbox"); }
};

TEST_F(ScopeSave, CommonChecksComeInTheirOrder) {
  const json a4 = {{"margin_mm", 12}};
  struct Row {
    const char* name;
    std::string scope, operation;
    std::int64_t expected;
    json document;
    std::string refusal;
  };
  // The first row breaks the UUID, the scope and the expected revision at once, and the UUID is
  // what gets reported. 9007199254740990 is 2^53 - 2, one past the highest revision taken. The
  // long text is measured as serialized: 2,999,993 letters and the 8 bytes of {"x":""} make
  // 3,000,001. Capital A4 is refused for an administrator too, so the refusal is about the scope
  // and not the role.
  const std::vector<Row> rows = {
      {"no UUID, before the scope", "nada", "x", -1, a4, "UUID inválido"},
      {"braced UUID form taken", "nada", "{" + op_id(1) + "}", 0, a4, "Escopo inválido"},
      {"negative expected", "a4", op_id(1), -1, a4, "Documento inválido"},
      {"expected past 2^53 - 3", "a4", op_id(1), 9'007'199'254'740'990, a4, "Documento inválido"},
      {"a document that is an array", "a4", op_id(1), 0, json::array(), "Documento inválido"},
      {"a text over 3,000,000 bytes",
       "support",
       op_id(1),
       0,
       {{"x", std::string(2'999'993, 'a')}},
       "Documento inválido"},
      {"another scope, for an administrator", "A4", op_id(1), 0, a4, "Escopo inválido"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(save(row.scope, row.operation, row.expected, row.document), row.refusal) << row.name;
  }
  // None of the refusals above may leave a row behind, or a failed save would later be sent.
  EXPECT_EQ(queued(), 0);
}

TEST_F(ScopeSave, ProfileAndA4NeedTheSettingsKeyAndAnAdministrator) {
  // The role and the key are taken away one at a time: an administrator without the key is refused
  // for the key, then a manager who has it is refused for the role. Either one alone is not
  // enough.
  put_user(operator_1, testing::user_document("admin", {}));
  EXPECT_EQ(save("a4", op_id(1), 0, {{"margin_mm", 12}}), "Sem permissão: settings.manage");
  put_user(operator_1, testing::user_document("manager", {"settings.manage"}));
  EXPECT_EQ(save("profile", op_id(1), 0, profile()), "Exige administrador");
  // A ticket needs neither.
  EXPECT_EQ(save("support", op_id(2), 0,
                 {{"subject", "Impressora"},
                  {"description", "Não imprime"},
                  {"page", "Vendas"},
                  {"kind", "technical"},
                  {"priority", "high"},
                  {"attachments", json::array()}}),
            R"({"operation":")" + op_id(2) + R"(","revision":1,"state":"pending"})");
}

TEST_F(ScopeSave, StoreProfileRulesAndWhatIsStored) {
  struct Row {
    const char* name;
    std::function<void(json&)> change;
    std::string refusal;  // "" when saved
  };
  // Lengths count characters and not bytes: 180 letters of two bytes each make 360 bytes and are
  // saved, while 181 plain letters are not. Phone must be present, whereas city may be absent or
  // null but not a number. The prefix of a PNG logo is 22 bytes with its comma, so the 21-byte
  // case lacks the comma, and 700,001 - 22 letters bring the long one to 700,001 bytes. The e-mail
  // needs its explicit length of 3, or the text would end at the NUL.
  const std::vector<Row> rows = {
      {"name only blanks", [](json& p) { p["name"] = "  \u3000"; }, "Campo inválido: name"},
      {"name of 181 characters", [](json& p) { p["name"] = std::string(181, 'a'); }, "Campo inválido: name"},
      {"name of 180 two-byte characters",
       [](json& p) {
         std::string name;
         for (int i = 0; i < 180; ++i) name += "é";
         p["name"] = name;
       },
       ""},
      {"no phone", [](json& p) { p.erase("phone"); }, "Campo inválido: phone"},
      {"phone holding a number", [](json& p) { p["phone"] = 5; }, "Campo inválido: phone"},
      {"e-mail with a NUL", [](json& p) { p["email"] = std::string("a\0b", 3); }, "Campo inválido: email"},
      {"no city", [](json& p) { p.erase("city"); }, ""},
      {"city null", [](json& p) { p["city"] = nullptr; }, ""},
      {"city holding a number", [](json& p) { p["city"] = 1; }, "Campo inválido: city"},
      {"state not a federative unit", [](json& p) { p["state"] = "XX"; }, "UF inválida"},
      {"logo of 21 bytes", [](json& p) { p["logo"] = "data:image/png;base64"; }, "Logo inválido"},
      {"logo of GIF", [](json& p) { p["logo"] = "data:image/gif;base64,R0lGODlhAQABAAAAACw="; }, "Logo inválido"},
      {"logo of 700,001 bytes", [](json& p) { p["logo"] = "data:image/png;base64," + std::string(700'001 - 22, 'A'); },
       "Logo inválido"},
      {"logo of SVG", [](json& p) { p["logo"] = "data:image/svg+xml;base64,PHN2Zz4="; }, "Logo inválido"},
      {"logo of JPG spelt short", [](json& p) { p["logo"] = "data:image/jpg;base64,/9j/4AAQSkZJRgA="; },
       "Logo inválido"},
      {"logo in capitals", [](json& p) { p["logo"] = "data:image/PNG;base64,iVBORw0KGgoAAAA="; }, "Logo inválido"},
      {"logo as a link", [](json& p) { p["logo"] = "https://example.com/logo.png"; }, "Logo inválido"},
      {"logo of PNG", [](json& p) { p["logo"] = "data:image/png;base64,iVBORw0KGgo="; }, ""},
      {"logo of JPEG", [](json& p) { p["logo"] = "data:image/jpeg;base64,/9j/4AA="; }, ""},
      {"logo of WebP", [](json& p) { p["logo"] = "data:image/webp;base64,UklGRg=="; }, ""},
      {"empty logo", [](json& p) { p["logo"] = ""; }, ""},
      {"logo not text, stored unchecked", [](json& p) { p["logo"] = 7; }, ""},
  };
  int n = 0;
  for (const auto& row : rows) {
    // Clearing both tables makes 0 the right expected revision for each row and keeps an earlier
    // edit from taking part in the next save.
    db.exec("DELETE FROM ux_preferences; DELETE FROM patch30_outbox");
    const std::string answer = save("profile", op_id(++n), 0, profile(row.change));
    if (row.refusal.empty()) {
      EXPECT_EQ(answer, R"({"operation":")" + op_id(n) + R"(","revision":1,"state":"pending"})") << row.name;
    } else {
      EXPECT_EQ(answer, row.refusal) << row.name;
    }
  }

  db.exec("DELETE FROM ux_preferences; DELETE FROM patch30_outbox");
  // The name mixes words with a link and an e-mail address, to show that capitals are applied to
  // the words and not to those two. The state has blanks to trim, and extra is a member the rules
  // do not know, which must survive the save.
  const json sent = profile([](json& p) {
    p["name"] = "  loja do zé, veja https://Loja.example e Ze@Loja.com ";
    p["state"] = " sp ";
    p["extra"] = {1, 2};
  });
  ASSERT_EQ(save("profile", op_id(50), 0, sent),
            R"({"operation":")" + op_id(50) + R"(","revision":1,"state":"pending"})");
  const json stored = json::parse(text("SELECT document FROM ux_preferences WHERE pref_key='store_profile'"));
  // Outer blanks go and accented letters are raised as well, so zé becomes ZÉ, while the link and
  // the address keep the case they were sent in.
  EXPECT_EQ(stored["name"], "LOJA DO ZÉ, VEJA https://Loja.example E Ze@Loja.com");
  EXPECT_EQ(stored["legal_name"], "ANA COMÉRCIO LTDA");
  EXPECT_EQ(stored["address"], "RUA DAS FLORES");
  EXPECT_EQ(stored["state"], "SP");
  EXPECT_EQ(stored["extra"], json({1, 2}));
  EXPECT_EQ(stored["phone"], "(81) 3333-0000");
  // The same save also renames the terminal's binding, with the normalized name and not the one
  // sent.
  EXPECT_EQ(text("SELECT name FROM terminal_bindings"), "LOJA DO ZÉ, VEJA https://Loja.example E Ze@Loja.com");
  // The intent keeps the document as sent and the profile before the save; no remote base, no event.
  const json intent = json::parse(text("SELECT intent FROM patch30_outbox"));
  EXPECT_EQ(intent, (json{{"scope", "profile"},
                          {"operation", op_id(50)},
                          {"expected", 0},
                          {"document", sent},
                          {"operator", operator_1},
                          {"terminal", terminal},
                          {"base_document", json::object()}}));
  EXPECT_EQ(text("SELECT document_key||'|'||captured_at||'|'||state FROM patch30_outbox"),
            "store_profile|1700000000|pending");
}

TEST_F(ScopeSave, ProfileEditsCarryTheCommonEventOnceARemoteBaseExists) {
  // The base's revision 7 differs from the local revisions 1 to 3 used below, so the event's
  // expected_revision shows which of the two it was taken from.
  put_remote_base({{"name", "LOJA REMOTA"}, {"tax_id", "12.345.678/0001-90"}}, 7);
  // The stored profile does not exist yet, so the tax id goes from no digits to fourteen, and the
  // tax id in the remote base does not change that.
  ASSERT_EQ(save("profile", op_id(1), 0, profile([](json& p) { p["tax_id"] = "12345678000190"; })),
            R"({"operation":")" + op_id(1) + R"(","revision":1,"state":"pending"})");
  // From nothing to a tax id changes its digits: no event.
  EXPECT_EQ(text("SELECT json_type(intent,'$.common_event') FROM patch30_outbox WHERE operation='" + op_id(1) + "'"),
            "");
  // The first edit has to be settled here, or the second would chain to it and carry a
  // parent_operation.
  db.exec("UPDATE patch30_outbox SET state='confirmed'");
  // Just the punctuation of the tax id changes now, from 12345678000190 to 12.345.678/0001-90. The
  // digits stay the same, so this edit does get an event.
  ASSERT_EQ(save("profile", op_id(2), 1, profile([](json& p) { p["tax_id"] = "12.345.678/0001-90"; })),
            R"({"operation":")" + op_id(2) + R"(","revision":2,"state":"pending"})");
  const json second = json::parse(text("SELECT intent FROM patch30_outbox WHERE operation='" + op_id(2) + "'"));
  EXPECT_EQ(second["common_event"]["expected_revision"], 7);
  // The tax id is dropped from the event's base as well as from its document, although the remote
  // base holds one: the event carries no tax id on either side.
  EXPECT_EQ(second["common_event"]["base_document"], (json{{"name", "LOJA REMOTA"}}));
  EXPECT_FALSE(second["common_event"]["document"].contains("tax_id"));
  EXPECT_FALSE(second["common_event"].contains("parent_operation"));
  // A third edit while the second is unsent chains to it and measures from the local copy.
  ASSERT_EQ(save("profile", op_id(3), 2, profile([](json& p) { p["tax_id"] = "12.345.678/0001-90"; })),
            R"({"operation":")" + op_id(3) + R"(","revision":3,"state":"pending"})");
  const json third = json::parse(text("SELECT intent FROM patch30_outbox WHERE operation='" + op_id(3) + "'"));
  EXPECT_EQ(third["common_event"]["parent_operation"], op_id(2));
  // The name is the one in capitals from the second save, not LOJA REMOTA: the base of a chained
  // edit is what the unsent parent will have left, so its changes are not counted again.
  EXPECT_EQ(third["common_event"]["base_document"]["name"], "LOJA DA ANA");
}

TEST_F(ScopeSave, A4FormatRules) {
  struct Row {
    json document;
    std::string refusal;
  };
  // The margin must be an integer from 5 to 30, so 12.0 is refused just like 12.5. A missing
  // margin or an unknown member gets the margin's text too. The paper width may be absent or null;
  // otherwise it must be the integer 58 or 80, and 58.0 fails.
  const std::vector<Row> rows = {
      {{{"margin_mm", 5}}, ""},
      {{{"margin_mm", 30}, {"paper_width_mm", nullptr}}, ""},
      {{{"margin_mm", 12}, {"paper_width_mm", 80}}, ""},
      {{{"margin_mm", 4}}, "Margem A4 deve ser de 5 a 30 mm"},
      {{{"margin_mm", 31}}, "Margem A4 deve ser de 5 a 30 mm"},
      {{{"margin_mm", 12.5}}, "Margem A4 deve ser de 5 a 30 mm"},
      {{{"margin_mm", 12.0}}, "Margem A4 deve ser de 5 a 30 mm"},
      {{{"paper_width_mm", 58}}, "Margem A4 deve ser de 5 a 30 mm"},
      {{{"margin_mm", 12}, {"extra", 1}}, "Margem A4 deve ser de 5 a 30 mm"},
      {{{"margin_mm", 12}, {"paper_width_mm", 76}}, "Papel térmico deve ser 58 ou 80 mm"},
      {{{"margin_mm", 12}, {"paper_width_mm", 58.0}}, "Papel térmico deve ser 58 ou 80 mm"},
  };
  for (const auto& row : rows) {
    // Each row reuses op_id(1) with the expected revision 0. Without the clearing, a row after the
    // first saved one would be refused as a reused UUID before its format is judged.
    db.exec("DELETE FROM patch30_documents; DELETE FROM patch30_outbox");
    const std::string answer = save("a4", op_id(1), 0, row.document);
    if (row.refusal.empty()) {
      EXPECT_EQ(answer, R"({"operation":")" + op_id(1) + R"(","revision":1,"state":"pending"})") << row.document;
      // The format is stored under the terminal's key exactly as sent, so a null paper width is
      // kept and not dropped.
      EXPECT_EQ(text("SELECT document FROM patch30_documents WHERE scope='a4' AND document_key='" + terminal + "'"),
                row.document.dump());
    } else {
      EXPECT_EQ(answer, row.refusal) << row.document;
    }
  }
}

TEST_F(ScopeSave, TheRevisionIsTheLockAndARepeatWritesNothing) {
  const json a4 = {{"margin_mm", 12}};
  EXPECT_EQ(save("a4", op_id(1), 0, a4), R"({"operation":")" + op_id(1) + R"(","revision":1,"state":"pending"})");
  // A new operation with the old revision 0 is refused, because the save before it moved the
  // document to 1.
  EXPECT_EQ(save("a4", op_id(2), 0, a4), "Revisão alterada; atualize antes de salvar");
  // The repeat also carries the old revision 0 and is answered all the same, so repeats are
  // recognised before the revision is checked. Otherwise a sender that lost the first answer would
  // be told that the revision had changed.
  EXPECT_EQ(save("a4", op_id(1), 0, a4), R"({"duplicate":true,"operation":")" + op_id(1) + R"(","state":"pending"})");
  db.exec("UPDATE patch30_outbox SET state='confirmed'");  // a repeat answers as the first save did
  EXPECT_EQ(save("a4", op_id(1), 0, a4), R"({"duplicate":true,"operation":")" + op_id(1) + R"(","state":"pending"})");
  EXPECT_EQ(save("a4", op_id(1), 0, {{"margin_mm", 13}}), "UUID reutilizado com conteúdo diferente");
  // The expected revision is part of the intent that gets compared, so the same document sent with
  // 1 instead of 0 is not a repeat.
  EXPECT_EQ(save("a4", op_id(1), 1, a4), "UUID reutilizado com conteúdo diferente");
  EXPECT_EQ(queued(), 1);
  EXPECT_EQ(number("SELECT revision FROM patch30_documents WHERE scope='a4'"), 1);
  // The same intent queued by another establishment is not this one's repeat.
  db.exec("UPDATE patch30_outbox SET establishment_id='" + std::string(testing::store_b) + "'");
  EXPECT_EQ(save("a4", op_id(1), 0, a4), "UUID reutilizado com conteúdo diferente");
  // The row goes back to this store in the same update, so the unreadable intent is what the save
  // meets and not the difference of store.
  raw_update("UPDATE patch30_outbox SET intent='{x',establishment_id='" + std::string(store_a) + "'");
  EXPECT_EQ(save("a4", op_id(1), 0, a4), "Invalid original intent");
}

TEST_F(ScopeSave, AProfileRepeatIgnoresTheBaseAndEventItGotAtItsSave) {
  put_remote_base({{"name", "LOJA"}}, 2);
  // The repeat has to send the very same document. The stored profile and the remote base have
  // both moved on since the first save, so an intent built anew would have another base_document
  // and another event; the comparison has to leave both out.
  const json sent = profile();
  ASSERT_EQ(save("profile", op_id(1), 0, sent),
            R"({"operation":")" + op_id(1) + R"(","revision":1,"state":"pending"})");
  put_remote_base({{"name", "OUTRA"}}, 3);  // what the event would be built from now differs
  EXPECT_EQ(save("profile", op_id(1), 0, sent),
            R"({"duplicate":true,"operation":")" + op_id(1) + R"(","state":"pending"})");
}

TEST_F(ScopeSave, AnOperationIdOfAnotherQueueIsRefused) {
  const std::vector<std::string> inserts = {
      "INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents) VALUES('s','{op}','t','o',0)",
      "INSERT INTO ux_outbox(establishment_id,operation,operator,pref_key,expected_revision,document) "
      "VALUES('s','{op}','o','k',0,'{}')",
      "INSERT INTO product_admin_outbox(establishment_id,operation,operator,terminal,product,expected_revision,"
      "document) VALUES('s','{op}','o','t','p',0,'{}')",
      "INSERT INTO card_settlement_outbox(operation,establishment_id,intent,captured_at) VALUES('{op}','s','{}','t')",
      "INSERT INTO order_advance_events(establishment_id,operation_id,order_id,action,document) "
      "VALUES('s','{op}','o','a','{}')",
      "INSERT INTO finance_outbox(establishment_id,operation,event,sequence) VALUES('s','{op}','{}',1)",
  };
  int n = 0;
  for (std::string insert : inserts) {
    // Each queue gets an operation of its own. The rows inserted earlier stay in place, so with a
    // shared id one of them could cause the refusal meant for the queue under test.
    const std::string operation = op_id(++n);
    insert.replace(insert.find("{op}"), 4, operation);
    // The inserted rows name sales, products and orders that do not exist, so foreign keys are off
    // while they go in. They come back on before the save, which then runs under the usual rules.
    db.exec("PRAGMA foreign_keys=OFF");
    db.exec(insert);
    db.exec("PRAGMA foreign_keys=ON");
    EXPECT_EQ(save("a4", operation, 0, {{"margin_mm", 12}}), "Identificador já usado por outra operação") << insert;
  }
  // The a4 document itself is valid and its revision right, so the used identifier alone must keep
  // it out of the queue.
  EXPECT_EQ(queued(), 0);
}

TEST_F(ScopeSave, AProfileSaveWaitsForAnUnsyncedPreferenceChangeOfTheProfile) {
  db.exec(
      "INSERT INTO ux_outbox(establishment_id,operation,operator,pref_key,expected_revision,document,state) "
      "VALUES('" +
      std::string(store_a) + "','" + op_id(9) + "','o','store_profile',0,'{}','conflict')");
  EXPECT_EQ(save("profile", op_id(1), 0, profile()),
            "Dados da loja têm alteração anterior pendente. Sincronize ou revise antes de ampliar o cadastro");
  // The binding still has the fixture's name and no profile is stored: the refusal leaves neither
  // of the two places a profile save writes to half changed.
  EXPECT_EQ(text("SELECT name FROM terminal_bindings"), "Caixa Frente");
  EXPECT_EQ(number("SELECT count(*) FROM ux_preferences"), 0);
  // A preference change in conflict blocks the save just as a waiting one would; the save goes
  // through once the change is marked synced.
  db.exec("UPDATE ux_outbox SET state='synced'");
  EXPECT_EQ(save("profile", op_id(1), 0, profile()),
            R"({"operation":")" + op_id(1) + R"(","revision":1,"state":"pending"})");
  // The intent needs the profile before the save as its base_document. When that text cannot be
  // parsed the save is refused, even though the new document would replace it.
  raw_update("UPDATE ux_preferences SET document='{x'");
  EXPECT_EQ(save("profile", op_id(2), 1, profile()), "Invalid profile base");
}

}  // namespace
}  // namespace vexul::scope_save_test
