// The support page, its header notice and the store form driven through WebKit's own WebDriver by
// the interface's client (ui/e2e/support_window.mjs): an administrator signed in offline on a store
// written straight into its file, with a ticket the Central has answered with an image, sees the
// answer as unread in the header, opens it from "Notificações" (the mark goes), opens a new ticket
// and renames the store; both changes wait in the file's queue for the Central. Then, signed in
// online against the loopback cloud and central (ui/e2e/support_sync_window.mjs), the window's own
// sync runs confirm a renamed store and two new tickets, and the team's answer to the first shows
// as "Nova" until it is opened.
#include "storage/establishment_storage.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "fakes/fake_central.h"
#include "fakes/fake_shop.h"
#include "webdriver_fixture.h"
#include "window_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vexul::support_webdriver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* ticket_key = "7c1e0000-0000-4000-8000-000000000001";
constexpr const char* png =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEklEQVR4nGP4z8CAFWEXHbQSACj/"
    "P8Fu7N9hAAAAAElFTkSuQmCC";

void add_store_profile(sqlite::Connection& db) {
  const json profile = {{"name", "Loja Centro"}, {"city", "Campinas"}, {"state", "SP"}};
  window_store::run(db,
                    "INSERT INTO ux_preferences(establishment_id,pref_key,revision,document) "
                    "VALUES(?1,'store_profile',1,?2)",
                    {window_store::store, profile.dump()});
}

// The queued changes of the store in the file: scope, state and the subject or name they carry.
json queued(const fs::path& file) {
  auto db = establishment_storage::open_establishment_database(file, window_store::store);
  auto statement = db.prepare(
      "SELECT scope,state,coalesce(json_extract(intent,'$.document.subject'),json_extract(intent,'$.document.name')) "
      "FROM patch30_outbox WHERE establishment_id=?1 ORDER BY scope");
  statement.bind(1, std::string(window_store::store));
  json rows = json::array();
  while (statement.step())
    rows.push_back({statement.column_text(0), statement.column_text(1), statement.column_text(2)});
  return rows;
}

class SupportWebDriver : public window_store::WebDriverWindow {};

TEST_F(SupportWebDriver, AnUnreadAnswerOpensFromTheHeaderThenANewTicketAndTheStoreNameWaitForTheCentral) {
#ifdef VEXUL_TEST_BUILD
  testing::TempDir home;
  const fs::path data = home.path() / "br.com.vexul.desktop";
  fs::create_directories(data);
  const fs::path file = data / "vexul.sqlite3";
  {
    auto db = establishment_storage::open_establishment_database(file, window_store::store);
    const std::string terminal =
        window_store::prepare_signed_in_store(db, {"sales.read", "sales.write", "settings.manage", "users.manage"});
    window_store::add_answered_ticket(db, terminal, ticket_key, "Reinicie a impressora", "tela", png);
    add_store_profile(db);
  }
  const fs::path shots =
      window_store::fresh_shots("", {"support-conversation", "support-new-ticket", "settings-store-profile"});

  testing::ProcessOptions options = window_store::client_options(home.path(), shots, driver, std::chrono::seconds(400));
  options.env["VEXUL_E2E_NAME"] = "Loja Centro Matriz";
  const json report = window_store::run_window_client("support_window.mjs", options, data / "logs" / "startup.log");
  ASSERT_EQ(report.value("ok", false), true) << report.dump(2);

  // The answer, unread in the header, then opened from the notification and seen.
  EXPECT_EQ(report["unread"], json({{"badge", "1 chamados com nova resposta"}, {"mark", true}}));
  EXPECT_EQ(report["notifications"],
            json::array({std::string("Nova resposta do Suporte VEXUL VEXUL-") + ticket_key + " — Impressora"}));
  const json& conversation = report["conversation"];
  ASSERT_EQ(conversation["images"].size(), 1u) << conversation;
  EXPECT_EQ(conversation["images"][0], json({{"width", 8}, {"complete", true}}));
  EXPECT_EQ(conversation["links"], 0);
  EXPECT_EQ(report["seen"], json({{"mark", false}}));

  // The new ticket and the store's name, kept on this computer without a refusal.
  EXPECT_EQ(report["ticket_saved"], json({{"shown", true}, {"alerts", json::array()}}));
  ASSERT_EQ(report["tickets"].size(), 2u) << report["tickets"];
  EXPECT_EQ(report["stored_name"], "Loja Centro");
  EXPECT_EQ(report["profile_saved"], json({{"shown", true}, {"alerts", json::array()}}));
  for (const char* shot : {"conversation_shot", "tickets_shot", "profile_shot"}) window_store::expect_png(report[shot]);
  // The name is kept upper-cased, and the terminal's binding takes it.
  EXPECT_EQ(queued(file), json::array({json::array({"profile", "pending", "LOJA CENTRO MATRIZ"}),
                                       json::array({"support", "pending", "Gaveta não abre"})}));
  auto db = establishment_storage::open_establishment_database(file, window_store::store);
  auto binding = db.prepare("SELECT name FROM terminal_bindings");
  ASSERT_TRUE(binding.step());
  EXPECT_EQ(binding.column_text(0), "LOJA CENTRO MATRIZ");
#endif
}

// The subject of each submitted ticket, by operation.
std::string submitted(const testing::FakeSupport& desk, const std::string& subject) {
  for (const auto& body : desk.requests("submit")) {
    if (body["document"].value("subject", "") == subject) return body.value("operation", "");
  }
  return "";
}

TEST_F(SupportWebDriver, TheWindowsSyncRunsConfirmTheStoreAndBringTheAnswerMarkedNew) {
#ifdef VEXUL_TEST_BUILD
  constexpr const char* operator_id = window_store::cashier;
  constexpr const char* email = "ana@loja.com";
  constexpr const char* password = "senha-da-ana";
  testing::FakeCloud cloud;
  testing::FakeShop shop{cloud};
  testing::FakeCentral central{cloud, window_store::store};
  testing::FakeSupport& desk = central.support;
  shop.catalog.set_operator_status({{"operator_id", operator_id}, {"admin", true}, {"store_name", "Loja Centro"}});
  shop.catalog.add_product(testing::fake_product(1, "Café torrado 500 g", 1890));
  shop.account.add({operator_id, email, password, "jwt-da-conta-ana-0123456789"});
  shop.account.set_roles(json::array({{{"establishment_id", window_store::store}, {"role", "admin"}}}));
  shop.account.add_store({window_store::store, "Loja Centro", operator_id});
  json permissions = json::object();
  for (const char* key : {"sales.read", "sales.write", "settings.manage", "users.manage"}) permissions[key] = true;
  const json user = {
      {"kind", "user"},
      {"id", operator_id},
      {"revision", 2},
      {"document",
       {{"name", "Ana"}, {"login", email}, {"role", "admin"}, {"active", true}, {"permissions", permissions}}}};
  shop.account.set_access(user);
  shop.put_record(user);
  // The team answers the first ticket once the second has reached the desk, so the answer arrives
  // while the second is the one open on screen.
  desk.script("read", [&desk](const json&) -> std::optional<testing::FakeReply> {
    const std::string first = submitted(desk, "Gaveta não abre");
    if (first.empty() || submitted(desk, "Troca de bobina").empty()) return std::nullopt;
    const auto kept = desk.ticket(first);
    if (kept && (*kept)["responses"].empty()) desk.respond(first, "Confira o cabo da gaveta.", "2026-01-05T10:00:00Z");
    return std::nullopt;
  });

  testing::TempDir home;
  const fs::path data = home.path() / "br.com.vexul.desktop";
  fs::create_directories(data);
  const fs::path picture = home.path() / "gaveta.png";
  {
    // The picture's bytes: its data URL decoded.
    const std::string_view base64 = std::string_view(png).substr(std::string_view("data:image/png;base64,").size());
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (const char c : base64) {
      if (c == '=') break;
      bits = (bits << 6) | static_cast<unsigned>(alphabet.find(c));
      count += 6;
      if (count >= 8) {
        count -= 8;
        bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
      }
    }
    std::ofstream(picture, std::ios::binary) << bytes;
  }
  const fs::path shots =
      window_store::fresh_shots("", {"support-sync-profile", "support-sync-new-answer", "support-sync-conversation"});

  // The client's own settings first: what the fakes' environments also name stays the client's.
  testing::ProcessOptions options = window_store::client_options(home.path(), shots, driver, std::chrono::seconds(400));
  options.env.merge(cloud.process_environment(home.path() / "cloud.pem"));
  options.env.merge(central.process_environment(home.path() / "central.pem"));
  options.env["VEXUL_E2E_NAME"] = "Loja Centro Matriz";
  options.env["VEXUL_E2E_IMAGE"] = picture.string();
  const json report =
      window_store::run_window_client("support_sync_window.mjs", options, data / "logs" / "startup.log");
  ASSERT_EQ(report.value("ok", false), true) << report.dump(2);

  // The store's name went to the cloud and the form says so.
  EXPECT_EQ(report["profile_synced"], json({{"shown", true}, {"alerts", json::array()}}));
  ASSERT_FALSE(shop.profile.events().empty());
  EXPECT_EQ(shop.profile.events().back()["_event"]["document"]["name"], "LOJA CENTRO MATRIZ");

  // Both tickets reached the desk, the first with its image; its answer is new beside the open
  // second one, and seen once opened.
  EXPECT_EQ(report["picked"], json::array({"gaveta.png"}));
  const std::string first = submitted(desk, "Gaveta não abre");
  ASSERT_FALSE(first.empty());
  const auto first_ticket = desk.ticket(first);
  ASSERT_TRUE(first_ticket);
  ASSERT_EQ((*first_ticket)["source_document"]["attachments"].size(), 1u);
  EXPECT_EQ((*first_ticket)["source_document"]["attachments"][0]["data"], png);
  EXPECT_FALSE(submitted(desk, "Troca de bobina").empty());
  EXPECT_EQ(report["marked"], json({{"marked", {"Gaveta não abre"}},
                                    {"current", "Troca de bobina"},
                                    {"badge", "1 chamados com nova resposta"}}));
  const json& conversation = report["conversation"];
  ASSERT_EQ(conversation["images"].size(), 1u) << conversation;
  EXPECT_EQ(conversation["images"][0], json({{"width", 8}, {"complete", true}}));
  EXPECT_EQ(report["seen"], json({{"mark", false}}));
  for (const char* shot : {"profile_shot", "marked_shot", "conversation_shot"}) window_store::expect_png(report[shot]);
  ASSERT_TRUE(report["log"].is_string());
  EXPECT_EQ(report["log"].get<std::string>().find(password), std::string::npos);
#endif
}

}  // namespace
}  // namespace vexul::support_webdriver_test
