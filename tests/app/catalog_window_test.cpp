// The real catalog window on the X display the test command provides, against the loopback cloud:
// the page signs in through the relay, "Atualizar catálogo" pulls the catalogue, a consultation
// with the local code fills the table and the age line, and the window is photographed.
#include "access/offline_access.h"
#include "storage/catalog_tables.h"
#include "storage/establishment_storage.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "fakes/fake_catalog.h"
#include "window_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace vexul {
namespace catalog_window_test {

namespace fs = std::filesystem;
using nlohmann::json;
using window_store::big_endian;

// The same id goes into the local tables, the role the cloud returns and the probe's input; the
// three must agree for the page to work on this store.
constexpr const char* store = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
// Owner of the local code. It differs from the id the cloud gives for the account that signs in,
// so the online account and the offline code belong to two operators.
constexpr const char* code_operator = "22222222-2222-4222-8222-222222222222";

// The message of each log line, without its time and process.
std::vector<std::string> messages(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // The search for the next space starts at pid + 1 because pid points at a space itself. In "T
    // pid=41 test: x" pid is 1, the next space is at 8 and the message is "test: x". A line with
    // no process mark is kept whole.
    const auto pid = line.find(" pid=");
    const auto space = pid == std::string::npos ? std::string::npos : line.find(' ', pid + 1);
    out.push_back(space == std::string::npos ? line : line.substr(space + 1));
  }
  return out;
}

// Gives the rest of the first line that starts with the prefix. A line equal to the prefix gives
// an empty text, which still counts as found; the check for "test: catalog window open" relies on
// that.
std::optional<std::string> line_after(const std::vector<std::string>& lines, std::string_view prefix) {
  for (const auto& line : lines) {
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return std::nullopt;
}

// Runs the real program once against the loopback cloud, then judges it from outside: by its exit
// code, its log, the requests the cloud recorded and the two pictures. The page's own results
// arrive as JSON in log lines that start with "test:".
TEST(CatalogWindow, ConsultsTheBoundStoreAndRefreshesItFromTheCloud) {
#ifndef VEXUL_TEST_BUILD
  GTEST_SKIP() << "only a test build probes the window";
#else
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0')
    GTEST_SKIP() << "no X display (the test command runs ctest under xvfb-run)";

  testing::TempDir home;
  const fs::path data = home / "br.com.vexul.desktop";
  // The log is later read from this same directory, so its name has to be the one the program uses
  // under its home.
  fs::create_directories(data);
  {
    // Bound at sign-in, its catalogue never pulled yet, the terminal's local code set.
    auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", store);
    // The terminal id is the installation id read from this same database, so the binding names
    // this installation. The enclosing block closes the database before the program starts and
    // opens it.
    db.prepare("INSERT INTO terminal_bindings(establishment_id,terminal_id,name) VALUES(?1,?2,'Caixa Frente')")
        .bind_all(store, catalog::read_installation_id(db))
        .run();
    db.prepare("INSERT INTO catalog_state(establishment_id) VALUES(?1)").bind_all(store).run();
    db.prepare("INSERT INTO operational_policy_state VALUES(?1,?2,?3)")
        .bind_all(store, code_operator, static_cast<std::int64_t>(std::time(nullptr)))
        .run();
    // The probe sends this same text as its "secret"; the two must stay equal or the consultation
    // is refused.
    offline_access::save_establishment_offline_code(db, store, code_operator, "codigo-do-terminal");
  }

  // Declared before the catalogue, which is built on it, and therefore destroyed after it.
  testing::FakeCloud cloud;
  testing::FakeCatalog catalog(cloud);
  // Prices are in cents. The products are added out of name order, so the row checks below also
  // prove the sorting.
  catalog.add_product(testing::fake_product(1, "Café torrado 500 g", 1890));
  catalog.add_product(testing::fake_product(2, "Açúcar cristal 1 kg", 549));
  catalog.add_product(testing::fake_product(3, "Arroz branco 5 kg", 2790));
  cloud.on_auth("token", [](const testing::RecordedRequest&) {
    return testing::FakeReply::json({{"access_token", "jwt-da-conta"}, {"token_type", "bearer"}});
  });
  cloud.on_auth("user", [](const testing::RecordedRequest&) {
    return testing::FakeReply::json({{"id", "11111111-1111-4111-8111-111111111111"}, {"email", "ana@loja.com"}});
  });
  cloud.on_rest("user_roles", [](const testing::RecordedRequest&) {
    return testing::FakeReply::json(json::array({{{"establishment_id", store}, {"role", "admin"}}}));
  });

  const fs::path shots = fs::path(VEXUL_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  const fs::path shot = shots / "catalog-window.png";
  const fs::path lower = shots / "catalog-window-lower.png";
  // Pictures left by an earlier run would otherwise satisfy the checks at the end.
  fs::remove(shot);
  fs::remove(lower);
  testing::ProcessOptions options;
  // This assignment replaces the whole environment map, so it has to come before the home and
  // probe variables are added.
  options.env = cloud.process_environment(home / "ca.pem");
  window_store::aim_at_home(options, home.path());
  options.env["VEXUL_TEST_CATALOG_SNAPSHOT"] = shot.string();
  // The empty term makes the consultation list the whole catalogue, hence the three products
  // expected below.
  options.env["VEXUL_TEST_CATALOG_PROBE"] = json{
      {"store", store},
      {"secret", "codigo-do-terminal"},
      {"term", ""},
      {"email", "ana@loja.com"},
      {"password", "senha-da-ana"}}.dump();
  options.timeout = std::chrono::seconds(240);
  const auto result = testing::run_process(VEXUL_EXE, {}, options);
  // Read before the assertions so that a timeout or a bad exit code is reported together with the
  // log.
  const std::string log = testing::read_text_file((data / "logs" / "startup.log").string());
  ASSERT_FALSE(result.timed_out) << log;
  ASSERT_EQ(result.exit_code, 0) << result.err << log;

  const auto lines = messages(log);
  ASSERT_TRUE(line_after(lines, "test: catalog window open")) << log;
  const auto probe_text = line_after(lines, "test: catalog probe ");
  // The opening brace is checked first because parsing a line that is not JSON would throw instead
  // of failing with the log shown.
  ASSERT_TRUE(probe_text && probe_text->starts_with("{")) << log;
  const auto probe = json::parse(*probe_text);
  EXPECT_EQ(probe["title"], "Catálogo local — VEXUL");
  EXPECT_EQ(probe["heading"], "Catálogo local");
  EXPECT_EQ(probe["sections"],
            (json{"Conectar e atualizar", "Produtos salvos", "Venda offline", "Acompanhamento de vendas locais"}));
  EXPECT_EQ(probe["signin"], "Conta conectada.") << probe.dump();
  EXPECT_EQ(probe["update"], "Catálogo atualizado.") << probe.dump();
  EXPECT_EQ(probe["lookup"], "3 produto(s) encontrado(s).") << probe.dump();
  // The size is asserted before any row is indexed. Byte order puts "Arroz" before "Açúcar", since
  // "r" is a lower byte than the first byte of "ç" in UTF-8; sorting by Portuguese rules would
  // swap them.
  ASSERT_EQ(probe["rows"].size(), 3u) << probe.dump();
  // By name in byte order; price and stock in the page's pt-BR formats.
  EXPECT_EQ(probe["rows"][0][0], "Arroz branco 5 kg");
  EXPECT_EQ(probe["rows"][0][1], "COD-3");
  // 2790 cents, with a no-break space after the currency sign; an ordinary space would not match.
  EXPECT_EQ(probe["rows"][0][2], "R$\u00a027,90");
  EXPECT_EQ(probe["rows"][0][3], "10 un");
  const std::string age = probe["age"];
  EXPECT_TRUE(age.starts_with("Consulta local; última sincronização: ")) << age;
  EXPECT_EQ(age.find("não informada"), std::string::npos) << "the pull's completion time is shown";
  // The local sales' status: a wrong code is refused and stays in its field to be corrected; the
  // right one is answered and emptied.
  const auto status_text = line_after(lines, "test: catalog sales status ");
  ASSERT_TRUE(status_text && status_text->starts_with("{")) << log;
  const auto status = json::parse(*status_text);
  EXPECT_TRUE(status["wrong"]["text"].is_string()) << status.dump();
  // The wording of the refusal is left free: it must be a text, and not the one for success.
  EXPECT_NE(status["wrong"]["text"], "Consulta concluída.") << status.dump();
  EXPECT_EQ(status["wrong"]["code_kept"], true) << "a code is emptied only after its call succeeded";
  EXPECT_EQ(status["right"]["text"], "Consulta concluída.") << status.dump();
  EXPECT_EQ(status["right"]["code_kept"], false) << status.dump();
  EXPECT_TRUE(line_after(lines, "test: catalog snapshot written " + shot.string())) << log;
  // Only the first picture's path is given to the program, which names the second itself. The name
  // built above must match that choice.
  EXPECT_TRUE(line_after(lines, "test: catalog snapshot written " + lower.string())) << log;
  // Neither the account's password nor the local code may reach the log, although both are passed
  // in through the probe.
  EXPECT_EQ(log.find("senha-da-ana"), std::string::npos);
  EXPECT_EQ(log.find("codigo-do-terminal"), std::string::npos);

  // The relay carried the page's sign-in; the refresh asked for the operator, the terminal and the
  // three streams.
  std::vector<std::string> paths;
  // Only the presence of each path is checked, so the order and the number of requests are free,
  // except for the products stream, which must be asked for exactly once.
  for (const auto& request : cloud.requests()) paths.push_back(request.path);
  const auto has = [&](const char* path) { return std::find(paths.begin(), paths.end(), path) != paths.end(); };
  EXPECT_TRUE(has("/auth/v1/token") && has("/auth/v1/user") && has("/rest/v1/user_roles"));
  EXPECT_TRUE(has("/rest/v1/rpc/desktop_operator_status") && has("/rest/v1/rpc/catalog_terminal_status"));
  EXPECT_EQ(catalog.page_calls("products"), 1);

  for (const auto& file : {shot, lower}) {
    const std::string png = testing::read_text_file(file.string());
    // A PNG starts with an 8-byte signature, then 4 bytes of length and 4 of chunk type, so the
    // width is at byte 16 and the height at 20, four bytes each. The size check keeps these reads
    // inside the file.
    ASSERT_GT(png.size(), 24u) << file;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_GE(big_endian(png, 16), 900u) << "width of the catalog window";
    EXPECT_GE(big_endian(png, 20), 600u) << "height of the catalog window";
  }
#endif
}

}  // namespace catalog_window_test
}  // namespace vexul
