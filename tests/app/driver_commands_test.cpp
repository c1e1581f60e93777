// The wired commands end to end: requests through vexul-driver, the real assembly with the
// permission set, the dispatcher and the command functions over a temporary data folder.

#include "access/offline_access.h"
#include "access/terminal_queries.h"
#include "cloud/cloud_settings.h"
#include "config/permission_set.h"
#include "storage/establishment_storage.h"
#include "storage/local_store.h"

#include "common/driver.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

namespace vexul {
namespace driver_commands_test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::err;
using testing::ok;
using testing::request;

// A store argument must be shaped like this id: the sign-in test sends "loja" instead and gets
// "Estabelecimento inválido", not a failed sign-in.
constexpr const char* store_a = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
// The two operators differ in how they enter: this one has a user record and signs in with e-mail
// and password, the next one has only the terminal's local code and, unless a test adds it, no
// user record.
constexpr const char* operator_1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* operator_2 = "22222222-2222-4222-8222-222222222222";
constexpr const char* main_page = "app://localhost/desktop.html";
// A second window's label. The tests use it to show what depends on the calling window: from here
// local_session answers, while finance_read, open_operator_offline and remember_access_read are
// refused.
constexpr const char* pdv_window = "pdv-sale-3f2b8c1e-5d4a-4b6c-9e7f-0a1b2c3d4e5f";
constexpr const char* rejected = "Login ou código local inválido, ou acesso temporariamente bloqueado";

// Gives each test its own temporary folder and the paths the driver uses inside it. The order of
// the fields matters: members are initialised as declared, so `dir` must stand before `data`, and
// `data` before `legacy`.
class DriverCommands : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path data = dir.path() / testing::identifier_folder;
  fs::path legacy = data / "vexul.sqlite3";

  // Sends the whole list to a single driver run, so requests are answered in order and share its
  // session: a sign-in at one index is visible to a local_session further down. Replies and events
  // are then read by the index of their request.
  testing::DriverRun run(const std::vector<json>& requests) { return testing::run_driver(dir.path(), requests); }

  std::string log() { return testing::read_text_file((data / "logs" / "startup.log").string()); }

  // A store bound to this terminal with its catalogue pulled, an operator who may sign in offline
  // with an e-mail and password, and the terminal's own local code for a second operator.
  void prepare_store(const std::string& name = "Caixa Frente") {
    // The store is prepared before the driver has run, so nothing has made the data folder yet and
    // the database could not be created in it.
    fs::create_directories(data);
    auto db = establishment_storage::open_establishment_database(legacy, store_a);
    // The binding has to name this installation, so the id comes from the database itself and not
    // from a constant. The sign-in test later expects the installation command to answer the same
    // id.
    const std::string terminal = terminal_queries::read_installation_id(db);
    auto binding = db.prepare("INSERT INTO terminal_bindings(establishment_id,terminal_id,name) VALUES(?1,?2,?3)");
    binding.bind(1, store_a).bind(2, terminal).bind(3, name);
    binding.run();
    auto state = db.prepare("INSERT INTO catalog_state(establishment_id,last_completed_at) VALUES(?1,?2)");
    state.bind(1, store_a).bind(2, "2026-12-01T10:00:00.000Z");
    state.run();
    // The role is what the session's "admin": true rests on in the tests below; the permissions
    // are left empty. The login here, "caixa.ana", is not the e-mail used to sign in offline,
    // which is saved separately further down.
    const json user = {
        {"name", "Ana"}, {"login", "caixa.ana"}, {"role", "admin"}, {"active", true}, {"permissions", json::object()}};
    auto record = db.prepare(
        "INSERT INTO operational_records(establishment_id,kind,id,revision,document) VALUES(?1,'user',?2,1,?3)");
    record.bind(1, store_a).bind(2, operator_1).bind(3, user.dump());
    record.run();
    // Both operators get a check time one minute old, recent enough for offline entry. The
    // standing test later moves one of them to 86,401 seconds ago, a second more than a day, and
    // that operator is then refused.
    for (const char* op : {operator_1, operator_2}) {
      // The INSERT names no columns, so the values must match the table in number and order:
      // store, operator, time of the check in Unix seconds. A column added to the table breaks
      // this statement.
      auto stamp = db.prepare("INSERT INTO operational_policy_state VALUES(?1,?2,?3)");
      stamp.bind(1, store_a).bind(2, op).bind(3, static_cast<std::int64_t>(std::time(nullptr)) - 60);
      stamp.run();
    }
    // The driver reads these credentials from the same database file, so they must be saved before
    // run() is called. The e-mail is stored in lower case, which lets a test sign in with other
    // capitals.
    offline_access::save_operator_offline_password(db, store_a, operator_1, "ana@loja.com", "senha-da-ana");
    offline_access::save_establishment_offline_code(db, store_a, operator_2, "codigo-do-terminal");
  }

  // Opens the database anew, so tests call it once run() has returned and compare the stored id
  // with what the driver answered.
  std::string store_installation_id() {
    auto db = establishment_storage::open_establishment_database(legacy, store_a);
    return terminal_queries::read_installation_id(db);
  }
};

TEST_F(DriverCommands, ShellCommandsOnAFreshFolder) {
  // The expected address and key come from the same settings function and not from literals, so
  // the test holds whatever values the build carries.
  const auto settings = cloud_settings::application_cloud_settings();
  auto result = run({
      request("stores"),
      request("installation"),
      request("local_session"),
      request("cloud_configuration"),
      request("stores", json::object(), "catalog", std::string("vexul-catalog://localhost/catalog.html")),
  });
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies = result.replies();
  // An assertion that stops the test, because the lines below index into the replies and a short
  // list would be read past its end.
  ASSERT_EQ(replies.size(), 5u) << result.process.out;
  EXPECT_EQ(replies[0], ok(json::array()));
  ASSERT_TRUE(replies[1]["ok"].is_string()) << replies[1];
  {
    // Opened read-only so that the check cannot write an id of its own: it has to find the one the
    // driver stored during the run.
    auto db = establishment_storage::open_database_read_only(legacy);
    EXPECT_EQ(replies[1]["ok"], terminal_queries::read_installation_id(db));
  }
  EXPECT_EQ(replies[2], ok(nullptr));
  EXPECT_EQ(replies[3], ok(json{{"url", settings.base_url}, {"key", settings.publishable_key}}));
  EXPECT_EQ(replies[4], ok(json::array()));
}

TEST_F(DriverCommands, AuthDiagnosticWritesOneLineForAnAcceptedPairOnly) {
  // The pair must match exactly: capitals in the stage or a trailing space in the code are enough
  // for a denial. The last request lacks the code altogether and fails earlier, while its
  // arguments are read, hence the different error.
  auto result = run({
      request("auth_diagnostic", {{"stage", "signin"}, {"code", "rejected"}}),
      request("auth_diagnostic", {{"stage", "SIGNIN"}, {"code", "rejected"}}),
      request("auth_diagnostic", {{"stage", "binding"}, {"code", "rejected "}}),
      request("auth_diagnostic", {{"stage", "binding"}}),
  });
  EXPECT_EQ(result.replies(),
            (std::vector<json>{ok(nullptr), err("diagnostic_denied"), err("diagnostic_denied"),
                               err("invalid args `code` for command `auth_diagnostic`: command auth_diagnostic "
                                   "missing required key code")}));
  const std::string text = log();
  EXPECT_NE(text.find("auth: stage=signin code=rejected\n"), std::string::npos);
  std::size_t lines = 0;
  // Counts every "auth: " in the log by searching again from one character past the last hit. Four
  // requests must leave a count of 1, so a denied pair that was logged anyway would show here.
  for (auto pos = text.find("auth: "); pos != std::string::npos; pos = text.find("auth: ", pos + 1)) ++lines;
  EXPECT_EQ(lines, 1u);
}

TEST_F(DriverCommands, RefusalsBeforeAndAtTheCommandFunction) {
  // The requests go through the refusals in order: an unknown name, a window or page without
  // permission, then a command that needs a session when there is none. pdv_commit also has no
  // session, yet it is refused for its missing key, so its arguments are read before the terminal
  // is checked.
  auto result = run({
      request("x"),
      request("Stores"),
      request("stores "),
      request("finance_read", {{"store", store_a}}, pdv_window),
      request("stores", json::object(), "main", std::string("https://example.com/desktop.html")),
      request("reports_read", {{"store", store_a}}),
      // An async body refused like a sync one: its outbox event does not follow the refusal.
      request("catalog_import_chunk", {{"store", store_a}, {"job", "j"}, {"offset", 0}}),
      request("pdv_commit", {{"store", store_a}}),
      request("plugin:event|listen", {{"event", "vexul-outbox-changed"}}, "main",
              std::string("https://example.com/desktop.html")),
  });
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  // Names are matched and echoed exactly, so "stores " with its trailing space gives two spaces
  // before "not found". The last text is asked of the permission set itself, which must therefore
  // refuse that page too.
  EXPECT_EQ(result.replies(),
            (std::vector<json>{
                err("Command x not found"),
                err("Command Stores not found"),
                err("Command stores  not found"),
                err("Command finance_read not allowed by ACL"),
                err("Command stores not allowed by ACL"),
                err("Terminal não autorizado"),
                err("Terminal não autorizado"),
                err("invalid args `command` for command `pdv_commit`: command pdv_commit missing required key "
                    "command"),
                err(permission_set::check("main", "https://example.com/desktop.html", "plugin:event|listen").value()),
            }));
  // Nothing refused emits anything.
  for (const auto& events : result.events()) EXPECT_TRUE(events.empty());
}

TEST_F(DriverCommands, ProtectedStorageRoundTrips) {
  const json access = {{"email", "ana@loja.com"}, {"store", store_a}, {"password", "p"}, {"offlineSecret", "s"}};
  const json key_args = {{"key", "sb-projeto-auth-token"}};
  // Takes the base by value and returns the changed copy, so `key_args` stays as it is for the
  // next request. Nested calls add two members, as the write below does with "action" and "value".
  auto with = [](json base, const char* k, json v) {
    base[k] = std::move(v);
    return base;
  };
  // The order carries the proof. Five bad writes follow the good one, and the read after them must
  // still give the first document; only then does a null document forget it, which the next read
  // shows. The session storage goes through read, write, read, remove, read in the same way. The
  // last key differs only by an underscore where the accepted one has a hyphen.
  auto result = run({
      request("remember_access_read"),
      request("remember_access_write", {{"document", access}}),
      request("remember_access_read"),
      request("remember_access_write", {{"document", {{"email", "a"}, {"other", "b"}}}}),
      request("remember_access_write", {{"document", 5}}),
      request("remember_access_write", {{"document", "ana"}}),
      request("remember_access_write", {{"document", json::array({access})}}),
      // Arguments that are no object must not read as a forget.
      request("remember_access_write", 5),
      request("remember_access_read"),
      request("remember_access_write", {{"document", nullptr}}),
      request("remember_access_read"),
      request("cloud_session_storage", with(key_args, "action", "read")),
      request("cloud_session_storage", with(with(key_args, "action", "write"), "value", "{\"token\":1}")),
      request("cloud_session_storage", with(key_args, "action", "read")),
      request("cloud_session_storage", with(key_args, "action", "remove")),
      request("cloud_session_storage", with(key_args, "action", "read")),
      request("cloud_session_storage", {{"key", "sb_projeto-auth-token"}, {"action", "read"}}),
  });
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  EXPECT_EQ(result.replies(),
            (std::vector<json>{ok(nullptr), ok(nullptr), ok(access), err("Acesso inválido"), err("Acesso inválido"),
                               err("Acesso inválido"), err("Acesso inválido"),
                               err("invalid args `document` for command `remember_access_write`: command "
                                   "remember_access_write missing required key document"),
                               ok(access), ok(nullptr), ok(nullptr), ok(nullptr), ok(nullptr), ok("{\"token\":1}"),
                               ok(nullptr), ok(nullptr), err("Chave de sessão inválida")}));
  // Nothing of the secrets reaches the log.
  EXPECT_EQ(log().find("ana@loja.com"), std::string::npos);
}

TEST_F(DriverCommands, OfflineSignInSessionAndClose) {
  prepare_store();
  // The session belongs to the program and not to a window: the one opened by the third request is
  // read back from the sale window by the fourth. Between the two operators the session is closed,
  // and a wrong code is tried before the right one.
  auto result = run({
      request("stores"),
      request("open_operator_offline", {{"store", store_a}, {"login", "ana@loja.com"}, {"secret", "errada"}}),
      request("open_operator_offline", {{"store", store_a}, {"login", "Ana@Loja.com"}, {"secret", "senha-da-ana"}}),
      request("local_session", json::object(), pdv_window),
      request("installation"),
      request("close_local_session"),
      request("local_session"),
      request("verify_offline_access", {{"store", store_a}, {"secret", "codigo-errado"}}),
      request("verify_offline_access", {{"store", store_a}, {"secret", "codigo-do-terminal"}}),
      request("local_session"),
      request("verify_offline_access", {{"store", "loja"}, {"secret", "x"}}),
      request("installation"),
  });
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  // The wrong password before this sign-in used up no generation, so the first session is 1. The
  // second is 3 and not 2, so the number also moves on something other than a successful sign-in;
  // do not read it as a count of sessions.
  const json first = {{"store_id", store_a},
                      {"store_name", "Caixa Frente"},
                      {"operator_id", operator_1},
                      {"admin", true},
                      {"generation", 1}};
  const json second = {{"store_id", store_a},
                       {"store_name", "Caixa Frente"},
                       {"operator_id", operator_2},
                       {"admin", false},
                       {"generation", 3}};
  const std::string terminal = store_installation_id();
  EXPECT_EQ(result.replies(),
            (std::vector<json>{ok(json::array({json::array({store_a, "Caixa Frente"})})), err(rejected), ok(first),
                               ok(first), ok(terminal), ok(nullptr), ok(nullptr), ok(false), ok(true), ok(second),
                               err("Estabelecimento inválido"), ok(terminal)}));
  const std::vector<std::string> changed{"vexul-local-session-changed"};
  // Events are grouped by request, with an empty group where nothing was emitted, so the indexes
  // below are positions in the request list.
  const auto events = result.events();
  ASSERT_EQ(events.size(), 12u);
  EXPECT_TRUE(events[1].empty());  // a refused sign-in changes nothing
  EXPECT_EQ(events[2], changed);
  EXPECT_TRUE(events[3].empty());
  EXPECT_EQ(events[5], changed);
  // A wrong terminal code answers false and still announces a change, unlike the wrong password at
  // index 1, which leaves the session alone.
  EXPECT_EQ(events[7], changed);
  EXPECT_EQ(events[8], changed);
  EXPECT_TRUE(events[10].empty());
  // The session record keeps its member order on the wire.
  EXPECT_NE(result.process.out.find("{\"ok\":{\"store_id\":\"" + std::string(store_a) +
                                    "\",\"store_name\":\"Caixa Frente\",\"operator_id\":\"" + operator_1 +
                                    "\",\"admin\":true,\"generation\":1}}"),
            std::string::npos)
      << result.process.out;
}

// A stored name that is not valid UTF-8: the store list replaces the bad byte; a single-row read
// refuses it with the database layer's conversion error, never a guessed text.
TEST_F(DriverCommands, InvalidStoredTextIsReplacedInTheListAndRefusedByASingleRead) {
  // The space after \xff also ends the escape; with "C" directly behind it, the compiler would
  // read that letter as another hex digit.
  prepare_store("Loja \xff Centro");
  auto result = run({
      request("stores"),
      request("open_operator_offline", {{"store", store_a}, {"login", "ana@loja.com"}, {"secret", "senha-da-ana"}}),
  });
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 2u) << result.process.out;
  // The single bad byte becomes the three bytes EF BF BD, which are U+FFFD, the replacement
  // character, in UTF-8. The text around it is kept.
  EXPECT_EQ(replies[0], ok(json::array({json::array({store_a, "Loja \xef\xbf\xbd Centro"})})));
  // "Loja " fills bytes 0 to 4, so the bad byte is at index 5. The password is the right one, so
  // the refusal comes from the stored name alone.
  EXPECT_EQ(replies[1],
            err("Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index 5"));
}

TEST_F(DriverCommands, MainWindowRulesOfTheSessionCommands) {
  prepare_store();
  // The credentials are correct, so only the calling window can be the cause of the refusal. The
  // local_session at the end shows that no session was opened behind it.
  auto result = run({
      request("open_operator_offline", {{"store", store_a}, {"login", "ana@loja.com"}, {"secret", "senha-da-ana"}},
              pdv_window),
      request("remember_access_read", json::object(), pdv_window),
      request("local_session"),
  });
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  // The permission set keeps both for the main window; the command functions never run.
  EXPECT_EQ(result.replies(), (std::vector<json>{err("Command open_operator_offline not allowed by ACL"),
                                                 err("Command remember_access_read not allowed by ACL"), ok(nullptr)}));
  for (const auto& events : result.events()) EXPECT_TRUE(events.empty());
}

// The terminal's code whose operator fails the standing check: the code's operator replaced the
// previous session and was then signed out, so no session is left.
TEST_F(DriverCommands, TerminalCodeRefusedByStandingLeavesNoSession) {
  prepare_store();
  {
    auto db = establishment_storage::open_establishment_database(legacy, store_a);
    const json user = {{"name", "Bia"}, {"login", "bia"}, {"role", "operator"}, {"active", true}};
    db.prepare("INSERT INTO operational_records(establishment_id,kind,id,revision,document) VALUES(?1,'user',?2,1,?3)")
        .bind_all(store_a, operator_2, user.dump())
        .run();
    // One second past a day when written, and only older by the time the driver reads it, so the
    // result does not hang on timing. The parameters are numbered, so the operator is bound first
    // although ?2 comes first in the text.
    db.prepare("UPDATE operational_policy_state SET checked_at=?2 WHERE operator_id=?1")
        .bind_all(operator_2, static_cast<std::int64_t>(std::time(nullptr)) - 86'401)
        .run();
  }
  auto result = run({
      request("open_operator_offline", {{"store", store_a}, {"login", "ana@loja.com"}, {"secret", "senha-da-ana"}}),
      request("verify_offline_access", {{"store", store_a}, {"secret", "codigo-do-terminal"}}),
      request("local_session"),
  });
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 3u) << result.process.out;
  // Generation 1 proves that the first operator really was signed in. Without this, the null at
  // the end could also mean that no session had ever been opened.
  EXPECT_EQ(replies[0]["ok"]["generation"], 1);
  // Failing the standing check answers plain false, the same as a wrong code, and not an error.
  EXPECT_EQ(replies[1], ok(false));
  EXPECT_EQ(replies[2], ok(nullptr));
}

// A legacy file reached through a link opens at start-up, and the commands for its store open it
// the same way.
TEST_F(DriverCommands, ALinkedLegacyFileServesItsStoreAsAtStartUp) {
  fs::create_directories(data);
  // The real file lies outside the data folder, so the store can be reached there only through the
  // link.
  const fs::path real = dir.path() / "elsewhere.sqlite3";
  {
    auto db = local_store::open_local_store(real);
    db.prepare("INSERT INTO terminal_bindings(establishment_id,terminal_id,name) VALUES(?1,?2,'Caixa Frente')")
        .bind_all(store_a, terminal_queries::read_installation_id(db))
        .run();
    db.prepare("INSERT INTO catalog_state(establishment_id,last_completed_at) VALUES(?1,'2026-12-01T10:00:00.000Z')")
        .bind_all(store_a)
        .run();
    // Unlike prepare_store, this adds no user record and no check time for the operator, and the
    // code is still expected to open a session.
    offline_access::save_establishment_offline_code(db, store_a, operator_2, "codigo-do-terminal");
  }
  // Linked only after the block above has closed its connection, so the driver finds a finished
  // database at the legacy path.
  fs::create_symlink(real, legacy);
  auto result = run({
      request("stores"),
      request("verify_offline_access", {{"store", store_a}, {"secret", "codigo-do-terminal"}}),
      request("local_session"),
  });
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 3u) << result.process.out;
  EXPECT_EQ(replies[0], ok(json::array({json::array({store_a, "Caixa Frente"})})));
  EXPECT_EQ(replies[1], ok(true));
  ASSERT_TRUE(replies[2].contains("ok")) << replies[2];
  EXPECT_EQ(replies[2]["ok"]["operator_id"], operator_2);
  // Had the commands not accepted the linked file as this store's database, a separate folder for
  // the store could have appeared here; its absence shows they kept to the legacy path.
  EXPECT_FALSE(fs::exists(data / "establishments" / store_a));
}

}  // namespace driver_commands_test
}  // namespace vexul
