// The dispatcher on the headless backend without the permission set in front, so the checks of
// the wrappers and command functions themselves are seen: managed state, origin, window rules,
// poisoned locks.

#include "app/command_dispatcher.h"
#include "config/generated_context.h"
#include "desktop/headless/headless_backend.h"
#include "engine/desktop_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vexul {
namespace {

using nlohmann::json;

constexpr const char* page = "app://localhost/desktop.html";
constexpr const char* pdv = "pdv-sale-3f2b8c1e-5d4a-4b6c-9e7f-0a1b2c3d4e5f";

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_shared<desktop::headless::HeadlessBackend>();
    desktop::Builder builder;
    builder.command_handler(handler());
    app = builder.build(generated_context::generated_context_for_run(), backend);
    app->run();
  }

  virtual desktop::CommandHandler handler() { return command_dispatcher::command_dispatcher; }

  std::string refusal(const std::string& window, const std::string& url, const std::string& command,
                      const json& args = json::object()) {
    auto reply = backend->invoke_and_wait(window, url, command, args);
    EXPECT_TRUE(reply.answered);
    return reply.ok ? "ok " + reply.text : reply.text;
  }

  desktop_state::DesktopState manage_state() {
    auto state = desktop_state::make_desktop_state("/nonexistent/vexul.sqlite3", nullptr);
    app->manage(std::make_shared<desktop_state::DesktopState>(state));
    return state;
  }

  std::shared_ptr<desktop::headless::HeadlessBackend> backend;
  std::shared_ptr<desktop::Application> app;
};

TEST_F(Dispatcher, StateIsLookedUpBeforeTheArguments) {
  EXPECT_EQ(refusal("main", page, "stores"), command_dispatcher::state_not_managed("stores"));
  EXPECT_EQ(refusal("main", page, "pdv_commit"), command_dispatcher::state_not_managed("pdv_commit"));
  EXPECT_EQ(refusal("main", page, "download_desktop_update", {{"version", "1"}}),
            command_dispatcher::state_not_managed("download_desktop_update"));
  // Commands without state run.
  EXPECT_EQ(refusal("main", page, "auth_diagnostic", {{"stage", "x"}, {"code", "y"}}), "diagnostic_denied");
  EXPECT_EQ(refusal("main", page, "nope"), "Command nope not found");
}

TEST_F(Dispatcher, PoisonedLocksAnswerTheirTexts) {
  auto state = manage_state();
  state.database_gate->poison();
  EXPECT_EQ(refusal("main", page, "local_session"), "Banco indisponível");
  EXPECT_EQ(refusal("main", page, "close_local_session"), "Banco indisponível");
  EXPECT_TRUE(backend->take_events().empty());  // a refused close changes nothing
  // The store list and the installation take no gate: their answers do not depend on it.
  EXPECT_EQ(refusal("main", page, "stores"), "ok []");
  EXPECT_EQ(refusal("main", page, "installation"), "unable to open database file");
  state.session_state->poison();
  EXPECT_EQ(refusal("main", page, "installation"), "Sessão indisponível");
  EXPECT_EQ(refusal("main", page, "desktop_update_status"), "Sessão indisponível");
}

TEST_F(Dispatcher, OriginAndWindowRulesOfTheCommandFunctions) {
  manage_state();
  const json sign_in = {{"store", "s"}, {"login", "l"}, {"secret", "x"}};
  EXPECT_EQ(refusal("main", "https://example.com/desktop.html", "stores"), "Origem local não autorizada");
  EXPECT_EQ(refusal("main", "app://localhost:8080/desktop.html", "cloud_configuration"), "Origem local não autorizada");
  EXPECT_EQ(refusal("catalog", page, "cloud_configuration"), "Origem local não autorizada");
  // Arguments first, then the origin, then the window rule.
  EXPECT_EQ(refusal(pdv, "https://example.com/", "open_operator_offline", {{"store", "s"}}),
            "invalid args `login` for command `open_operator_offline`: command open_operator_offline missing "
            "required key login");
  EXPECT_EQ(refusal(pdv, "https://example.com/", "open_operator_offline", sign_in), "Origem local não autorizada");
  EXPECT_EQ(refusal(pdv, page, "open_operator_offline", sign_in), "Ação permitida somente na janela principal");
  EXPECT_EQ(refusal(pdv, page, "remember_access_read"), "Janela não autorizada");
  EXPECT_EQ(refusal(pdv, page, "remember_access_write", {{"document", nullptr}}), "Janela não autorizada");
  // An async command is checked the same way: arguments, origin, window rule, then its body,
  // whose store opening refuses.
  const json chunk = {{"store", "s"}, {"job", "j"}, {"offset", 0}};
  EXPECT_EQ(refusal("main", "https://example.com/", "catalog_import_chunk", chunk), "Origem local não autorizada");
  EXPECT_EQ(refusal("main", page, "catalog_import_chunk", {{"store", "s"}, {"offset", 0}}),
            "invalid args `job` for command `catalog_import_chunk`: command catalog_import_chunk missing required "
            "key job");
  EXPECT_EQ(refusal(pdv, page, "catalog_import_chunk", chunk), "Ação permitida somente na janela principal");
  EXPECT_EQ(refusal("main", page, "catalog_import_chunk", chunk), "Estabelecimento inválido");
  // Window rules of their own, tested after the origin.
  EXPECT_EQ(refusal(pdv, page, "desktop_update_status"), "Atualização disponível somente na janela principal.");
  EXPECT_EQ(refusal("main", page, "patch30_read", {{"store", "s"}, {"scope", "Support"}}), "Estabelecimento inválido");
  EXPECT_EQ(refusal(pdv, page, "patch30_read", {{"store", "s"}, {"scope", "Support"}}),
            "Escopo restrito à janela principal");
  EXPECT_EQ(refusal("main", page, "purchase_preview_read", {{"store", "s"}, {"id", "i"}}),
            "Janela de impressão inválida");
  EXPECT_EQ(refusal(pdv, page, "cash_read", {{"store", "s"}, {"purpose", "sale-ready "}}),
            "Finalidade de caixa inválida");
  // A null purpose is the overview form: it reaches the body, whose store opening refuses.
  EXPECT_EQ(refusal(pdv, page, "cash_read", {{"store", "s"}, {"purpose", nullptr}}), "Estabelecimento inválido");
  // No refusal before a function, and no refused body, sends an event: not even the sync run's
  // result event, which follows the run's own refusals.
  EXPECT_TRUE(backend->take_events().empty());
}

// Every body of this version is built, so the answer of one still to come is shown on registrations
// whose functions are taken away: the same checks run first, sync or async alike, then one
// Portuguese line, and no event follows.
class BodiesStillToCome : public Dispatcher {
 protected:
  desktop::CommandHandler handler() override {
    return [](desktop::CommandCall call) {
      const auto* command = command_table::find(call.command());
      if (command == nullptr) return false;
      auto registration = *command_registration::find(command->name);
      registration.function = nullptr;
      command_dispatcher::run_command(*command, registration, call, 1);
      return true;
    };
  }
};

TEST_F(BodiesStillToCome, AreRefusedAfterTheirArgumentsOriginAndWindowRule) {
  EXPECT_TRUE(command_registration::pending_commands().empty());
  manage_state();
  const json chunk = {{"store", "s"}, {"job", "j"}, {"offset", 0}};
  EXPECT_EQ(refusal("main", "https://example.com/", "catalog_import_chunk", chunk), "Origem local não autorizada");
  EXPECT_EQ(refusal("main", page, "catalog_import_chunk", {{"store", "s"}, {"offset", 0}}),
            "invalid args `job` for command `catalog_import_chunk`: command catalog_import_chunk missing required "
            "key job");
  EXPECT_EQ(refusal(pdv, page, "catalog_import_chunk", chunk), "Ação permitida somente na janela principal");
  EXPECT_EQ(refusal("main", page, "catalog_import_chunk", chunk),
            "Função ainda não disponível nesta versão: catalog_import_chunk");
  EXPECT_EQ(refusal("main", page, "stores"), "Função ainda não disponível nesta versão: stores");
  EXPECT_EQ(refusal("main", page, "nope"), "Command nope not found");
  EXPECT_TRUE(backend->take_events().empty());
}

TEST_F(Dispatcher, UpdateStatusWithoutAnUpdateServer) {
  manage_state();
  EXPECT_EQ(refusal("main", page, "desktop_update_status"),
            "ok {\"configured\":false,\"checking\":false,\"blocked\":false,\"installing\":false,\"version\":null,"
            "\"error\":null,\"active_session\":false}");
}

// A sync command's events reach the windows before its answer does: when the answer arrives,
// its event has already been delivered.
TEST_F(Dispatcher, EventsBeforeTheAnswer) {
  manage_state();
  auto window = backend->open_page("main", page);
  bool answered = false;
  std::string answer;
  std::vector<std::string> delivered_before_answer;
  app->handle_invoke(window.state(), R"({"cmd":"close_local_session","args":{}})",
                     [&](bool ok, const std::string& text) {
                       answered = true;
                       answer = ok ? text : "err " + text;
                       for (const auto& event : backend->take_events()) delivered_before_answer.push_back(event.event);
                     });
  ASSERT_TRUE(backend->run_until_idle());
  ASSERT_TRUE(answered);
  EXPECT_EQ(answer, "null");
  EXPECT_EQ(delivered_before_answer, std::vector<std::string>{"vexul-local-session-changed"});
  EXPECT_TRUE(backend->take_events().empty()) << "no event after the answer";
}

// The commands that take the store run off the main loop, one after another in the order sent, an
// async one started after them; a command without the store answers at once, on the loop.
TEST_F(Dispatcher, StoreCommandsAnswerOffTheLoopInTheOrderSent) {
  manage_state();
  auto window = backend->open_page("main", page);
  std::vector<std::string> arrived;
  const auto send = [&](const std::string& command, const json& args) {
    app->handle_invoke(window.state(), json{{"cmd", command}, {"args", args}}.dump(),
                       [&arrived, this, command](bool ok, const std::string& text) {
                         for (const auto& event : backend->take_events()) arrived.push_back("event " + event.event);
                         arrived.push_back(command + (ok ? " ok " : " ") + text);
                       });
  };
  send("installation", json::object());
  send("stores", json::object());
  send("close_local_session", json::object());
  send("catalog_import_chunk", {{"store", "s"}, {"job", "j"}, {"offset", 0}});
  send("auth_diagnostic", {{"stage", "x"}, {"code", "y"}});
  EXPECT_EQ(arrived, std::vector<std::string>{"auth_diagnostic diagnostic_denied"});
  ASSERT_TRUE(backend->run_until_idle());
  EXPECT_EQ(arrived, (std::vector<std::string>{
                         "auth_diagnostic diagnostic_denied",
                         "installation unable to open database file",
                         "stores ok []",
                         "event vexul-local-session-changed",
                         "close_local_session ok null",
                         "catalog_import_chunk Estabelecimento inválido",
                     }));
}

}  // namespace
}  // namespace vexul
