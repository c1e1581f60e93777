// The operational-users function: capabilities, the creation of an operator's account (once per
// operation id), the reset of a password, and its refusals.

#include <gtest/gtest.h>

#include "server_fixture.h"
#include "vexul_cloud/crypto.h"

namespace vexul::cloud_server::testing {
namespace {

// Drives the operational-users endpoint over its HTTP path and checks both the replies and the
// rows they leave in the database. Each test starts with an owner, a store and that owner's token,
// builds a JSON body with an action field, and sends it as a chosen caller. Sign-ins and direct
// SQL then confirm what the reply claims. The tests cover creation and its replay, a table of
// refused requests, and the password reset with the sessions it ends.
class OperationalUsersTest : public ::testing::Test {
 protected:
  // The order matters: the store needs the owner's id, and the token is obtained with the same
  // e-mail and password the owner was added with.
  void SetUp() override {
    owner = front.add_user("dona@loja.test", "senha-certa-123");
    store = front.add_store(owner, "Mercadinho");
    token = front.token_of("dona@loja.test", "senha-certa-123");
  }
  // An empty caller stands for a request without a token, which the refusal table expects to end
  // in 401.
  Reply send(const json& body, const std::string& as) {
    return front.call("POST", "/functions/v1/operational-users", as, body);
  }
  // Equal arguments give an equal body, which the replay check relies on. Tests that need a bad
  // request change one field of a copy, so the refusal can come only from that field.
  json create_body(const std::string& email, const std::string& operation) const {
    return {{"action", "create"},
            {"store", store},
            {"name", "Caixa Um"},
            {"email", email},
            {"role", "operator"},
            {"active", true},
            {"password", "senha-do-caixa-1"},
            {"operation", operation},
            {"permissions", {{"sales.create", true}}}};
  }
  Front front;
  std::string owner, store, token;
};

TEST_F(OperationalUsersTest, AnAdministratorCreatesAnAccountOncePerOperation) {
  EXPECT_EQ(send({{"action", "capabilities"}, {"store", store}}, token).json_body()["permissions_schema"], 1);
  const std::string operation = random_uuid();
  auto made = send(create_body("caixa@loja.test", operation), token);
  // Stops the test here on failure, since the record id read below exists only in a successful
  // answer.
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.json_body()["ok"], true);
  const std::string id = made.json_body()["record"]["id"];
  // The same attempt again is answered with the first answer, not a second account.
  auto replay = send(create_body("caixa@loja.test", operation), token);
  // The whole answer is compared, record id included, so a newly made account would show up as a
  // difference.
  EXPECT_EQ(replay.json_body(), made.json_body());
  auto count = front.db().exec("select count(*) from auth.users where email = 'caixa@loja.test'");
  EXPECT_EQ(count.text(0, 0), "1");
  // The account signs in with its password, which SQL never saw.
  EXPECT_EQ(front.sign_in("caixa@loja.test", "senha-do-caixa-1")["user"]["id"], id);
  auto stored = front.db().exec("select encrypted_password from auth.users where id = $1::uuid", {id});
  // rfind with position 0 can match only at the start, so a result of 0 means the stored value
  // begins with the Argon2id prefix; otherwise it is npos.
  EXPECT_EQ(stored.text(0, 0).rfind("$argon2id$", 0), 0u);
  auto role = front.db().exec("select role from public.user_roles where user_id = $1::uuid", {id});
  EXPECT_EQ(role.text(0, 0), "operator");
}

TEST_F(OperationalUsersTest, CreationRefusalsCarryTheirCodes) {
  const std::string operation = random_uuid();
  // This account must exist first: the first two cases below conflict with its e-mail and its
  // operation id.
  ASSERT_EQ(send(create_body("caixa@loja.test", operation), token).status, 200);
  front.add_user("operador@loja.test", "senha-certa-123");
  // Gives this user a role in the store, so the refusal is about lacking administrator rights; the
  // stranger below gets no such row and is refused for the store itself.
  front.db().exec(
      "insert into public.user_roles (user_id, establishment_id, role)"
      " select id, $1::uuid, 'operator' from auth.users where email = 'operador@loja.test'",
      {store});
  const std::string operator_token = front.token_of("operador@loja.test", "senha-certa-123");
  front.add_user("estranho@loja.test", "senha-certa-123");
  const std::string stranger = front.token_of("estranho@loja.test", "senha-certa-123");
  // E-mail and operation id both match the first creation, yet the expected code is
  // operation_conflict, so the operation id decides before the e-mail does.
  json changed = create_body("caixa@loja.test", operation);
  changed["name"] = "Outro Nome";
  json weak = create_body("novo@loja.test", random_uuid());
  weak["password"] = "curta";
  json inactive = create_body("novo@loja.test", random_uuid());
  inactive["active"] = false;
  json bad_role = create_body("novo@loja.test", random_uuid());
  bad_role["role"] = "owner";
  json bad_store = create_body("novo@loja.test", random_uuid());
  bad_store["store"] = "not-a-uuid";
  struct Case {
    const char* what;
    json body;
    std::string as;
    int status;
    const char* code;
  };
  // The upper-case CAIXA in the first case shows that e-mails are matched without regard to case.
  const std::vector<Case> cases = {
      {"same e-mail, new operation", create_body("CAIXA@loja.test", random_uuid()), token, 409, "account_exists"},
      {"same operation, other content", changed, token, 409, "operation_conflict"},
      {"weak password", weak, token, 400, "weak_password"},
      {"inactive", inactive, token, 400, "invalid"},
      {"unknown role", bad_role, token, 400, "invalid"},
      {"store not a UUID", bad_store, token, 400, "invalid"},
      {"not an administrator", create_body("novo@loja.test", random_uuid()), operator_token, 403,
       "admin_permission_required"},
      {"another store's caller", create_body("novo@loja.test", random_uuid()), stranger, 403, "store_access_denied"},
      {"no token", create_body("novo@loja.test", random_uuid()), "", 401, "unauthorized"},
      {"unknown action", {{"action", "delete"}, {"store", store}}, token, 400, "invalid"},
  };
  // The checks are EXPECT, not ASSERT, so one failing case does not hide the rest, and the trace
  // names the case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = send(c.body, c.as);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.json_body()["code"], c.code);
    EXPECT_TRUE(reply.json_body()["error"].is_string());
  }
  // The refused creations for a new account all use this one address, so a single count of zero
  // shows that none left a row behind.
  auto count = front.db().exec("select count(*) from auth.users where email = 'novo@loja.test'");
  EXPECT_EQ(count.text(0, 0), "0");
}

TEST_F(OperationalUsersTest, APasswordIsResetOnlyForAnAccountThisStoreCreated) {
  auto made = send(create_body("caixa@loja.test", random_uuid()), token);
  const std::string id = made.json_body()["record"]["id"];
  // Opened before the reset, so that its access token can be tried afterwards.
  const json session = front.sign_in("caixa@loja.test", "senha-do-caixa-1");
  auto reset = send({{"action", "reset"}, {"store", store}, {"id", id}, {"password", "senha-nova-do-caixa"}}, token);
  ASSERT_EQ(reset.status, 200) << reset.body;
  EXPECT_EQ(reset.json_body(), (json{{"ok", true}}));
  EXPECT_EQ(front.sign_in("caixa@loja.test", "senha-nova-do-caixa")["user"]["id"], id);
  // The old password's session ended with it.
  EXPECT_EQ(front.call("GET", "/auth/v1/user", session["access_token"]).status, 403);
  // A member that came from elsewhere (here the owner of another store) keeps its password.
  const std::string other_owner = front.add_user("vizinha@loja.test", "senha-dela-123");
  front.add_store(other_owner, "Vizinha");
  // Membership in this store rules out a refusal for a mere outsider: the account is refused
  // although it holds a role here.
  front.db().exec(
      "insert into public.user_roles (user_id, establishment_id, role) values ($1::uuid, $2::uuid, 'manager')",
      {other_owner, store});
  auto refused =
      send({{"action", "reset"}, {"store", store}, {"id", other_owner}, {"password", "tomada-de-conta"}}, token);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json_body()["code"], "account_not_managed");
  // Signing in with the old password shows that the refused reset changed nothing.
  EXPECT_EQ(front.sign_in("vizinha@loja.test", "senha-dela-123")["user"]["id"], other_owner);
}

}  // namespace
}  // namespace vexul::cloud_server::testing
