/*
 * Checks the gate that each store operation passes before it may run, with and without a local
 * code. Without a code, an open session for that same store is required; with one, the code's
 * prepared operator is signed in first. In both cases the terminal's binding and the operator's
 * standing are tested too, and the order shows in which refusal text wins. The session state is
 * shared by the calls of a test, and its counter rises with each session opened or ended, which
 * reveals steps that leave no session behind.
 */
#include "access/session_guard.h"

#include "access/offline_access.h"
#include "platform/clock.h"

#include "access_fixture.h"

namespace vexul {
namespace {

using local_session::LocalSession;
using local_session::SessionState;
using testing::failure_of;
using testing::operator_1;
using testing::operator_2;
using testing::store_a;
using testing::store_b;

constexpr std::int64_t now = 1'900'000'000;
constexpr const char* code = "codigo-do-terminal";
constexpr const char* refused = "Código local inválido ou terminal revogado";

class SessionGuardTest : public testing::StoreFixture {
 protected:
  // Built before SetUp runs, so the stamps and the guard work from the same time.
  clock::FixedTime time{now};

  void SetUp() override {
    bind(store_a);
    // Store B is bound but its catalogue is not completed, which is the refusal it is used for.
    bind(store_b, /*completed=*/false);
    auto db = open();
    offline_access::save_establishment_offline_code(db, store_a, operator_1, code);
    put_user(operator_1, testing::user_document("operator"));
    // The check is already 10 s old, which the advance in the first test builds on.
    stamp_check(operator_1, now - 10);
  }

  // An empty code selects the branch that needs an open session.
  LocalSession guard(const char* store, const char* local_code = "") {
    auto db = open(store);
    return session_guard::require_operating_session(db, sessions, store, local_code);
  }
  std::string refusal(const char* store, const char* local_code = "") {
    return failure_of([&] { guard(store, local_code); });
  }
};

TEST_F(SessionGuardTest, WithoutACodeTheStoreSessionIsRequired) {
  EXPECT_EQ(refusal(store_a), local_session::unlock_required);
  install(store_b, operator_1, false);
  EXPECT_EQ(refusal(store_b), "Terminal não autorizado");       // catalogue never completed
  EXPECT_EQ(refusal(store_a), local_session::unlock_required);  // session of another store
  const LocalSession session = install(store_a, operator_1, false);
  EXPECT_EQ(guard(store_a), session);
  // 10 + 86,391 makes the check 86,401 s old, one second past the limit.
  time.advance(86'391);
  EXPECT_EQ(refusal(store_a), "Permissões offline expiradas (24h); conecte para revalidar");
  time.set(-5);
  EXPECT_EQ(refusal(store_a), "Relógio inválido");
  // The clock is tested ahead of the code: "x" would otherwise get the refusal for a wrong code.
  EXPECT_EQ(refusal(store_b, "x"), "Relógio inválido");
}

TEST_F(SessionGuardTest, AnUnboundTerminalIsRefusedBeforeTheSession) {
  exec("UPDATE terminal_bindings SET revoked_at='2026-12-01T00:00:00.000Z'");
  install(store_a, operator_1, false);
  EXPECT_EQ(refusal(store_a), "Terminal não autorizado");
  // Even the right code gets the same text as a wrong one, so the answer does not tell the two
  // apart.
  EXPECT_EQ(refusal(store_a, code), refused);
}

TEST_F(SessionGuardTest, TheRightCodeUnlocksForThePreparedOperator) {
  const LocalSession opened = guard(store_a, code);
  EXPECT_EQ(opened, (LocalSession{store_a, "Caixa Frente", operator_1, false, 1}));
  EXPECT_EQ(current(), opened);
  // Same operator and flag: the session and its generation stay.
  EXPECT_EQ(guard(store_a, code), opened);
  // The second unlock opened nothing, so the counter is still at the first session.
  EXPECT_EQ(counter(), 1u);
  // The prepared role turns administrator: a new session with the flag.
  exec("UPDATE offline_access SET role='admin'");
  const LocalSession admin = guard(store_a, code);
  EXPECT_TRUE(admin.admin);
  EXPECT_EQ(admin.generation, 2u);
  // Another operator's session is replaced, and its snapshots go stale.
  const LocalSession other = install(store_a, operator_2, true);
  // The installed session took generation 3, so its replacement has 4.
  EXPECT_EQ(guard(store_a, code).generation, 4u);
  EXPECT_EQ(failure_of([&] { local_session::ensure_session_unchanged(sessions, other); }),
            "Sessão encerrada ou operador alterado");
}

TEST_F(SessionGuardTest, WrongCodesAreRefusedAndCounted) {
  EXPECT_EQ(refusal(store_a, " "), refused);  // one space is a code, not the branch without one
  EXPECT_EQ(refusal(store_a, "codigo-errado"), refused);
  EXPECT_EQ(refusal(store_b, code), refused);  // catalogue never completed, even with a right code
  auto db = open();
  // The two wrong codes for store A are counted; the attempt on store B leaves the number at 2.
  EXPECT_EQ(*sqlite::query_int64(db, "SELECT failed_attempts FROM offline_access"), 2);
  EXPECT_FALSE(current());
  EXPECT_EQ(counter(), 0u);
}

// The code's operator replaces the previous session, and a refused standing ends that new session
// at once: nobody stays signed in, and each step moves the generation.
TEST_F(SessionGuardTest, AStandingRefusalLeavesNoSession) {
  const LocalSession previous = install(store_a, operator_2, true);
  stamp_check(operator_1, now - 86'401);
  EXPECT_EQ(refusal(store_a, code), "Permissões offline expiradas (24h); conecte para revalidar");
  EXPECT_FALSE(current());
  // One step for replacing the previous session and one for ending the new one. The second refusal
  // below adds two more, since it opens a session again.
  EXPECT_EQ(counter(), previous.generation + 2);
  // The check is still expired, yet the inactive user is reported first.
  put_user(operator_1, testing::user_document("operator", {}, false));
  EXPECT_EQ(refusal(store_a, code), "Usuário inativo; entre com uma conta autorizada");
  EXPECT_FALSE(current());
  EXPECT_EQ(counter(), previous.generation + 4);
}

TEST_F(SessionGuardTest, UpdateGateComesBeforeTheStanding) {
  stamp_check(operator_1, now - 86'401);
  // Switches the update gate on with no verification done, so signing in has to wait.
  sessions.with_lock("x", [](SessionState& state) { state.update.configured = true; });
  EXPECT_EQ(refusal(store_a, code), "Aguarde a verificação de atualização antes de entrar.");
  EXPECT_FALSE(current());
  // Zero shows that the gate refused before any session was opened, unlike a refused standing.
  EXPECT_EQ(counter(), 0u);
}

TEST_F(SessionGuardTest, PoisonedSessionLock) {
  // Both branches need the session state, so neither may continue once its lock is poisoned.
  sessions.poison();
  EXPECT_EQ(refusal(store_a), "Sessão indisponível");
  EXPECT_EQ(refusal(store_a, code), "Sessão indisponível");
}

}  // namespace
}  // namespace vexul
