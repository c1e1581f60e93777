/*
 * Follows a sign-in without a network from the typed login to the open session. A login resolves
 * to an operator by login name or by e-mail alias, the secret is checked, then the binding, the
 * user record and the age of the last online check decide, and only then is the session installed.
 * The terminal code takes another way: it has no login, opens a session for the operator saved
 * with it, and answers true or false instead of giving a reason. SetUp prepares operator_1 with a
 * password and alias, and operator_2 as the operator of the terminal code.
 */
#include "access/offline_signin.h"

#include "access/offline_access.h"
#include "platform/clock.h"

#include "access_fixture.h"

namespace vexul {
namespace {

using local_session::LocalSession;
using testing::failure_of;
using testing::operator_1;
using testing::operator_2;
using testing::store_a;
using testing::store_b;

constexpr std::int64_t now = 1'900'000'000;
// One text for a wrong secret and for a lock, so the answer does not tell which it was.
constexpr const char* rejected = "Login ou código local inválido, ou acesso temporariamente bloqueado";

TEST(OfflineAdminFlag, RoleAndGrantTable) {
  struct Case {
    nlohmann::json document;
    bool admin;
  };
  auto no_role = testing::user_document("x");
  no_role.erase("role");
  auto operator_no_map = testing::user_document("operator");
  operator_no_map.erase("permissions");
  // Roles are compared exactly, so "Admin" is not "admin". An operator becomes administrator
  // through certain grants, and one of them is enough; the four grants listed together give
  // nothing. A document that is not an object yields false rather than an error.
  const Case cases[] = {
      {testing::user_document("admin"), true},
      {testing::user_document("manager"), true},
      {testing::user_document("operator", {"sales.cancel"}), true},
      {testing::user_document("operator", {"products.manage"}), true},
      {testing::user_document("operator", {"sales.read", "sales.write", "cash.manage", "users.manage"}), false},
      {operator_no_map, false},
      {no_role, false},  // a missing role must not open an administrator session
      {testing::user_document("Admin"), false},
      {testing::user_document("caixa"), false},
      {nlohmann::json::array(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(offline_signin::offline_admin_flag(c.document), c.admin) << c.document.dump();
}

class OfflineSigninTest : public testing::StoreFixture {
 protected:
  // As a member it is in place before SetUp runs, so stamps, lock-outs and the code under test
  // share one clock.
  clock::FixedTime time{now};

  void SetUp() override {
    bind(store_a);
    // This grant is what makes operator_1's sessions administrator sessions in the tests below.
    auto user = testing::user_document("operator", {"reports.read"});
    // Mixed case on purpose, to show that the stored login name is folded as well as the typed
    // one.
    user["login"] = "Caixa.Ana";
    put_user(operator_1, user);
    stamp_check(operator_1, now - 60);
    auto db = open();
    offline_access::save_operator_offline_password(db, store_a, operator_1, "ana@loja.com", "senha-da-ana");
    offline_access::save_establishment_offline_code(db, store_a, operator_2, "codigo-do-terminal");
  }

  LocalSession sign_in(const char* login, const char* secret, const char* store = store_a) {
    auto db = open(store);
    return offline_signin::open_operator_offline(db, sessions, store, login, secret);
  }
  std::string refusal(const char* login, const char* secret, const char* store = store_a) {
    return failure_of([&] { sign_in(login, secret, store); });
  }
  // Returns either the operator id or the text of the refusal, so one comparison covers both; no
  // refusal text looks like an id.
  std::string resolve(const char* login) {
    auto db = open();
    try {
      return offline_signin::resolve_offline_operator(db, store_a, login);
    } catch (const Failure& failure) {
      return failure.what();
    }
  }
};

TEST_F(OfflineSigninTest, LoginNameAndAliasResolution) {
  const char* unprepared = "Entre online uma vez neste computador para preparar o acesso sem internet";
  EXPECT_EQ(resolve("  caixa.ana\t"), operator_1);   // ASCII letters folded, white space trimmed
  EXPECT_EQ(resolve(" ANA@Loja.COM "), operator_1);  // alias of the trimmed lower-case e-mail
  EXPECT_EQ(resolve("bia@loja.com"), unprepared);
  EXPECT_EQ(resolve("caixa.bia"), unprepared);
  // A letter outside ASCII must keep its case for the login name.
  auto accented = testing::user_document("operator");
  accented["login"] = "joão";
  put_user(operator_2, accented);
  // Folding only ASCII turns "JOãO" into "joão", which matches. "JOÃO" becomes "joÃo" and finds
  // nobody.
  EXPECT_EQ(resolve("JOãO"), operator_2);
  EXPECT_EQ(resolve("JOÃO"), unprepared);
  // The same id by both ways signs in; two different ids are ambiguous.
  auto by_email = testing::user_document("operator");
  by_email["login"] = "ana@loja.com";
  put_user(operator_1, by_email);
  // Login name and alias both lead to operator_1, which is one person and so not ambiguous.
  EXPECT_EQ(resolve("ana@loja.com"), operator_1);
  put_user(operator_2, by_email);
  // operator_1 gets the login "ana" back, so the name now finds only operator_2 while the alias
  // still points to operator_1. Choosing either would be a guess, so the sign-in is refused.
  put_user(operator_1, testing::user_document("operator"));
  EXPECT_EQ(resolve("ana@loja.com"), "Login offline ambíguo; entre online para confirmar a conta");
}

TEST_F(OfflineSigninTest, OpensAnOrdinarySessionNamedAfterTheBinding) {
  const LocalSession session = sign_in("Ana@Loja.com", "senha-da-ana");
  // The store name is the one given to the binding, and admin is true through the reports.read
  // grant although the role is "operator".
  EXPECT_EQ(session, (LocalSession{store_a, "Caixa Frente", operator_1, true, 1}));
  EXPECT_EQ(current(), session);
  // Signing in again without closing replaces the session and takes the next generation.
  EXPECT_EQ(sign_in("caixa.ana", "senha-da-ana").generation, 2u);
}

TEST_F(OfflineSigninTest, RefusalsLeaveTheSessionAsItWas) {
  // Another operator is signed in, so any install by the failing attempts would be visible.
  const LocalSession kept = install(store_a, operator_2, false);
  EXPECT_EQ(refusal("ana@loja.com", "senha-errada"), rejected);
  // One second more than 24 hours; the secret is right, so the age of the check alone refuses.
  stamp_check(operator_1, now - 86'401);
  EXPECT_EQ(refusal("ana@loja.com", "senha-da-ana"), "Permissões offline expiradas (24h); conecte para revalidar");
  // The stamp is made fresh again so that the next refusal is about the missing record and not
  // about the age.
  stamp_check(operator_1, now);
  exec("DELETE FROM operational_records");
  EXPECT_EQ(refusal("ana@loja.com", "senha-da-ana"), "Perfil indisponível");
  // store_b was never bound to this installation, which is reported before its missing secret.
  EXPECT_EQ(refusal("ana@loja.com", "senha-da-ana", store_b), "Terminal não autorizado");
  EXPECT_EQ(current(), kept);
  EXPECT_EQ(counter(), kept.generation);
}

TEST_F(OfflineSigninTest, LockedOutEvenWithTheRightSecret) {
  // The fifth failure sets the lock, yet its answer is the same as the first four.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(refusal("ana@loja.com", "senha-errada"), rejected);
  EXPECT_EQ(refusal("ana@loja.com", "senha-da-ana"), rejected);
  // The lock runs for 300 seconds from `now`: at 299 it still holds, and one second later the
  // right secret opens a session.
  time.advance(299);
  EXPECT_EQ(refusal("ana@loja.com", "senha-da-ana"), rejected);
  time.advance(1);
  EXPECT_EQ(sign_in("ana@loja.com", "senha-da-ana").operator_id, operator_1);
}

TEST_F(OfflineSigninTest, TerminalCodeAnswersTrueOrFalse) {
  // SetUp stamps only operator_1, and the operator of the code needs a recent online check as
  // well.
  stamp_check(operator_2, now);
  auto db = open();
  EXPECT_FALSE(offline_signin::verify_offline_access(db, sessions, store_a, ""));
  EXPECT_FALSE(offline_signin::verify_offline_access(db, sessions, store_a, "codigo-errado"));
  EXPECT_FALSE(current());
  EXPECT_TRUE(offline_signin::verify_offline_access(db, sessions, store_a, "codigo-do-terminal"));
  // No login is given, so the operator comes from the saved code. The refused codes before it used
  // no generation, hence 1.
  EXPECT_EQ(current(), (LocalSession{store_a, "Caixa Frente", operator_2, false, 1}));
  // The wrong code had been counted; the right one sets the count back to zero.
  EXPECT_EQ(*sqlite::query_int64(db, "SELECT failed_attempts FROM offline_access"), 0);
}

// A right code whose operator fails the standing check replaces whoever was signed in and is then
// signed out at once: nobody is left signed in, and both steps advance the generation.
TEST_F(OfflineSigninTest, TerminalCodeRefusedByStandingLeavesNoSession) {
  const LocalSession previous = install(store_a, operator_1, false);
  // With the record present, only the stamp of 86,401 seconds fails.
  put_user(operator_2, testing::user_document("operator"));
  stamp_check(operator_2, now - 86'401);
  auto db = open();
  EXPECT_FALSE(offline_signin::verify_offline_access(db, sessions, store_a, "codigo-do-terminal"));
  EXPECT_FALSE(current());
  // With `previous` at generation 1, the install makes 2 and the sign-out makes 3.
  EXPECT_EQ(counter(), previous.generation + 2);
  // Work begun under the previous operator must stop, even though the new sign-in came to nothing.
  EXPECT_EQ(failure_of([&] { local_session::ensure_session_unchanged(sessions, previous); }),
            "Sessão encerrada ou operador alterado");
}

}  // namespace
}  // namespace vexul
