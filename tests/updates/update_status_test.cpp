// The entry gate and the status snapshot of every state the update subsystem can be in, the
// snapshot's JSON form, and the status the main window reads while an installation runs.
#include "updates/update_status.h"
#include "access/local_session.h"
#include "platform/update_entry.h"

#include <gtest/gtest.h>

#include <thread>

namespace vexul {
namespace update_status_test {
namespace {

using update_entry::DesktopUpdateStatus;
using update_entry::UpdateEntryState;

constexpr const char* update_first = "Atualize o VEXUL antes de entrar.";
constexpr const char* wait_check = "Aguarde a verificação de atualização antes de entrar.";

TEST(UpdateGate, RefusesEntryExactlyWhileTheStatusSaysBlocked) {
  struct Case {
    const char* label;
    UpdateEntryState state;
    bool checking;
    const char* refusal;  // null: passes
  };
  auto configured = [](auto&& change) {
    UpdateEntryState state;
    state.configured = true;
    change(state);
    return state;
  };
  const Case cases[] = {
      {"not configured", {}, false, nullptr},
      {"not configured, whatever else it holds",
       [] {
         UpdateEntryState s;
         s.registered_version = "9.0.0", s.registration_failed = true, s.check_running = true, s.installing = true;
         return s;
       }(),
       false, nullptr},
      {"before the first check ends", configured([](auto&) {}), true, wait_check},
      {"a check running", configured([](auto& s) { s.checked = true, s.check_running = true; }), true, wait_check},
      {"installing", configured([](auto& s) { s.checked = true, s.installing = true; }), false, wait_check},
      {"record failed", configured([](auto& s) { s.checked = true, s.registration_failed = true; }), false, wait_check},
      {"failed check, record readable", configured([](auto& s) { s.checked = true, s.error = "sem rede"; }), false,
       nullptr},
      {"cleared", configured([](auto& s) { s.checked = true; }), false, nullptr},
      {"version from the record, before any check", configured([](auto& s) { s.registered_version = "0.3.0"; }), true,
       update_first},
      {"version while a check runs",
       configured([](auto& s) { s.checked = true, s.check_running = true, s.registered_version = "0.3.0"; }), true,
       update_first},
      {"version while installing",
       configured([](auto& s) { s.checked = true, s.installing = true, s.registered_version = "0.3.0"; }), false,
       update_first},
      {"version and record failed",
       configured([](auto& s) { s.checked = true, s.registration_failed = true, s.registered_version = "0.3.0"; }),
       false, update_first},
  };
  for (const auto& c : cases) {
    for (bool active : {false, true}) {
      const DesktopUpdateStatus status = update_entry::update_status_snapshot(c.state, active);
      EXPECT_EQ(status.configured, c.state.configured) << c.label;
      EXPECT_EQ(status.checking, c.checking) << c.label;
      EXPECT_EQ(status.blocked, c.refusal != nullptr) << c.label;
      EXPECT_EQ(status.installing, c.state.installing) << c.label;
      EXPECT_EQ(status.version, c.state.registered_version) << c.label;
      EXPECT_EQ(status.error, c.state.error) << c.label;
      EXPECT_EQ(status.active_session, active) << c.label;
    }
    std::string refusal;
    try {
      update_entry::require_update_cleared(c.state);
    } catch (const Failure& failure) {
      refusal = failure.what();
    }
    EXPECT_EQ(refusal, c.refusal ? c.refusal : "") << c.label;
  }
}

TEST(UpdateStatus, JsonHasTheSevenMembersInOrderWithNullTexts) {
  DesktopUpdateStatus status;
  EXPECT_EQ(
      update_entry::to_json(status).dump(),
      R"({"configured":false,"checking":false,"blocked":false,"installing":false,"version":null,"error":null,"active_session":false})");
  status = {true, true, true, true, "0.3.0", "falhou", true};
  EXPECT_EQ(
      update_entry::to_json(status).dump(),
      R"({"configured":true,"checking":true,"blocked":true,"installing":true,"version":"0.3.0","error":"falhou","active_session":true})");
}

TEST(UpdateStatus, TheWindowIsAnsweredAtOnceWhileAnInstallationHoldsTheSession) {
  local_session::SessionLock sessions;
  sessions.with_lock("x", [](local_session::SessionState& state) {
    state.update.configured = true;
    state.update.checked = true;
    state.update.registered_version = "0.3.0";
  });
  const auto before = update_status::current_update_status(sessions);
  EXPECT_EQ(update_status::status_for_window(sessions), before);

  auto held = sessions.hold("x");
  update_status::set_installation_underway(true);
  auto answered = update_status::status_for_window(sessions);
  EXPECT_TRUE(answered.installing);
  answered.installing = false;
  EXPECT_EQ(answered, before) << "the last status published";
  held.release();
  update_status::set_installation_underway(false);

  sessions.poison();
  EXPECT_THROW(update_status::status_for_window(sessions), Failure);
  int sent = 0;
  update_status::emit_update_state(sessions, [&](const DesktopUpdateStatus&) { ++sent; });
  EXPECT_EQ(sent, 0) << "a poisoned lock sends nothing";
}

TEST(PoisonableMutexTry, TakesOnlyAFreeLockAndNeverJumpsTheLine) {
  PoisonableMutex<int> lock(0);
  {
    auto first = lock.try_hold("x");
    ASSERT_TRUE(first);
    EXPECT_FALSE(lock.try_hold("x")) << "held";
  }
  auto again = lock.try_hold("x");
  ASSERT_TRUE(again);
  std::thread waiter([&] { lock.with_lock("x", [](int& v) { v = 7; }); });
  while (lock.waiting() == 0) std::this_thread::yield();
  again->release();
  // Released, but the waiter is served first: a try now finds it taken or sees its work done.
  if (auto after = lock.try_hold("x")) {
    EXPECT_EQ(after->value(), 7);
  }
  waiter.join();
  lock.poison();
  EXPECT_THROW(lock.try_hold("Banco indisponível"), Failure);
}

}  // namespace
}  // namespace update_status_test
}  // namespace vexul
