// Online sign-in end to end: vexul-driver over a real data folder, aimed at the loopback cloud.
// `connect` binds a new computer, pulls the catalogue, prepares the terminal local code and
// unlocks; `open_local_session` unlocks it again; the offline preparation makes the same login
// work without the cloud; the operational records are saved, listed and read through the
// commands as the interface calls them.

#include "storage/establishment_storage.h"

#include "common/driver.h"
#include "common/temp_dir.h"
#include "fakes/fake_account.h"
#include "fakes/fake_catalog.h"

#include <gtest/gtest.h>

namespace vexul::sign_in_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::err;
using testing::ok;
using testing::request;

constexpr const char* store_a = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
constexpr const char* operator_1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* email = "ana@loja.com";
constexpr const char* password = "senha-da-ana";
constexpr const char* token = "token-da-ana";
constexpr const char* first_code = "codigo-primeiro";
constexpr const char* seller_1 = "5e110000-0000-4000-8000-000000000001";

// Serves as both the record handed to the fake cloud and the value expected back from
// `operational_access`, so the two cannot drift apart.
json user_record(const json& permissions) {
  return {{"kind", "user"},
          {"id", operator_1},
          {"revision", 4},
          {"document",
           {{"name", "Ana"}, {"login", email}, {"role", "admin"}, {"active", true}, {"permissions", permissions}}}};
}

// Members are initialised in the order they are declared: the paths build on `dir`, and `catalog`
// and `account` are constructed from `cloud`. Keep each one below what it depends on.
class SignInDriver : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path data = dir.path() / testing::identifier_folder;
  fs::path legacy = data / "vexul.sqlite3";
  testing::FakeCloud cloud;
  testing::FakeCatalog catalog{cloud};
  testing::FakeAccount account{cloud};

  void SetUp() override {
    fs::create_directories(data);
    catalog.add_product(testing::fake_product(1, "Café"));
    account.add({operator_1, email, password, token});
    for (const char* key : {"sales.read", "sales.write", "users.manage", "sellers.manage"}) permissions[key] = true;
    account.set_access(user_record(permissions));
  }
  // Although declared below SetUp, it is already an empty object when SetUp fills it, because
  // gtest calls SetUp after the fixture is constructed.
  json permissions = json::object();

  // Each call starts a new driver process over the same folder and the same fake cloud, so a
  // second call in a test meets the databases the first one left. The exit code is not checked
  // here; tests that care assert it themselves.
  testing::DriverRun run(const std::vector<json>& requests) {
    return testing::run_driver(dir.path(), requests, cloud.process_environment(dir.path() / "ca.pem"));
  }
  // Reads the store's database directly, so a test can check what was written and not just what
  // was replied. The result is dereferenced without a check, so the query must return a row, as
  // count(*) does even when nothing matches.
  std::int64_t count(const std::string& sql) {
    auto db = establishment_storage::open_establishment_database(legacy, store_a);
    return *sqlite::query_int64(db, sql);
  }
  // `secret` is the terminal's local code, not the account password; the account is represented by
  // the fixed token. `name` is what the terminal is bound as, which can differ from the store name
  // the cloud reports.
  static json connect(const std::string& secret, const std::string& name = "Caixa Frente",
                      const std::string& store = store_a) {
    return request("connect", {{"store", store}, {"name", name}, {"token", token}, {"secret", secret}});
  }
  // Tries a local code. A wrong one is answered with ok(false), not with an error, so tests
  // compare the value.
  static json unlock(const std::string& secret) {
    return request("verify_offline_access", {{"store", store_a}, {"secret", secret}});
  }
};

TEST_F(SignInDriver, ConnectRefusesBadArgumentsBeforeAnythingElse) {
  // 61 characters but 122 bytes in UTF-8. It is refused like the name of 121 plain letters, while
  // 120 letters are accepted in the next test, so the limit of 120 counts bytes.
  std::string two_byte_name;
  for (int i = 0; i < 61; ++i) two_byte_name += "é";
  auto result = run({
      connect(first_code, "Caixa", "loja"),
      connect(first_code, "   "),
      connect(first_code, std::string(121, 'n')),
      connect(first_code, two_byte_name),
      connect("1234567"),
      connect(std::string(129, 'c')),
      request("connect", {{"store", store_a}, {"name", "Caixa"}, {"token", token}}),
  });
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 7u) << result.process.out;
  EXPECT_EQ(replies[0], err("Loja inválida"));
  // Indexes 1 to 5 are the blank name, the two names that are too long, and the codes of 7 and 129
  // characters, one step outside each end of the permitted length.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(replies[i], err("Dados inválidos")) << i;
  EXPECT_TRUE(replies[6].contains("err")) << "a missing argument is the reader's";
  // Checked on the fake cloud itself: an error reply alone would not show that the arguments were
  // refused before a request went out.
  EXPECT_EQ(cloud.request_count(), 0u) << "nothing reached the cloud";
  for (const auto& events : result.events()) EXPECT_TRUE(events.empty());
}

TEST_F(SignInDriver, TheFirstConnectBindsPullsPreparesTheCodeAndUnlocks) {
  std::string accented_code;
  for (int i = 0; i < 8; ++i) accented_code += "ç";  // 8 characters in 16 bytes
  // A name of exactly 120 bytes is the longest accepted. The two requests after `connect` show the
  // session it opened and the binding it stored.
  auto first = run({connect(first_code, std::string(120, 'n')), request("local_session"), request("stores")});
  ASSERT_EQ(first.process.exit_code, 0) << first.process.err;
  const auto replies = first.replies();
  ASSERT_EQ(replies.size(), 3u) << first.process.out;
  EXPECT_EQ(replies[0], ok(true));
  EXPECT_EQ(first.events()[0], std::vector<std::string>{"vexul-local-session-changed"});
  ASSERT_TRUE(replies[1]["ok"].is_object()) << replies[1];
  EXPECT_EQ(replies[1]["ok"]["operator_id"], operator_1);
  EXPECT_EQ(replies[1]["ok"]["store_name"], "Loja Centro");
  EXPECT_EQ(replies[1]["ok"]["admin"], true);
  // The list holds pairs of store id and bound name, so the long name appears here while the
  // session above shows the cloud's Loja Centro.
  EXPECT_EQ(replies[2], ok(json::array({json::array({store_a, std::string(120, 'n')})})));
  EXPECT_EQ(count("SELECT count(*) FROM products"), 1);
  EXPECT_EQ(
      count("SELECT count(*) FROM offline_access WHERE role='admin' AND operator_id='" + std::string(operator_1) + "'"),
      1);

  // Again with another code: the store had one, so the first stays and the second is not kept.
  auto second = run({connect(accented_code), request("close_local_session"), unlock(accented_code), unlock(first_code),
                     request("local_session")});
  const auto again = second.replies();
  ASSERT_EQ(again.size(), 5u) << second.process.out;
  // False means that no new code was stored, not that the sign-in failed: the session event still
  // follows.
  EXPECT_EQ(again[0], ok(false));
  EXPECT_EQ(second.events()[0], std::vector<std::string>{"vexul-local-session-changed"});
  EXPECT_EQ(again[2], ok(false));
  EXPECT_EQ(again[3], ok(true));
  EXPECT_EQ(again[4]["ok"]["admin"], true) << "the code's role";
}

TEST_F(SignInDriver, ANonAdministratorsCodeOpensWithoutTheFlag) {
  // The account's own record still says role admin; only the operator status says otherwise. The
  // session and the stored code both follow the status.
  catalog.set_operator_status({{"operator_id", operator_1}, {"admin", false}, {"store_name", "Loja Centro"}});
  auto result =
      run({connect(first_code), request("close_local_session"), unlock(first_code), request("local_session")});
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 4u) << result.process.out;
  EXPECT_EQ(replies[0], ok(true));
  EXPECT_EQ(replies[3]["ok"]["admin"], false);
  EXPECT_EQ(count("SELECT count(*) FROM offline_access WHERE role='operator'"), 1);
}

TEST_F(SignInDriver, ARevokedTerminalGetsNoSession) {
  catalog.set_terminal_status(testing::FakeReply::json(false));
  auto result = run({connect(first_code), request("local_session")});
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 2u) << result.process.out;
  EXPECT_EQ(replies[0], err("Terminal revogado"));
  EXPECT_TRUE(result.events()[0].empty());
  EXPECT_EQ(replies[1], ok(nullptr));
  // Counts cannot be negative, so a sum of 0 proves both tables empty: the refusal came before a
  // code or a product was stored.
  EXPECT_EQ(count("SELECT count(*) FROM offline_access") + count("SELECT count(*) FROM products"), 0);
}

TEST_F(SignInDriver, AnOnlineSignInUnlocksTheBoundTerminalAgain) {
  const json open_session = request("open_local_session", {{"store", store_a}, {"token", token}});
  auto before = run({open_session});
  // No size is asserted first, so at() is used: with no reply it throws and fails the test, where
  // [0] would be undefined behaviour.
  EXPECT_EQ(before.replies().at(0), err("Vincule e sincronize este terminal pelo Catálogo local primeiro"));
  EXPECT_TRUE(before.events()[0].empty());
  auto result =
      run({connect(first_code), open_session, open_session, request("operational_access", {{"store", store_a}})});
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 4u) << result.process.out;
  ASSERT_TRUE(replies[1]["ok"].is_object()) << replies[1];
  // The generation rises with each unlock. `connect` has already opened a session in this process,
  // so the two sign-ins report 2 and 3.
  EXPECT_EQ(replies[1]["ok"]["generation"], 2);
  EXPECT_EQ(replies[2]["ok"]["generation"], 3);
  EXPECT_EQ(result.events()[1], std::vector<std::string>{"vexul-local-session-changed"});
  // The whole record must match, with its revision of 4 and the four permissions set in SetUp.
  EXPECT_EQ(replies[3], ok(user_record(permissions)));
  EXPECT_EQ(count("SELECT count(*) FROM operational_policy_state WHERE checked_at>0"), 1);
}

TEST_F(SignInDriver, TheOfflinePreparationMakesTheSameLoginWorkWithoutTheCloud) {
  const json enroll = request("enroll_operator_offline",
                              {{"store", store_a}, {"secret", password}, {"login", email}, {"token", token}});
  const json offline = request("open_operator_offline", {{"store", store_a}, {"login", email}, {"secret", password}});
  // The two faulty preparations run while a session is open, so what refuses them is the missing
  // login and the `catalog` window. The session is closed before the offline login, which carries
  // no token and must open a new one.
  auto result = run({connect(first_code), request("open_local_session", {{"store", store_a}, {"token", token}}),
                     request("enroll_operator_offline", {{"store", store_a}, {"secret", password}, {"token", token}}),
                     request("enroll_operator_offline",
                             {{"store", store_a}, {"secret", password}, {"login", email}, {"token", token}}, "catalog",
                             std::string("vexul-catalog://localhost/catalog.html")),
                     enroll, request("close_local_session"), offline});
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 7u) << result.process.out;
  EXPECT_EQ(replies[2], err("Confirmação da conta incompleta"));
  EXPECT_TRUE(replies[3].contains("err")) << "the main window only";
  EXPECT_EQ(replies[4], ok(nullptr));
  // Preparing the offline login stores access for later and leaves the current session alone, so
  // no event is sent.
  EXPECT_TRUE(result.events()[4].empty());
  ASSERT_TRUE(replies[6]["ok"].is_object()) << replies[6];
  EXPECT_EQ(replies[6]["ok"]["operator_id"], operator_1);
  // Nothing secret in the log.
  const std::string log = testing::read_text_file((data / "logs" / "startup.log").string());
  // All three values passed through the requests of this run, so finding one in the log would mean
  // that a command wrote its arguments there.
  for (const char* secret : {password, token, first_code}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(SignInDriver, RecordsAreSavedQueuedAndListed) {
  const json seller = {{"code", "V01"}, {"name", "Bruno"},       {"phone", ""},
                       {"email", ""},   {"commission_bps", 250}, {"active", true}};
  // The id is fixed, so each save aims at the same seller and the outcome depends on the
  // operation, kind, expected revision and document alone.
  const auto save = [&](const std::string& operation, const std::string& kind, std::int64_t expected,
                        const json& document) {
    return request("operational_save", {{"store", store_a},
                                        {"operation", operation},
                                        {"kind", kind},
                                        {"id", seller_1},
                                        {"expected", expected},
                                        {"document", document}});
  };
  json renamed = seller;
  renamed["name"] = "Bruno Lima";
  const std::string op_1 = "0e000000-0000-4000-8000-000000000001";
  const std::string op_2 = "0e000000-0000-4000-8000-000000000002";
  // The seller's revision goes 0, 1, 2: op_1 creates it, its repeat changes nothing, op_2 with
  // `expected` 0 is refused as out of date, and op_2 with 1 renames it. A refused attempt does not
  // use up its operation id, which is why op_2 can be sent again.
  auto result = run({
      save(op_1, "payment", 0, seller),
      connect(first_code),
      save(op_1, "seller", 0, seller),
      save(op_1, "seller", 0, seller),
      save(op_2, "seller", 0, seller),
      request("seller_list", {{"store", store_a}}),
      save(op_2, "seller", 1, renamed),
      request("seller_list", {{"store", store_a}}),
  });
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 8u) << result.process.out;
  // This request comes before `connect`, so payments are refused by kind even on a terminal that
  // is not bound.
  EXPECT_EQ(replies[0], err("Pagamento exige registro online validado para impedir duplicidade entre terminais"));
  EXPECT_EQ(replies[2], ok(nullptr));
  EXPECT_EQ(result.events()[2], std::vector<std::string>{"vexul-outbox-changed"});
  // The repeat gets the same null reply as the first save, so a caller that lost the first answer
  // can simply send it again.
  EXPECT_EQ(replies[3], ok(nullptr)) << "the same attempt again";
  EXPECT_EQ(replies[4], err("Registro alterado; recarregue antes de salvar"));
  EXPECT_TRUE(result.events()[4].empty());
  ASSERT_EQ(replies[5]["ok"].size(), 1u) << replies[5];
  EXPECT_EQ(replies[5]["ok"][0]["sync_status"], "pending");
  EXPECT_EQ(replies[5]["ok"][0]["sync_error"], nullptr);
  EXPECT_EQ(replies[5]["ok"][0]["document"], seller);
  EXPECT_EQ(replies[6], ok(nullptr));
  EXPECT_EQ(replies[7]["ok"][0]["revision"], 2);
  EXPECT_EQ(replies[7]["ok"][0]["document"], renamed);
  // One row for op_1 and one for the accepted op_2; the payment, the repeat and the out-of-date
  // save queued nothing.
  EXPECT_EQ(count("SELECT count(*) FROM operational_outbox WHERE state='pending'"), 2);
}

}  // namespace
}  // namespace vexul::sign_in_driver_test
