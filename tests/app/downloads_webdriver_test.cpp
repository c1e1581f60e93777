// The files the screens hand to the window, each saved in the real main window driven through
// WebKit's own WebDriver by the interface's client (ui/e2e/downloads_window.mjs): a list's CSV, a
// slip's original, a settlement's proof and a support image through the web view's download, and
// the card fees' workbook through the file export. A test build's Save As dialog answers from a
// folder, so each click must end in that file, whole.
#include "storage/establishment_storage.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "webdriver_fixture.h"
#include "window_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vexul::downloads_webdriver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* payable = "7a000000-0000-4000-8000-000000000001";
constexpr const char* account = "7b000000-0000-4000-8000-000000000001";
constexpr const char* settlement = "7c000000-0000-4000-8000-000000000001";
constexpr const char* ticket_key = "7d000000-0000-4000-8000-000000000001";
constexpr const char* png_base64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEklEQVR4nGP4z8CAFWEXHbQSACj/P8Fu7N9hAAAAAElFTkSuQmCC";

std::string png() { return std::string("data:image/png;base64,") + png_base64; }

// The bytes the data address carries, decoded apart from the program.
std::string png_bytes() {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (const char c : std::string(png_base64)) {
    if (c == '=') break;
    value = (value << 6) | static_cast<unsigned>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xff));
    }
  }
  return out;
}

// A payable with its slip's image, settled in part with a proof, its account, and a ticket the
// support team answered with an image.
void seed(sqlite::Connection& db, const std::string& terminal) {
  using window_store::run;
  const std::string store = window_store::store;
  run(db, "INSERT INTO finance_records VALUES(?1,'account',?2,1,?3)",
      {store, account, json{{"name", "Banco Central"}, {"active", true}, {"opening_cents", 0}}.dump()});
  run(db, "INSERT INTO finance_records VALUES(?1,'payable',?2,2,?3)",
      {store, payable,
       json{{"name", "ALUGUEL DA LOJA"},
            {"party", "Imobiliária"},
            {"amount_cents", 50000},
            {"due_on", "2027-01-10"},
            {"status", "open"},
            {"boleto_file", png()},
            {"boleto_file_name", "boleto-aluguel.png"}}
           .dump()});
  run(db, "INSERT INTO finance_outbox(operation,establishment_id,event,state,sequence) VALUES(?1,?2,'{}','synced',1)",
      {settlement, store});
  run(db, "INSERT INTO finance_entries VALUES(?1,?2,?2,?3,'payable',?4,-10000,10000,'2026-12-20',?5,NULL)",
      {store, settlement, account, payable,
       json{{"method", "pix"}, {"notes", ""}, {"proof", png()}, {"proof_name", "recibo.png"}}.dump()});
  window_store::add_answered_ticket(db, terminal, ticket_key, "Segue a tela", "tela.png", png());
}

class DownloadsWebDriver : public window_store::WebDriverWindow {
 protected:
  // Signed in to the seeded store, the client runs `action`; the folder the dialog answered with
  // must then hold exactly the file it reported, no temporary beside it. With `into` the dialog
  // answers a path in that folder instead, and nothing may be saved. Answers the report.
  json save_by(const std::string& action, std::optional<fs::path> into = std::nullopt) {
    const fs::path data = home.path() / "br.com.vexul.desktop";
    fs::create_directories(data);
    {
      auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", window_store::store);
      const std::string terminal =
          window_store::prepare_signed_in_store(db, {"cash.manage", "settings.manage", "reports.read"});
      seed(db, terminal);
    }
    // Each test's own shot: the run of an action that saves and the one that must not are two
    // tests that may run at once, and one's fresh folder would take the other's shot away.
    const std::string shot = action + (into ? "-unsaved" : "");
    const fs::path shots = window_store::fresh_shots("downloads-webdriver-", {shot.c_str()});
    testing::ProcessOptions options =
        window_store::client_options(home.path(), shots, driver, std::chrono::seconds(400));
    options.env["VEXUL_TEST_SAVE_AS"] = into.value_or(saved.path()).string();
    options.env["VEXUL_E2E_SAVED"] = saved.path().string();
    if (into) options.env["VEXUL_E2E_FAILURE_LOG"] = (data / "logs" / "startup.log").string();
    options.env["VEXUL_E2E_PAYABLE"] = "ALUGUEL DA LOJA";
    options.env["VEXUL_E2E_ACTION"] = action;
    options.env["VEXUL_E2E_SHOT"] = "downloads-webdriver-" + shot;
    json report = window_store::run_window_client("downloads_window.mjs", options, data / "logs" / "startup.log");
    EXPECT_EQ(report.value("ok", false), true) << report.dump(2);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(saved.path())) names.push_back(entry.path().filename().string());
    if (into) {
      EXPECT_EQ(names, std::vector<std::string>{});
    } else {
      EXPECT_EQ(names, std::vector<std::string>{report.value("file", std::string("(none)"))});
    }
    window_store::expect_png(report["shot"], 600);
    return report;
  }

  std::string saved_bytes(const json& report) const {
    const std::string name = report.value("file", std::string());
    return name.empty() ? std::string() : testing::read_text_file((saved.path() / name).string());
  }

  testing::TempDir home;
  testing::TempDir saved;
};

TEST_F(DownloadsWebDriver, ExportarCsvSavesTheListShown) {
#ifdef VEXUL_TEST_BUILD
  const json report = save_by("csv");
  const std::string csv = saved_bytes(report);
  EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBF\"Tipo\";\"Descrição\"")) << csv;
  EXPECT_NE(csv.find("\"ALUGUEL DA LOJA\""), std::string::npos) << csv;
#endif
}

TEST_F(DownloadsWebDriver, ADownloadThatCannotBeWrittenIsToldAndLeavesNothing) {
#ifdef VEXUL_TEST_BUILD
  // The chosen folder is not there: the file cannot be made.
  const json report = save_by("slip", saved.path() / "gone");
  EXPECT_TRUE(report.value("file", std::string())
                  .starts_with("desktop: download failed: Não foi possível gravar o "
                               "arquivo: "))
      << report.dump(2);
  EXPECT_FALSE(fs::exists(saved.path() / "gone"));
#endif
}

TEST_F(DownloadsWebDriver, APageCannotSaveWithoutTheOperatorsClick) {
#ifdef VEXUL_TEST_BUILD
  const json report = save_by("scripted", saved.path());
  EXPECT_EQ(report["file"], "main: navigation denied") << report.dump(2);
#endif
}

// "Baixar boleto original", "Baixar comprovante", "Salvar imagem": the stored file, byte for
// byte, under its own name.
struct StoredFileCase {
  const char* action;
  const char* file;
};

class StoredFileWebDriver : public DownloadsWebDriver, public ::testing::WithParamInterface<StoredFileCase> {};

TEST_P(StoredFileWebDriver, SavesTheStoredFileUnderItsName) {
#ifdef VEXUL_TEST_BUILD
  const json report = save_by(GetParam().action);
  EXPECT_EQ(report["file"], GetParam().file);
  EXPECT_EQ(saved_bytes(report), png_bytes());
#endif
}

INSTANTIATE_TEST_SUITE_P(EachLink, StoredFileWebDriver,
                         ::testing::Values(StoredFileCase{"slip", "boleto-aluguel.png"},
                                           StoredFileCase{"proof", "recibo.png"}, StoredFileCase{"image", "tela.png"}),
                         [](const auto& info) { return std::string(info.param.action); });

TEST_F(DownloadsWebDriver, ExportarExcelSavesTheCardFeesAsAWorkbookThatOpens) {
#ifdef VEXUL_TEST_BUILD
  const json report = save_by("card_fees");
  EXPECT_EQ(report["notice"], "Planilha exportada.");
  ASSERT_TRUE(report["file"].is_string()) << report.dump(2);
  // Opened as a workbook apart from the program: a whole zip whose workbook names the sheet.
  const auto listed = testing::run_process(
      "/usr/bin/python3", {"-c",
                           "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(z.testzip()); "
                           "print(z.read('xl/workbook.xml').decode())",
                           (saved.path() / report["file"].get<std::string>()).string()});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_TRUE(listed.out.starts_with("None\n")) << listed.out;
  EXPECT_NE(listed.out.find("name=\"Taxas\""), std::string::npos) << listed.out;
#endif
}

}  // namespace
}  // namespace vexul::downloads_webdriver_test
