/*
 * Pins down how the signed-in session is replaced, compared, refused and cleared. The generation
 * counter is the thread through these tests: a successful install or a close moves it, a refusal
 * does not, and a snapshot is current only while its generation still matches. Most tests work on
 * the lock and state alone through the fixture's helpers. The last ones also use database files,
 * to check which file a session opens and when a stored session no longer stands.
 */
#include "access/local_session.h"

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

class LocalSessionTest : public testing::StoreFixture {};

TEST_F(LocalSessionTest, GenerationMovesOnEveryInstallAndEveryClear) {
  // The counter starts at 0, so the first session has generation 1 and no real session carries 0.
  EXPECT_EQ(counter(), 0u);
  EXPECT_EQ(install(store_a, operator_1, false).generation, 1u);
  local_session::close_local_session(sessions);
  EXPECT_EQ(counter(), 2u);
  EXPECT_FALSE(current());
  EXPECT_EQ(install(store_a, operator_1, false).generation, 3u);
  // Closing with no session still advances the counter.
  local_session::close_local_session(sessions);
  local_session::close_local_session(sessions);
  // Install gave 3 and the two closes gave 4 and 5; the next install therefore gets 6, whatever
  // the store or operator.
  EXPECT_EQ(counter(), 5u);
  EXPECT_EQ(install(store_b, operator_2, true).generation, 6u);
}

TEST_F(LocalSessionTest, SnapshotsGoStaleOnReinstallAndOnCloseThenReopen) {
  const LocalSession first = install(store_a, operator_1, false);
  local_session::ensure_session_unchanged(sessions, first);
  // Same store, same operator: only the generation tells the two sessions apart, so work begun
  // under the first must be refused.
  const LocalSession second = install(store_a, operator_1, false);
  EXPECT_EQ(second.generation, first.generation + 1);
  EXPECT_EQ(failure_of([&] { local_session::ensure_session_unchanged(sessions, first); }),
            "Sessão encerrada ou operador alterado");
  local_session::close_local_session(sessions);
  // The close and this install each take a number, so `second` does not become valid again when
  // the same operator returns.
  install(store_a, operator_1, false);
  EXPECT_EQ(failure_of([&] { local_session::ensure_session_unchanged(sessions, second); }),
            "Sessão encerrada ou operador alterado");
  // store_name and admin are not part of the comparison.
  LocalSession renamed = *current();
  renamed.store_name = "Outro nome";
  renamed.admin = !renamed.admin;
  local_session::ensure_session_unchanged(sessions, renamed);
}

TEST_F(LocalSessionTest, UpdateGateRefusalKeepsTheSessionAndTheCounter) {
  // An administrator is signed in and the attempts below are for another store and operator, so a
  // partial replacement would show.
  const LocalSession before = install(store_a, operator_1, true);
  struct Case {
    std::function<void(update_entry::UpdateEntryState&)> set;
    const char* message;
  };
  // The first three rows lack a settled check: not done yet, running again, or its registration
  // failed. The fourth has a finished check that registered a version to install, which changes
  // the text from waiting to updating.
  const Case cases[] = {
      {[](auto& u) { u.configured = true; }, "Aguarde a verificação de atualização antes de entrar."},
      {[](auto& u) { u.configured = true, u.checked = true, u.check_running = true; },
       "Aguarde a verificação de atualização antes de entrar."},
      {[](auto& u) { u.configured = true, u.checked = true, u.registration_failed = true; },
       "Aguarde a verificação de atualização antes de entrar."},
      {[](auto& u) { u.configured = true, u.checked = true, u.registered_version = "0.3.0"; },
       "Atualize o VEXUL antes de entrar."},
  };
  for (const auto& c : cases) {
    sessions.with_lock("x", [&](SessionState& state) {
      // Each case starts from the initial update state, so flags of the previous row cannot cause
      // the refusal.
      state.update = {};
      c.set(state.update);
    });
    EXPECT_EQ(failure_of([&] { install(store_b, operator_2, false); }), c.message);
    EXPECT_EQ(current(), before);
    // The gate has to run before the counter moves; otherwise a refused sign-in would make
    // snapshots of the standing session stale.
    EXPECT_EQ(counter(), before.generation);
  }
  sessions.with_lock("x", [](SessionState& state) {
    state.update = {};
    state.update.configured = true;
    state.update.checked = true;
  });
  // Configured, checked and nothing pending opens the gate. The four refusals used no number: with
  // generation 1 before, this one is 2.
  EXPECT_EQ(install(store_b, operator_2, false).generation, before.generation + 1);
}

TEST_F(LocalSessionTest, SessionForStoreComparesTheIdByteForByte) {
  install(store_a, operator_1, false);
  std::string upper = store_a;
  // The cast to unsigned char is needed because toupper is undefined for negative values. The id
  // contains hex letters, so the result really differs from `store_a`.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  sessions.with_lock("x", [&](SessionState& state) {
    // session_for_store takes the state itself, so it can run while the lock is held. failure_of
    // catches the refusals inside the callback, before they reach with_lock.
    EXPECT_EQ(local_session::session_for_store(state, store_a).operator_id, operator_1);
    EXPECT_EQ(failure_of([&] { local_session::session_for_store(state, upper); }), local_session::unlock_required);
    EXPECT_EQ(failure_of([&] { local_session::session_for_store(state, store_b); }), local_session::unlock_required);
  });
}

TEST_F(LocalSessionTest, JsonFormKeepsTheMemberOrder) {
  const LocalSession session{store_a, "Loja Centro", operator_1, true, 7};
  // Compared as text on purpose: comparing parsed JSON objects would not notice a changed member
  // order.
  EXPECT_EQ(local_session::to_json_text(session), std::string("{\"store_id\":\"") + store_a +
                                                      "\",\"store_name\":\"Loja Centro\",\"operator_id\":\"" +
                                                      operator_1 + "\",\"admin\":true,\"generation\":7}");
}

TEST_F(LocalSessionTest, PoisonedSessionLockAnswersItsFixedText) {
  const LocalSession snapshot = install(store_a, operator_1, false);
  // A fault (not a refusal) while holding the session lock poisons it.
  EXPECT_THROW(sessions.with_lock("x", [](SessionState&) { throw std::logic_error("fault"); }), std::logic_error);
  // From here on the lock stays poisoned, and each entry point must answer with the fixed text
  // instead of the state a fault may have left half changed.
  EXPECT_EQ(failure_of([&] { local_session::ensure_session_unchanged(sessions, snapshot); }), "Sessão indisponível");
  EXPECT_EQ(failure_of([&] { local_session::close_local_session(sessions); }), "Sessão indisponível");
  EXPECT_EQ(failure_of([&] { local_session::current_session(sessions); }), "Sessão indisponível");
  // No store is bound in this test, yet the answer is about the lock, so the lock's state decides
  // before anything about the store.
  EXPECT_EQ(failure_of([&] { local_session::local_session(legacy, sessions); }), "Sessão indisponível");
  // A refusal does not poison.
  local_session::SessionLock other;
  // Needs a fresh lock, since `sessions` is already poisoned. Refusals are ordinary answers and
  // must leave the lock usable for the next caller.
  EXPECT_THROW(other.with_lock("x", [](SessionState&) { throw Failure("recusa"); }), Failure);
  EXPECT_FALSE(other.poisoned());
}

// SQLite owns the returned pointer, so the name is copied while the connection is still open.
std::string database_file(sqlite::Connection& db) { return sqlite3_db_filename(db.handle(), "main"); }

TEST_F(LocalSessionTest, SessionDatabaseIsTheStoreFileOrTheLegacyFile) {
  {
    auto db = local_session::open_session_database(legacy, sessions);
    // With nobody signed in, the legacy file in the data folder itself is used.
    EXPECT_EQ(std::filesystem::path(database_file(db)), legacy);
  }
  install(store_a, operator_1, false);
  auto db = local_session::open_session_database(legacy, sessions);
  EXPECT_EQ(std::filesystem::path(database_file(db)), dir / "establishments" / store_a / "vexul.sqlite3");
}

TEST_F(LocalSessionTest, LocalSessionCommandAnswersAndClearsAStaleSession) {
  clock::FixedTime time{2'000'000'000};
  // Nothing to clear means no new generation, unlike close_local_session, which advances the
  // counter even without a session.
  EXPECT_FALSE(local_session::local_session(legacy, sessions));
  EXPECT_EQ(counter(), 0u);
  bind(store_a);
  bind(store_b, /*completed=*/false);
  put_user(operator_1, testing::user_document("operator"));
  // The check is 100 seconds old at first, well inside the 24 hours allowed.
  stamp_check(operator_1, 2'000'000'000 - 100);

  const LocalSession session = install(store_a, operator_1, false);
  // A session that still stands is returned unchanged, and asking for it does not renew its
  // generation.
  EXPECT_EQ(local_session::local_session(legacy, sessions), session);
  EXPECT_EQ(counter(), 1u);

  // 100 + 86,400 = 86,500 seconds, past the limit of 86,400.
  time.advance(86'400);  // the online check is now 86,500 seconds old
  EXPECT_FALSE(local_session::local_session(legacy, sessions));
  // The query itself signs the operator out, so later callers see no session either.
  EXPECT_FALSE(current());
  EXPECT_EQ(counter(), 2u);

  install(store_b, operator_1, true);  // catalogue never completed
  EXPECT_FALSE(local_session::local_session(legacy, sessions));
  // Install made 3 and the clearing made 4; the admin flag does not keep a session that no longer
  // stands.
  EXPECT_EQ(counter(), 4u);
}

}  // namespace
}  // namespace vexul
