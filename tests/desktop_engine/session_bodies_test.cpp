// The online sign-in bodies against the loopback cloud, in process: what `open_local_session`
// stores and installs, what a close during its cloud call leaves, the binding of `connect` when
// the session moves during the pull, and every refusal of the offline preparation.

#include "desktop_engine/session_bodies.h"

#include "access/offline_access.h"
#include "access/offline_signin.h"
#include "engine/engine_frame.h"
#include "platform/clock.h"

#include "access/access_fixture.h"
#include "fakes/fake_account.h"
#include "fakes/fake_catalog.h"

#include <gtest/gtest.h>

namespace vexul::session_bodies_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::operator_1;
using testing::operator_2;
using testing::store_a;
using testing::store_b;

// The one account that SetUp registers. The e-mail is lower case, the form in which the password
// request must carry it even when the operator typed it differently.
constexpr const char* password = "senha-da-ana";
constexpr const char* email = "ana@loja.com";
constexpr const char* token = "token-da-ana";

// The defaults describe the signed-in operator: active, administrator, revision 3. Tests serve
// this JSON from the fake account and also compare it whole with what was stored, so a change of
// shape here moves both sides, while the revision and login are also read back by SQL.
json user_record(const std::string& id = operator_1, bool active = true, std::int64_t revision = 3) {
  return {
      {"kind", "user"},
      {"id", id},
      {"revision", revision},
      {"document",
       {{"name", "Ana"}, {"login", email}, {"role", "admin"}, {"active", active}, {"permissions", json::object()}}}};
}

// Works on its own copy and sets a top-level member only. What lies inside `document`, such as
// `active`, is varied through the parameters of `user_record` instead.
json with(json value, const std::string& member, json member_value) {
  value[member] = std::move(member_value);
  return value;
}

// Signs one operator in against the fake cloud, with the clock held still. Tests read the outcome
// in two places: the session state in memory and the rows of the store's database, since a refusal
// may leave one changed and not the other.
class SignInBodies : public testing::StoreFixture {
 protected:
  // Binds no store. Each test calls `bind` itself, or lets `connect` make the binding.
  void SetUp() override {
    account.add({operator_1, email, password, token});
    account.set_access(user_record());
  }

  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  // Must stay above `catalog` and `account`, which are built on it: members are constructed in the
  // order they are declared and destroyed in reverse.
  testing::FakeCloud cloud;
  testing::FakeCatalog catalog{cloud};
  testing::FakeAccount account{cloud};
  // Declared before `time`, which starts from it. A stamp equal to `now` was written before any
  // `advance`; after `advance(100)` a new stamp reads `now + 100`.
  const std::int64_t now = 2'000'000'000;
  clock::FixedTime time{now};

  // Answers the refusal's text, or an empty string when the sign-in succeeded.
  std::string open_session(const char* store = store_a) {
    return failure_of([&] { session_bodies::open_local_session(state, store, token, cloud.settings()); });
  }
  std::optional<local_session::LocalSession> session() { return local_session::current_session(*state.session_state); }
  // Reads the counter rather than a session's own generation, so it can also be asked while no
  // session is installed. That is how a test tells a refusal from a session installed and closed
  // again.
  std::uint64_t generation() {
    return state.session_state->with_lock("x", [](local_session::SessionState& s) { return s.generation_counter; });
  }
  // Also run from the fake cloud's callbacks, while a body waits for its answer, so the gate has
  // to be obtainable at that moment. Closing moves the generation even when no session is
  // installed, and the waiting body notices that.
  void close() {
    engine_frame::with_gate(state, [&] { local_session::close_local_session(*state.session_state); });
  }
  // A query without a value gives a placeholder text, so the comparison fails with something
  // readable.
  std::string text(const std::string& sql, const char* store = store_a) {
    auto db = open(store);
    return sqlite::query_text(db, sql).value_or("<none>");
  }
  // Dereferences the answer without a check: `count(*)` always gives a row, but a column such as
  // `checked_at` may be asked for only once its row exists.
  std::int64_t count(const std::string& sql, const char* store = store_a) {
    auto db = open(store);
    return *sqlite::query_int64(db, sql);
  }
  // The saved code starts with the role `operator`; only a sign-in by the same operator changes
  // it.
  void prepare_code(const char* operator_id, const char* store = store_a) {
    auto db = open(store);
    offline_access::save_establishment_offline_code(db, store, operator_id, "codigo-do-terminal");
  }
};

TEST_F(SignInBodies, AnOnlineSignInStoresTheAccessAndInstallsANewSession) {
  bind();
  prepare_code(operator_1);
  ASSERT_EQ(open_session(), "");
  ASSERT_TRUE(session());
  // Compared as text, so the order of the members is fixed along with their values. Generation 1
  // is the first step of a counter that started at 0.
  EXPECT_EQ(local_session::to_json_text(*session()), std::string("{\"store_id\":\"") + store_a +
                                                         "\",\"store_name\":\"Loja Centro\",\"operator_id\":\"" +
                                                         operator_1 + "\",\"admin\":true,\"generation\":1}");
  EXPECT_EQ(text("SELECT revision || ' ' || json_extract(document,'$.login') FROM operational_records"),
            std::string("3 ") + email);
  EXPECT_EQ(count("SELECT checked_at FROM operational_policy_state"), now);
  EXPECT_EQ(text("SELECT role FROM offline_access"), "admin") << "the code was prepared for this operator";
  // The requests in their order, each with the account's token.
  std::vector<std::string> paths;
  // The operator status is asked first and the access record second; the index 1 used below relies
  // on that order.
  for (const auto& r : cloud.requests()) {
    paths.push_back(r.path);
    EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + token);
  }
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/rest/v1/rpc/desktop_operator_status", "/rest/v1/rpc/operational_access_v26"}));
  EXPECT_EQ(cloud.requests()[1].json_body(), json({{"_store", store_a}}));

  time.advance(100);
  // Only the status changes. The access record still served says `admin`, so the checks below show
  // that the session's flag and the code's role follow the status and not the record's role.
  catalog.set_operator_status({{"operator_id", operator_1}, {"admin", false}, {"store_name", "Loja Centro"}});
  ASSERT_EQ(open_session(), "");
  EXPECT_EQ(session()->generation, 2u) << "a new generation every time";
  EXPECT_FALSE(session()->admin);
  EXPECT_EQ(count("SELECT checked_at FROM operational_policy_state"), now + 100);
  EXPECT_EQ(text("SELECT role FROM offline_access"), "operator");
}

// Operator 1 signs in as administrator while the code belongs to operator 2, so its role must stay
// as `prepare_code` left it.
TEST_F(SignInBodies, TheCodeOfAnotherOperatorKeepsItsRole) {
  bind();
  prepare_code(operator_2);
  ASSERT_EQ(open_session(), "");
  EXPECT_EQ(text("SELECT role FROM offline_access"), "operator");
}

TEST_F(SignInBodies, RefusalsInstallNothing) {
  bind(store_a);
  // Bound, but with no completed pull, which is what the first case needs to be refused.
  bind(store_b, /*completed=*/false);
  const auto previous = generation();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* store;
    std::string expected;
    bool applied;  // the user record and the stamp were written before the refusal
  };
  // The order matters: the rows of `store_a` are never cleared between cases, so the inactive
  // operator, whose record and stamp are written before the refusal, has to come last. Any case
  // after it that expects 0 rows would count 1.
  const std::vector<Case> cases = {
      {"catalogue never pulled", [] {}, store_b, "Vincule e sincronize este terminal pelo Catálogo local primeiro",
       false},
      {"not a store", [] {}, "loja", "Estabelecimento inválido", false},
      {"another operator's record", [&] { account.set_access(user_record(operator_2)); }, store_a,
       "Perfil da conta não confirmado", false},
      {"a seller record", [&] { account.set_access(with(user_record(), "kind", "seller")); }, store_a,
       "Perfil da conta não confirmado", false},
      {"no record at all", [&] { account.set_access(nullptr); }, store_a, "Perfil da conta não confirmado", false},
      {"a record with a bad revision", [&] { account.set_access(with(user_record(), "revision", "3")); }, store_a,
       "Revisão inválida", false},
      {"an access check refused", [&] { account.set_access_reply(testing::FakeReply::error(500, "XX000")); }, store_a,
       "", false},
      {"an inactive operator", [&] { account.set_access(user_record(operator_1, false)); }, store_a,
       "Usuário inativo; entre com uma conta autorizada", true},
  };
  for (const auto& c : cases) {
    c.arrange();
    const auto refusal = open_session(c.store);
    // An empty expectation does not mean success: it accepts any refusal, whatever its text.
    if (c.expected.empty()) {
      EXPECT_NE(refusal, "") << c.name;
    } else {
      EXPECT_EQ(refusal, c.expected) << c.name;
    }
    EXPECT_FALSE(session()) << c.name;
    EXPECT_EQ(generation(), previous) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM operational_policy_state"), c.applied ? 1 : 0) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM operational_records"), c.applied ? 1 : 0) << c.name;
    account.set_access(user_record());
  }
  // The counts in the loop look at `store_a` even for the case that signs in to `store_b`, so that
  // store is checked here.
  EXPECT_EQ(count("SELECT count(*) FROM operational_records", store_b), 0);
}

TEST_F(SignInBodies, ACloseDuringTheCloudCallWins) {
  bind();
  prepare_code(operator_1);
  // Fires while the access record is being answered, after the sign-in began and before it can
  // install anything. The counter goes from 0 to 1 by the close; an installed session would have
  // made it 2.
  account.on_access([&] { close(); });
  EXPECT_EQ(open_session(), "Acesso cancelado; tente novamente");
  EXPECT_FALSE(session());
  EXPECT_EQ(generation(), 1u) << "only the close moved it";
  EXPECT_EQ(count("SELECT count(*) FROM operational_records"), 1) << "the record and the stamp stay";
  EXPECT_EQ(count("SELECT checked_at FROM operational_policy_state"), now);
  EXPECT_EQ(text("SELECT role FROM offline_access"), "operator") << "the role is set only with the session";
}

TEST_F(SignInBodies, OperationalAccessAnswersTheUnlockedOperatorsRecord) {
  bind();
  EXPECT_EQ(failure_of([&] { session_bodies::operational_access(state, store_a); }),
            "Desbloqueie o terminal com sua conta ou código local");
  ASSERT_EQ(open_session(), "");
  // The whole record comes back, revision and empty permissions included, not only the fields the
  // sign-in uses.
  EXPECT_EQ(session_bodies::operational_access(state, store_a), user_record());
}

TEST_F(SignInBodies, AConnectWhoseSessionMovesDuringThePullBindsWithoutUnlocking) {
  catalog.add_product(testing::fake_product(1, "Café"));
  // Closes the session as the products page is asked for, then returns nothing, which leaves the
  // catalogue to answer with its usual page. The pull therefore sees no failed request, only a
  // generation that moved.
  catalog.override_pages([&](const std::string& kind, int) -> std::optional<testing::FakeReply> {
    if (kind == "products") close();
    return std::nullopt;
  });
  const auto binding = session_bodies::TerminalBinding{store_a, "Caixa", token, "codigo-novo"};
  // An operator who is no administrator pulls no product administration pages after the catalogue.
  catalog.set_operator_status({{"operator_id", operator_1}, {"admin", false}, {"store_name", "Loja Centro"}});
  // The binding and the catalogue are kept although the session is not. An administrator would get
  // a different refusal here, because the product administration pages still to come stop first.
  EXPECT_EQ(failure_of([&] { session_bodies::connect(state, binding, cloud.settings()); }),
            "Vinculação concluída; acesso cancelado, entre novamente");
  EXPECT_FALSE(session());
  EXPECT_EQ(count("SELECT count(*) FROM terminal_bindings WHERE name='Caixa' AND revoked_at IS NULL"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM products"), 1) << "the pull went on to its end";
  EXPECT_EQ(count("SELECT count(*) FROM offline_access"), 0) << "no code was prepared";
  // While the binding holds the sync coordinator, another sync-like work is refused.
  {
    // Held only inside this block; the `connect` after it needs the coordinator free again.
    const auto held = state.sync_coordinator->try_hold("x");
    ASSERT_TRUE(held);
    EXPECT_EQ(failure_of([&] { session_bodies::connect(state, binding, cloud.settings()); }),
              "Sincronização já em andamento");
  }
  // Removes the closing callback, so the same binding now runs to its end and signs in.
  catalog.override_pages({});
  EXPECT_TRUE(session_bodies::connect(state, binding, cloud.settings()));
  EXPECT_TRUE(session());
}

TEST_F(SignInBodies, AnAdministratorsConnectPullsTheProductAdministrationPages) {
  // The status is left at its default, an administrator, which is what makes `connect` ask for
  // these pages.
  catalog.admin.put(testing::fake_admin_record(store_a, 1, "Caneta"));
  const auto binding = session_bodies::TerminalBinding{store_a, "Caixa", token, "codigo-novo"};
  ASSERT_EQ(failure_of([&] { session_bodies::connect(state, binding, cloud.settings()); }), "");
  const auto pages = catalog.admin.page_requests();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0]["_after"], "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(count("SELECT count(*) FROM product_admin_cache"), 1);

  // An operator who is no administrator does not pull them.
  catalog.set_operator_status({{"operator_id", operator_1}, {"admin", false}, {"store_name", "Loja Centro"}});
  ASSERT_EQ(failure_of([&] { session_bodies::connect(state, binding, cloud.settings()); }), "");
  // The list of page requests accumulates over the test: still 1 means this `connect` asked for
  // none.
  EXPECT_EQ(catalog.admin.page_requests().size(), 1u);

  // A refused page is the answer, and nobody is signed in.
  catalog.set_operator_status({{"operator_id", operator_1}, {"admin", true}, {"store_name", "Loja Centro"}});
  // The earlier connects left a session installed. Without this close, the check that nobody is
  // signed in could not tell a refused `connect` from an old session.
  close();
  // Served in the page of `store_a` while naming `store_b` as its own, so the record itself has to
  // be compared with the store being bound.
  catalog.admin.put(with(testing::fake_admin_record(store_a, 2, "Outra"), "establishment_id", testing::store_b));
  EXPECT_EQ(failure_of([&] { session_bodies::connect(state, binding, cloud.settings()); }),
            "Cadastro remoto fora do estabelecimento");
  EXPECT_FALSE(session());

  // A session that moves during the catalogue pull ends the pages before they are asked for.
  catalog.admin.put(testing::fake_admin_record(store_a, 2, "Outra"));
  catalog.override_pages([&](const std::string& kind, int) -> std::optional<testing::FakeReply> {
    if (kind == "products") close();
    return std::nullopt;
  });
  EXPECT_EQ(failure_of([&] { session_bodies::connect(state, binding, cloud.settings()); }), "Acesso cancelado");
  // One page from the first `connect` and one from the refused one; the `connect` just made added
  // none.
  EXPECT_EQ(catalog.admin.page_requests().size(), 2u);
  EXPECT_FALSE(session());
}

// Starts every test from an administrator already signed in online, with the record stored, and
// adds the preparation of an offline secret on top of that session.
class OfflineEnrolment : public SignInBodies {
 protected:
  void SetUp() override {
    SignInBodies::SetUp();
    bind();
    ASSERT_EQ(open_session(), "");
    // Drops the two requests of the sign-in, so counts and indexes below begin with the
    // enrolment's own.
    cloud.clear_requests();
  }
  // A login and a token together confirm the account online, and `secret` is its password. With
  // neither, `secret` is a personal code and the cloud is not asked. One without the other is
  // refused.
  std::string enroll(std::optional<std::string> login, std::optional<std::string> with_token,
                     const std::string& secret = password) {
    return failure_of([&] {
      session_bodies::enroll_operator_offline(state, {store_a, secret, std::move(login), std::move(with_token)},
                                              cloud.settings());
    });
  }
  std::string offline_sign_in(const std::string& login, const std::string& secret) {
    return failure_of([&] {
      engine_frame::with_gate(state, [&] {
        auto db = open();
        offline_signin::open_operator_offline(db, *state.session_state, store_a, login, secret);
      });
    });
  }
  std::int64_t verifiers() { return count("SELECT count(*) FROM operator_offline_access"); }
};

TEST_F(OfflineEnrolment, TheAccountPasswordThenOpensOffline) {
  // Moves the clock away from the stamp the sign-in left at `now`, so `now + 50` can come only
  // from the enrolment.
  time.advance(50);
  ASSERT_EQ(enroll(std::string("  Ana@Loja.com "), std::string(token)), "");
  EXPECT_EQ(verifiers(), 1);
  EXPECT_EQ(count("SELECT checked_at FROM operational_policy_state"), now + 50);
  std::vector<std::string> paths;
  for (const auto& r : cloud.requests()) paths.push_back(r.method + " " + r.target);
  EXPECT_EQ(paths, (std::vector<std::string>{"POST /rest/v1/rpc/desktop_operator_status", "GET /auth/v1/user",
                                             "POST /auth/v1/token?grant_type=password",
                                             "POST /rest/v1/rpc/operational_access_v26"}));
  EXPECT_EQ(cloud.requests()[2].json_body(), json({{"email", email}, {"password", password}}))
      << "the e-mail as the account holds it";
  // Signs out first, so the session found afterwards can come only from the offline sign-in.
  close();
  EXPECT_EQ(offline_sign_in(email, password), "");
  EXPECT_EQ(session()->operator_id, operator_1);
}

TEST_F(OfflineEnrolment, RefusalsWriteNoVerifier) {
  const std::string op = operator_1;
  // The same e-mail and password under another id: the e-mail comparison passes and only the id
  // can refuse it.
  account.add({operator_2, email, password, "token-de-outro-id"});
  // The right operator with a matching password of five characters, so every account check passes
  // and the length alone refuses.
  account.add({op, "curta@loja.com", "12345", "token-curto"});
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<std::string> login;
    std::optional<std::string> with_token;
    std::string secret;
    std::string expected;
  };
  // An inactive record is answered here as an unconfirmed profile, whereas `open_local_session`
  // names the inactive user.
  const std::vector<Case> cases = {
      {"a token without a login", [] {}, std::nullopt, token, password, "Confirmação da conta incompleta"},
      {"a login without a token", [] {}, email, std::nullopt, password, "Confirmação da conta incompleta"},
      {"another online operator",
       [&] {
         catalog.set_operator_status({{"operator_id", operator_2}, {"admin", true}, {"store_name", "L"}});
       },
       email, token, password, "Conta online diferente da sessão local"},
      {"another e-mail", [] {}, "bia@loja.com", token, password, "Identidade da conta divergente"},
      {"an account of another id", [] {}, email, "token-de-outro-id", password, "Identidade da conta divergente"},
      {"a token the account service refuses", [] {}, email, "token-vencido", password,
       "Confirme novamente sua conta online"},
      {"a wrong password", [] {}, email, token, "outra-senha", "Confirme novamente sua conta online"},
      {"an inactive record", [&] { account.set_access(user_record(op, false)); }, email, token, password,
       "Perfil da conta não confirmado"},
      {"another operator's record", [&] { account.set_access(user_record(operator_2)); }, email, token, password,
       "Perfil da conta não confirmado"},
      {"a password of five characters", [] {}, "curta@loja.com", "token-curto", "12345",
       "Senha não pode ser preparada offline"},
  };
  for (const auto& c : cases) {
    const auto before = cloud.request_count();
    c.arrange();
    EXPECT_EQ(enroll(c.login, c.with_token, c.secret), c.expected) << c.name;
    // Half a confirmation is refused before any request leaves the terminal.
    if (c.expected == "Confirmação da conta incompleta") {
      EXPECT_EQ(cloud.request_count(), before) << c.name;
    }
    EXPECT_EQ(verifiers(), 0) << c.name;
    // Undoes whatever the case arranged, so that the next one differs from a valid enrolment by
    // its own fault alone.
    catalog.set_operator_status({{"operator_id", op}, {"admin", true}, {"store_name", "Loja Centro"}});
    account.set_access(user_record());
  }
  // The short password failed last, after the record was applied and the check stamped.
  EXPECT_EQ(count("SELECT checked_at FROM operational_policy_state"), now);
}

TEST_F(OfflineEnrolment, AnAccountLookupThatIsNotJson) {
  cloud.on_auth("user", [](const testing::RecordedRequest&) { return testing::FakeReply::raw("{"); });
  EXPECT_EQ(enroll(std::string(email), std::string(token)), "Resposta de conta inválida");
  EXPECT_EQ(verifiers(), 0);
}

TEST_F(OfflineEnrolment, APersonalCodeNeedsTheOperatorsRecord) {
  EXPECT_EQ(enroll(std::nullopt, std::nullopt, "codigo-pessoal"), "") << "open_local_session stored the record";
  EXPECT_EQ(cloud.request_count(), 0u);
  EXPECT_EQ(verifiers(), 1);
  // The verifier just written goes too; otherwise the final count of 0 could not show that the
  // refused attempt wrote none.
  exec("DELETE FROM operational_records");
  exec("DELETE FROM operator_offline_access");
  EXPECT_EQ(enroll(std::nullopt, std::nullopt, "codigo-pessoal"), "Sincronize o cadastro do seu usuário primeiro");
  EXPECT_EQ(verifiers(), 0);
}

TEST_F(OfflineEnrolment, ASignOutDuringTheCloudChecksWritesNothing) {
  // The access record is the last of the four requests, so the password has already been accepted
  // when the session closes. The session must be compared again after the cloud checks, before the
  // verifier is written.
  account.on_access([&] { close(); });
  EXPECT_EQ(enroll(std::string(email), std::string(token)), "Sessão encerrada ou operador alterado");
  EXPECT_EQ(verifiers(), 0);
  // Now there is no session from the start, hence the other refusal.
  EXPECT_EQ(enroll(std::string(email), std::string(token)), "Desbloqueie o terminal com sua conta ou código local");
}

TEST(AccountEmail, TrimmedAndFullyLowerCased) {
  EXPECT_TRUE(session_bodies::same_account_email(" Ana@Loja.COM\t", "ana@loja.com"));
  // Lower-casing has to cover letters beyond ASCII: a byte-wise one would leave the É as it is and
  // the two would differ.
  EXPECT_TRUE(session_bodies::same_account_email("ÉRICA@loja.com", "érica@loja.com"));
  EXPECT_TRUE(session_bodies::same_account_email("\u00a0ana@loja.com", "ana@loja.com")) << "Unicode white space";
  EXPECT_FALSE(session_bodies::same_account_email("ana@loja.com", "ana@loja.co"));
  // Only the ends are trimmed; a space inside the address still makes it another one.
  EXPECT_FALSE(session_bodies::same_account_email("an a@loja.com", "ana@loja.com"));
}

}  // namespace
}  // namespace vexul::session_bodies_test
