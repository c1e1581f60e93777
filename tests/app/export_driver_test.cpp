// `export_file` end to end through vexul-driver: the permission the name calls for, then the
// file's checks, and the Save As stand-in of the test build, which answers from VEXUL_TEST_SAVE_AS
// (that folder plus the proposed name) and cancels when it is unset. The dialog's failure is
// tried in the process itself, on the real assembly with a dialog that fails.

#include "app/application.h"
#include "desktop/headless/headless_backend.h"
#include "storage/establishment_storage.h"

#include "log_fixture.h"
#include "pdv/driver_store.h"
#include "window_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vexul::export_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DriverStore;
using testing::err;
using testing::ok;
using testing::request;

constexpr const char* manager = "22222222-2222-4222-8222-222222222222";
constexpr const char* catalog_page = "vexul-catalog://localhost/catalog.html";
constexpr const char* pdv = "pdv-sale-3f2b8c1e-5d4a-4b6c-9e7f-0a1b2c3d4e5f";

// Reading each character as unsigned keeps bytes from 0x80 up in 128 to 255; a signed char would
// send them as negative numbers. "PK" becomes [80,75], and empty text stays an empty array rather
// than null.
json bytes(std::string_view text) {
  json out = json::array();
  for (unsigned char c : text) out.push_back(c);
  return out;
}

// One `export_file` request carrying the content as a byte array. The window and URL can be set
// per call, because the same name is tried from windows other than main.
json save(const std::string& name, std::string_view content, const std::string& window = "main",
          std::optional<std::string> url = std::nullopt) {
  return request("export_file", {{"store", testing::driver_store}, {"name", name}, {"bytes", bytes(content)}}, window,
                 std::move(url));
}

// Directory iteration has no fixed order, so the names are sorted before a test compares them with
// a literal list.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Replies are matched to requests by position. Request 0 runs with nobody signed in, 2 to 9 under
// Ana and 11 to 14 under the manager; 1 and 10 are the sign-ins. A request inserted in the middle
// shifts every index below it.
TEST(ExportDriver, ThePermissionOfTheNameThenTheChecksThenTheChosenFile) {
  DriverStore shop;
  // Ana holds sales.read and reports.read; the manager only products.manage.
  shop.add_operator(manager, "gerente@loja.com", "senha-do-gerente", "manager", {"products.manage"});
  // The file already there holds 5000 bytes, far more than the 13 of "%PDF-1.4 nova" that replace
  // it, so a write that did not truncate would leave a tail of "v" for the content check to catch.
  testing::TempDir chosen;
  { std::ofstream(chosen / "documento-3f2a.pdf") << std::string(5000, 'v'); }
  const auto result =
      testing::run_driver(shop.dir.path(),
                          {
                              save("relatorio-vendas-por-periodo.pdf", "%PDF-1.7 relatório"),  // no session yet
                              DriverStore::sign_in(),
                              save("conferir-estoque.xlsx", "PK\x03\x04"),
                              save("relatorio-vendedores-2026.pdf", "%PDF-1.7"),
                              save("relatorio-vendas-por-periodo.pdf", "%PDF-1.7 relatório"),
                              save("documento-3f2a.pdf", "%PDF-1.4 nova"),
                              save("documento-3f2b.pdf", "PK"),
                              save("relatorio-vendas-por-periodo.pdf", ""),
                              save("documento-3f2c.pdf", "%PDF-1.7", pdv),
                              save("documento-3f2c.pdf", "%PDF-1.7", "catalog", std::string(catalog_page)),
                              DriverStore::sign_in("gerente@loja.com", "senha-do-gerente"),
                              save("taxas-maquininha-2026-12-14.xlsx", "PK\x03\x04"),
                              save("documento-3f2d.pdf", "%PDF-1.7"),
                              save("conferir-estoque.xlsx", "PK\x03\x04 planilha"),
                              save("erros-importacao.csv", "linha;erro\n\xff"),
                          },
                          {{"VEXUL_TEST_SAVE_AS", chosen.path().string()}});
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies = result.replies();
  // This has to stop the test on a mismatch, since the lines below index the replies directly.
  ASSERT_EQ(replies.size(), 15u) << result.process.out;
  EXPECT_EQ(replies[0], err("Desbloqueie o terminal com sua conta ou código local"));
  // Ana lacks the product key, so the stock sheet is refused by its name alone; reply 13 is the
  // same name accepted once the manager is signed in.
  EXPECT_EQ(replies[2], err("Sem permissão: products.manage"));
  EXPECT_EQ(replies[3], err("Sem permissão: sellers.manage"));
  // The same request as number 0: only the session has changed between the refusal and the written
  // file.
  EXPECT_EQ(replies[4], ok((chosen / "relatorio-vendas-por-periodo.pdf").string()));
  EXPECT_EQ(replies[5], ok((chosen / "documento-3f2a.pdf").string()));
  // The name passes Ana's permission, as reply 5 shows for its sibling, so what is refused here is
  // the content: "PK" does not begin like a PDF.
  EXPECT_EQ(replies[6], err("PDF inválido"));
  EXPECT_EQ(replies[7], err("Arquivo vazio ou acima de 64 MB"));
  // Neither the sale window nor the catalogue window on its own page may call the command,
  // although Ana is signed in and may save such a name from main.
  EXPECT_EQ(replies[8], err("Command export_file not allowed by ACL"));
  EXPECT_EQ(replies[9], err("Command export_file not allowed by ACL"));
  // The card fees are the cash manager's.
  EXPECT_EQ(replies[11], err("Sem permissão: cash.manage"));
  // The reverse of Ana's case: the manager holds products.manage but not sales.read, which a
  // "documento-" name calls for.
  EXPECT_EQ(replies[12], err("Sem permissão: sales.read"));
  EXPECT_EQ(replies[13], ok((chosen / "conferir-estoque.xlsx").string()));
  // The last byte of this CSV is 0xff, which never occurs in UTF-8 text.
  EXPECT_EQ(replies[14], err("Relatório inválido"));
  // The bytes exactly, an existing file replaced whole, nothing else written.
  EXPECT_EQ(files_in(chosen.path()), (std::vector<std::string>{"conferir-estoque.xlsx", "documento-3f2a.pdf",
                                                               "relatorio-vendas-por-periodo.pdf"}));
  EXPECT_EQ(testing::read_text_file((chosen / "relatorio-vendas-por-periodo.pdf").string()), "%PDF-1.7 relatório");
  EXPECT_EQ(testing::read_text_file((chosen / "documento-3f2a.pdf").string()), "%PDF-1.4 nova");
  EXPECT_EQ(testing::read_text_file((chosen / "conferir-estoque.xlsx").string()), "PK\x03\x04 planilha");
  // Saving a file changes nothing that has to be synchronised, so no request of the run may
  // announce the outbox.
  for (const auto& events : result.events()) {
    for (const auto& event : events) EXPECT_NE(event, "vexul-outbox-changed");
  }
}

// A cancelled dialog is a success with null, not an error, so the interface can tell it from a
// refusal.
TEST(ExportDriver, WithoutAChoiceTheAnswerIsNullAndNothingIsWritten) {
  DriverStore shop;
  testing::TempDir chosen;
  const auto result = testing::run_driver(
      shop.dir.path(), {DriverStore::sign_in(), save("relatorio-estoque-atual.pdf", "%PDF-1.7")},
      {{"VEXUL_TEST_SAVE_AS", std::nullopt}, {"VEXUL_TEST_SAVE_AS_SNAPSHOT", chosen.path().string() + "/x.png"}});
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  EXPECT_EQ(result.replies().at(1), ok(nullptr));
  // The headless backend shows no dialog: nothing to photograph either.
  EXPECT_TRUE(fs::is_empty(chosen.path()));
}

// The real assembly in this process, with the Save As dialog answering as the test says.
class ExportInProcess : public testing::StartupLogTest {
 protected:
  // The store is prepared inside its own scope so that its connection is closed before the
  // application is assembled over the same file. The sign-in comes last because it needs the
  // running application; a failed assertion here keeps the test body from running.
  void SetUp() override {
    StartupLogTest::SetUp();
    const fs::path data = home_.path() / "br.com.vexul.desktop";
    fs::create_directories(data);
    {
      auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", window_store::store);
      window_store::prepare_signed_in_store(db, {"reports.read"});
    }
    backend = std::make_shared<desktop::headless::HeadlessBackend>();
    app = application::assemble_application(generated_context::generated_context_for_run(), backend);
    ASSERT_EQ(app->run(), 0);
    backend->run_until_idle();
    const auto signed_in = backend->invoke_and_wait(
        "main", page, "open_operator_offline",
        {{"store", window_store::store}, {"login", "ana@loja.com"}, {"secret", "senha-da-ana"}});
    ASSERT_TRUE(signed_in.ok) << signed_in.text;
  }

  // Sets the dialog's next answer, then exports a valid report, so the outcome is all that varies
  // between calls. A success comes back as "ok " and the reply's JSON text, a refusal as its bare
  // message. The lambda copies the outcome, so it does not depend on the caller's temporary.
  std::string save_report(const save_as::Outcome& outcome) {
    backend->answer_save_as([outcome](const save_as::Request&) { return outcome; });
    const auto reply = backend->invoke_and_wait(
        "main", page, "export_file",
        {{"store", window_store::store}, {"name", "relatorio-vendas-por-dia.pdf"}, {"bytes", bytes("%PDF-1.7")}});
    return reply.ok ? "ok " + reply.text : reply.text;
  }

  static constexpr const char* page = "app://localhost/desktop.html";
  // Members are destroyed in reverse order, so the fixture lets go of the application before the
  // backend it was assembled on.
  std::shared_ptr<desktop::headless::HeadlessBackend> backend;
  std::shared_ptr<desktop::Application> app;
};

TEST_F(ExportInProcess, TheDialogsFailureAndAnUnusablePathAreRefused) {
  using save_as::Outcome;
  // The dialog's own error number, 12, must reach the message.
  EXPECT_EQ(save_report({Outcome::Kind::failed, std::nullopt, 12}), "Não foi possível abrir Salvar como (12)");
  EXPECT_EQ(save_report({Outcome::Kind::chosen, std::nullopt}), "Destino inválido");
  // Byte 0xf3 is "ó" in Latin-1 but is malformed UTF-8 when "r" follows it, so this path cannot be
  // returned as JSON text. The refusal must come before the write, which the next check confirms.
  EXPECT_EQ(save_report({Outcome::Kind::chosen, (home_.path() / "relat\xf3rio.pdf").string()}), "Destino inválido");
  EXPECT_FALSE(fs::exists(home_.path() / "relat\xf3rio.pdf"));
  const fs::path target = home_.path() / "relatório.pdf";
  // The same word in valid UTF-8 is accepted, so accents as such are not refused. The path is
  // compared in its JSON form, quotes included.
  EXPECT_EQ(save_report({Outcome::Kind::chosen, target.string()}), "ok " + json(target.string()).dump());
  EXPECT_EQ(testing::read_text_file(target.string()), "%PDF-1.7");
}

}  // namespace
}  // namespace vexul::export_driver_test
