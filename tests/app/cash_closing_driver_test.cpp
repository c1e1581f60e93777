// The shared cash end to end: two vexul-driver processes, each with its own data folder, bound to
// one store of the loopback cloud and the loopback central service. The cash closing command in
// its order of refusals, and one shared session opened on one terminal, proven and used on the
// other, frozen by a closing conference whose pause the other acknowledges, finalized with its
// bank check on the first and reconciled on the second.

#include "storage/establishment_storage.h"

#include "common/driver.h"
#include "common/temp_dir.h"
#include "fakes/fake_central.h"
#include "fakes/fake_shop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace vexul::cash_closing_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::err;
using testing::ok;
using testing::request;

constexpr const char* store_a = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
constexpr const char* operator_1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* operator_2 = "22222222-2222-4222-8222-222222222222";
constexpr const char* token = "token-da-ana";
constexpr const char* session_id = "5e550000-0000-4000-8000-0000000000a1";
constexpr const char* request_id = "7e000000-0000-4000-8000-0000000000b1";
constexpr const char* supply_1 = "0e000000-0000-4000-8000-0000000000c1";
constexpr const char* supply_2 = "0e000000-0000-4000-8000-0000000000c2";
constexpr const char* frozen_text =
    "O caixa está em conferência de fechamento. Aguarde a confirmação ou o cancelamento da conferência na Central; "
    "sua venda não foi finalizada.";

json user_record() {
  json permissions = json::object();
  for (const char* key : {"sales.read", "sales.write", "cash.manage", "settings.manage"}) permissions[key] = true;
  return {{"kind", "user"},
          {"id", operator_1},
          {"revision", 4},
          {"document",
           {{"name", "Ana"},
            {"login", "ana@loja.com"},
            {"role", "admin"},
            {"active", true},
            {"permissions", permissions}}}};
}

// One terminal: its own data folder.
struct Terminal {
  testing::TempDir dir;
  fs::path legacy = dir.path() / testing::identifier_folder / "vexul.sqlite3";

  Terminal() { fs::create_directories(dir.path() / testing::identifier_folder); }
  std::int64_t count(const std::string& sql) {
    auto db = establishment_storage::open_establishment_database(legacy, store_a);
    return *sqlite::query_int64(db, sql);
  }
  std::string text(const std::string& sql) {
    auto db = establishment_storage::open_establishment_database(legacy, store_a);
    return sqlite::query_text(db, sql).value_or("<null>");
  }
  std::string terminal_id() { return text("SELECT installation_id FROM installation_identity"); }
  std::string log() {
    std::ifstream in(dir.path() / testing::identifier_folder / "logs" / "startup.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

class CashClosingDriver : public ::testing::Test {
 protected:
  testing::TempDir fakes;
  testing::FakeCloud cloud;
  testing::FakeShop shop{cloud};
  testing::FakeCentral central{cloud, store_a};
  Terminal a;
  Terminal b;

  void SetUp() override {
    shop.catalog.add_product(testing::fake_product(1, "Café"));
    shop.account.add({operator_1, "ana@loja.com", "senha-da-ana", token});
    shop.account.set_access(user_record());
    shop.put_record(user_record());
  }
  testing::DriverRun run(Terminal& terminal, const std::vector<json>& requests) {
    auto env = cloud.process_environment(fakes.path() / "cloud.pem");
    env.merge(central.process_environment(fakes.path() / "central.pem"));
    auto result = testing::run_driver(terminal.dir.path(), requests, env);
    EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
    EXPECT_EQ(result.replies().size(), requests.size()) << result.process.out;
    return result;
  }
  static json connect(const char* name) {
    return request("connect", {{"store", store_a}, {"name", name}, {"token", token}, {"secret", "codigo-do-caixa"}});
  }
  static json unlock() { return request("verify_offline_access", {{"store", store_a}, {"secret", "codigo-do-caixa"}}); }
  static json closing(json command) {
    return request("cash_closing", {{"store", store_a}, {"token", token}, {"command", std::move(command)}});
  }
  static json sync() { return request("sync_cycle", {{"store", store_a}, {"token", token}}); }
  static json supply(const char* operation) {
    return request("cash_commit", {{"store", store_a},
                                   {"command",
                                    {{"operation", operation},
                                     {"action", "supply"},
                                     {"session", session_id},
                                     {"expected_revision", 1},
                                     {"document", {{"amount_cents", 2500}, {"description", "Reforço de troco"}}}}}});
  }
};

TEST_F(CashClosingDriver, TheClosingCommandsRefusalsInOrderAndTheCentralsAnswerUnchanged) {
  const json check = {{"bank_counted_cents", 0}, {"bank_expected_basis", "closing_cards"}};
  auto result =
      run(a, {connect("Caixa Frente"), closing({{"action", "ack"}, {"session_id", session_id}}),
              closing({{"action", "read"}, {"session_id", 5}}), closing({{"action", "read"}, {"session_id", "abc"}}),
              closing({{"action", "finalize"}, {"session_id", session_id}}),
              closing({{"action", "start"}, {"session_id", session_id}, {"request_id", "x"}, {"revision", 1}}),
              closing({{"action", "open"}, {"session_id", session_id}, {"opening_cents", 10'000}, {"extra", 1}})});
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 7u);
  EXPECT_EQ(replies[0], ok(true));
  EXPECT_EQ(a.count("SELECT count(*) FROM central_device_keys WHERE environment='production'"), 1);
  EXPECT_EQ(replies[1], err("A confirmação de sincronização é exclusiva do mecanismo nativo"));
  EXPECT_EQ(replies[2], err("Sessão de caixa ausente"));
  EXPECT_EQ(replies[3], err("Sessão de caixa inválida"));
  EXPECT_EQ(replies[4], err("Confira os recebimentos bancários antes de concluir"));
  EXPECT_EQ(replies[5], err("Conferência de caixa inválida"));
  ASSERT_TRUE(replies[6].contains("ok")) << replies[6];
  const json answer = replies[6]["ok"];
  EXPECT_EQ(answer["status"], "accepted");
  EXPECT_EQ(answer["session"]["status"], "open");
  EXPECT_EQ(answer["presence_timeout_seconds"], 45);  // members the terminal does not read pass unchanged
  EXPECT_EQ(answer["expected_sha256"].get<std::string>().size(), 64u);
  ASSERT_EQ(central.actions(), (std::vector<std::string>{"open"}));
  // Only the action's members were signed.
  EXPECT_EQ(central.commands()[0]["command"],
            (json{{"action", "open"}, {"session_id", session_id}, {"opening_cents", 10'000}}));
  EXPECT_EQ(a.text("SELECT status FROM cash_sessions WHERE id='" + std::string(session_id) + "'"), "open");
  EXPECT_EQ(a.count("SELECT revision FROM cash_membership_proofs"), 1);

  // An answer about another session is answered unchanged and writes no row of it.
  const std::string stranger = "5e550000-0000-4000-8000-0000000000ff";
  central.fail_next(testing::FakeReply::json(
      {{"session", {{"id", stranger}, {"status", "open"}, {"revision", 9}, {"terminal_id", "x"}}},
       {"note", "não lida"}}));
  auto foreign = run(a, {unlock(), closing({{"action", "read"}, {"session_id", session_id}})});
  EXPECT_EQ(foreign.replies()[1]["ok"]["note"], "não lida");
  EXPECT_EQ(a.count("SELECT count(*) FROM cash_sessions WHERE id='" + stranger + "'"), 0);

  // Signed in online as someone else: nothing is sent.
  shop.catalog.set_operator_status({{"operator_id", operator_2}, {"admin", true}, {"store_name", "Loja Centro"}});
  auto other = run(a, {unlock(), closing({{"action", "read"}, {"session_id", session_id}})});
  EXPECT_EQ(other.replies()[1], err("Entre online com o mesmo usuário da sessão local"));
  EXPECT_EQ(central.actions().size(), 2u);
  EXPECT_EQ(a.log().find(token), std::string::npos);
}

TEST_F(CashClosingDriver, TwoTerminalsShareOneSessionAndItsClosingConference) {
  // A opens the shared cash.
  auto opened = run(a, {connect("Caixa Frente"),
                        closing({{"action", "open"}, {"session_id", session_id}, {"opening_cents", 10'000}})});
  ASSERT_TRUE(opened.replies()[1].contains("ok")) << opened.replies()[1];

  // B syncs: it holds the session and its membership proof, records a supply and sends it.
  auto joined = run(b, {connect("Balcão"), sync(), supply(supply_1), sync()});
  ASSERT_TRUE(joined.replies()[1].contains("ok")) << joined.replies()[1];
  EXPECT_EQ(b.text("SELECT status FROM cash_sessions WHERE id='" + std::string(session_id) + "'"), "open");
  EXPECT_EQ(b.count("SELECT revision FROM cash_membership_proofs WHERE terminal_id='" + b.terminal_id() + "'"), 1);
  ASSERT_EQ(joined.replies()[2]["ok"]["accepted"], true) << joined.replies()[2];
  EXPECT_EQ(b.text("SELECT state FROM cash_operations WHERE operation_id='" + std::string(supply_1) + "'"), "synced");
  ASSERT_EQ(central.movements().size(), 1u);

  // A starts a closing: the session is frozen on A at once.
  auto started =
      run(a, {unlock(),
              closing({{"action", "start"}, {"session_id", session_id}, {"request_id", request_id}, {"revision", 1}})});
  ASSERT_TRUE(started.replies()[1].contains("ok")) << started.replies()[1];
  EXPECT_EQ(started.replies()[1]["ok"]["request"]["state"], "frozen");
  EXPECT_EQ(a.text("SELECT state FROM cash_closing_fences"), "frozen");

  // B's next sync acknowledges the pause with the digest the central recomputes; B's supply is refused.
  auto paused = run(b, {unlock(), sync(), supply(supply_2)});
  EXPECT_EQ(central.acks_matching(), 1);
  EXPECT_EQ(central.acks_mismatching(), 0);
  EXPECT_EQ(b.text("SELECT state FROM cash_closing_fences"), "frozen");
  EXPECT_EQ(paused.replies()[2], err(frozen_text));
  EXPECT_EQ(b.count("SELECT count(*) FROM cash_operations"), 1);

  // A acknowledges in its own sync; its read then shows no blocker left.
  auto ready = run(a, {unlock(), sync(), closing({{"action", "read"}, {"session_id", session_id}})});
  EXPECT_EQ(central.acks_matching(), 2);
  ASSERT_TRUE(ready.replies()[2].contains("ok")) << ready.replies()[2];
  EXPECT_EQ(ready.replies()[2]["ok"]["blockers"], json::array());

  // A finalizes with its bank conference: the dry run accepts it, the central closes the session,
  // and the confirmed closing becomes A's bank check (no card payment to settle: nothing at the bank).
  const json local_check = {{"bank_counted_cents", 0},
                            {"bank_expected_basis", "closing_cards"},
                            {"bank_expected_cents", 0},
                            {"card_received_methods", json::array()}};
  const json finalize = {{"action", "finalize"},
                         {"session_id", session_id},
                         {"request_id", request_id},
                         {"revision", 1},
                         {"epoch", ready.replies()[2]["ok"]["request"]["epoch"]},
                         {"counted_cents", 12'500},
                         {"notes", ""},
                         {"expected_sha256", ready.replies()[2]["ok"]["expected_sha256"]},
                         {"local_check", local_check}};
  auto finalized = run(a, {unlock(), closing(finalize)});
  ASSERT_TRUE(finalized.replies()[1].contains("ok")) << finalized.replies()[1];
  EXPECT_EQ(finalized.replies()[1]["ok"]["request"]["state"], "closed");
  EXPECT_EQ(central.actions().back(), "finalize");
  EXPECT_EQ(central.session(session_id)["status"], "closed");
  EXPECT_EQ(a.text("SELECT status FROM cash_sessions WHERE id='" + std::string(session_id) + "'"), "closed");
  EXPECT_EQ(a.text("SELECT state FROM cash_closing_fences"), "closed");
  EXPECT_EQ(a.count("SELECT applied FROM cash_closing_bank_intents"), 1);
  const json bank_check =
      json::parse(a.text("SELECT document FROM cash_bank_checks WHERE operation='" + std::string(request_id) + "'"));
  EXPECT_EQ(bank_check["closing_settlement"],
            (json{{"expected_cents", 0}, {"fee_cents", 0}, {"difference_cents", 0}, {"settlement", nullptr}}));
  EXPECT_EQ(bank_check["captured_at"], "2026-05-01T20:00:00Z");
  EXPECT_EQ(bank_check["operator"], operator_1);
  EXPECT_EQ(a.count("SELECT count(*) FROM card_closing_settlements"), 0);

  // B's next sync reconciles: the central marks it reconciled and B holds the closed session.
  auto reconciled = run(b, {unlock(), sync()});
  ASSERT_TRUE(reconciled.replies()[1].contains("ok")) << reconciled.replies()[1];
  const auto actions = central.actions();
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "reconcile"), 1);
  EXPECT_EQ(b.text("SELECT state FROM cash_closing_fences"), "closed");
  EXPECT_EQ(b.text("SELECT status FROM cash_sessions WHERE id='" + std::string(session_id) + "'"), "closed");
  EXPECT_EQ(b.count("SELECT count(*) FROM cash_bank_checks"), 0);

  // A's later sync and a repeated finalize store nothing more: one bank check, once.
  auto again = run(a, {unlock(), sync(), closing(finalize)});
  ASSERT_TRUE(again.replies()[1].contains("ok")) << again.replies()[1];
  EXPECT_TRUE(again.replies()[2].contains("err")) << again.replies()[2];  // the central's request is closed
  EXPECT_EQ(a.count("SELECT count(*) FROM cash_bank_checks"), 1);
  EXPECT_EQ(a.count("SELECT count(*) FROM cash_closing_bank_intents"), 1);
  EXPECT_EQ(a.text("SELECT document FROM cash_bank_checks"), bank_check.dump());

  // Every command was built for its request: a new operation id each time.
  std::set<std::string> operations;
  for (const auto& command : central.commands()) operations.insert(command["operation_id"].get<std::string>());
  EXPECT_EQ(operations.size(), central.commands().size());

  // No token, signed body or key material in either log.
  for (Terminal* terminal : {&a, &b}) {
    const std::string log = terminal->log();
    EXPECT_EQ(log.find(token), std::string::npos);
    EXPECT_EQ(log.find("signature_hex"), std::string::npos);
    EXPECT_EQ(log.find("payload_utf8"), std::string::npos);
    EXPECT_EQ(log.find("seed"), std::string::npos);
  }
}

}  // namespace
}  // namespace vexul::cash_closing_driver_test
