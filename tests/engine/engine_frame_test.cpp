// The engine frame around a body: gate, store, guard, permission, transaction, and what each
// refusal or fault leaves behind.

#include "engine/engine_frame.h"

#include "access/offline_access.h"
#include "platform/clock.h"

#include "access/access_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vexul {
namespace {

using engine_frame::Frame;
using testing::failure_of;
using testing::operator_1;
using testing::store_a;
using testing::store_b;

class EngineFrameTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    bind(store_a);
    put_user(operator_1, testing::user_document("operator", {"sales.read"}));
    stamp_check(operator_1, now - 60);
    exec("CREATE TABLE IF NOT EXISTS frame_probe(n INTEGER)");
  }

  std::int64_t probes() {
    auto db = open();
    return *sqlite::query_int64(db, "SELECT count(*) FROM frame_probe");
  }
  static void probe(Frame& frame) { frame.db().exec("INSERT INTO frame_probe VALUES(1)"); }

  // The application state over this fixture's files and session lock.
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  local_session::SessionLock& session_lock() { return *state.session_state; }
  void sign_in() {
    session_lock().with_lock("x", [&](local_session::SessionState& s) {
      local_session::install_local_session(s, store_a, "Loja", operator_1, false);
    });
  }

  const std::int64_t now = 2'000'000'000;
  clock::FixedTime time{now};

  std::filesystem::path store_file() const { return dir / "establishments" / store_a / "vexul.sqlite3"; }
  // How many descriptors of this process are open on the store's file.
  int descriptors_on_store_file() const {
    const auto target = std::filesystem::canonical(store_file());
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(entry.path(), ec) == target) ++count;
    }
    return count;
  }
  static std::string bytes_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

// The store's connection is kept between commands, and a file put in its place by another program
// is the one the next command reads and writes: nothing more reaches the file it replaced.
TEST_F(EngineFrameTest, TheNextCommandUsesAFileRenamedOverTheStore) {
  sign_in();
  engine_frame::in_store(state, store_a, {}, probe);
  engine_frame::in_store(state, store_a, {}, probe);
  EXPECT_EQ(state.database_gate->hold("x").value().opens(), 1U);  // one open for both (no L here)
  EXPECT_EQ(descriptors_on_store_file(), 1);

  const auto copy = dir / "copia.sqlite3";
  const auto old = dir / "antigo.sqlite3";
  {
    // A copy made through SQLite, so that it holds what is still only in the WAL.
    sqlite::Connection::open(store_file()).prepare("VACUUM INTO ?1").bind(1, copy.string()).run();
    auto other = sqlite::Connection::open(copy);
    other.exec("DELETE FROM frame_probe");
  }
  std::filesystem::create_hard_link(store_file(), old);
  const std::string old_bytes = bytes_of(old);
  std::filesystem::rename(copy, store_file());

  const auto seen = engine_frame::in_store(state, store_a, {}, [](Frame& frame) {
    probe(frame);
    return *sqlite::query_int64(frame.db(), "SELECT count(*) FROM frame_probe");
  });
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(state.database_gate->hold("x").value().opens(), 2U);
  // Before the test's own connection below: under WAL SQLite keeps a closed connection's
  // descriptor open while another connection of the process holds its file.
  EXPECT_EQ(descriptors_on_store_file(), 1);
  EXPECT_EQ(probes(), 1);
  EXPECT_EQ(bytes_of(old), old_bytes);
}

// A fault poisons the gate and closes what the gate kept: the process keeps nothing open on the
// store that a half-done body touched, whether the gate was poisoned by the fault or from outside.
TEST_F(EngineFrameTest, APoisonedGateKeepsNoConnection) {
  sign_in();
  for (const bool from_outside : {false, true}) {
    SCOPED_TRACE(from_outside ? "poisoned from outside" : "a fault in a body");
    state = desktop_state::make_desktop_state(legacy, nullptr);
    sign_in();
    engine_frame::in_store(state, store_a, {}, probe);
    ASSERT_EQ(descriptors_on_store_file(), 1);
    if (from_outside) {
      state.database_gate->poison();
    } else {
      EXPECT_THROW(engine_frame::in_store(state, store_a, {}, [](Frame&) { throw std::logic_error("fault"); }),
                   std::logic_error);
      EXPECT_EQ(descriptors_on_store_file(), 0);
    }
    EXPECT_EQ(failure_of([&] { engine_frame::in_store(state, store_a, {}, probe); }), "Banco indisponível");
    EXPECT_EQ(descriptors_on_store_file(), 0);
  }
}

TEST_F(EngineFrameTest, RefusalsComeInOrderAndWriteNothing) {
  const engine_frame::Access reads{.permission = "sales.read"};
  // No session yet.
  EXPECT_EQ(failure_of([&] { engine_frame::in_store(state, store_a, reads, probe); }),
            "Desbloqueie o terminal com sua conta ou código local");
  sign_in();
  EXPECT_EQ(failure_of([&] { engine_frame::in_store(state, store_a, reads, probe); }), "");
  EXPECT_EQ(failure_of([&] { engine_frame::in_store(state, store_a, {.permission = "settings.manage"}, probe); }),
            "Sem permissão: settings.manage");
  EXPECT_EQ(failure_of([&] { engine_frame::in_store(state, "loja", reads, probe); }), "Estabelecimento inválido");
  // A terminal not bound to the store refuses before the session is looked at.
  EXPECT_EQ(failure_of([&] { engine_frame::in_store(state, store_b, reads, probe); }), "Terminal não autorizado");
  EXPECT_EQ(probes(), 1);  // only the body that passed every check wrote
  time.set(0);
  time.advance(-1);
  EXPECT_EQ(failure_of([&] { engine_frame::in_store(state, store_a, reads, probe); }), "Relógio inválido");
}

TEST_F(EngineFrameTest, ABodyCommitsWholeOrNotAtAll) {
  sign_in();
  engine_frame::in_store(state, store_a, {}, [](Frame& frame) {
    probe(frame);
    probe(frame);
  });
  EXPECT_EQ(probes(), 2);
  EXPECT_EQ(failure_of([&] {
              engine_frame::in_store(state, store_a, {}, [](Frame& frame) {
                probe(frame);
                throw Failure("Recusado depois de escrever");
              });
            }),
            "Recusado depois de escrever");
  EXPECT_EQ(probes(), 2);
  // What the body committed so far stays when it refuses afterwards.
  EXPECT_EQ(failure_of([&] {
              engine_frame::in_store(state, store_a, {}, [](Frame& frame) {
                probe(frame);
                frame.commit_so_far();
                probe(frame);
                throw Failure("Tentativa registrada");
              });
            }),
            "Tentativa registrada");
  EXPECT_EQ(probes(), 3);
  // A database error inside a body is answered with SQLite's own text.
  EXPECT_EQ(failure_of([&] {
              engine_frame::in_store(state, store_a, {}, [](Frame& frame) { frame.db().exec("SELECT x FROM nada"); });
            }),
            "no such table: nada");
  EXPECT_FALSE(state.database_gate->poisoned());
}

TEST_F(EngineFrameTest, AFaultRollsBackAndPoisonsTheGateForGood) {
  sign_in();
  EXPECT_THROW(engine_frame::in_store(state, store_a, {},
                                      [](Frame& frame) {
                                        probe(frame);
                                        throw std::logic_error("fault");
                                      }),
               std::logic_error);
  EXPECT_EQ(probes(), 0);
  EXPECT_EQ(failure_of([&] { engine_frame::in_store(state, store_a, {}, probe); }), "Banco indisponível");
  EXPECT_EQ(failure_of([&] { engine_frame::with_gate(state, [] {}); }), "Banco indisponível");
  EXPECT_EQ(probes(), 0);
}

TEST_F(EngineFrameTest, PoisonedGateOpensNoDatabase) {
  state.database_gate->poison();
  EXPECT_EQ(failure_of([&] { engine_frame::in_store(state, store_b, {.guard = false}, probe); }), "Banco indisponível");
  EXPECT_FALSE(std::filesystem::exists(dir / "establishments" / store_b));
}

// A second caller waits for the holder, and waiters are served in the order they asked: a long
// task that takes the gate once per unit lets a waiting command in between two units.
TEST_F(EngineFrameTest, WaitersAreServedInArrivalOrderBetweenUnits) {
  std::mutex order_mutex;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    std::lock_guard<std::mutex> hold(order_mutex);
    order.push_back(std::move(what));
  };
  std::atomic<bool> in_first_unit{false};
  std::thread long_task([&] {
    engine_frame::with_gate(state, [&] {
      in_first_unit = true;
      // The first unit ends only once the command is waiting for the gate.
      while (state.database_gate->waiting() == 0) std::this_thread::yield();
      note("unit 1");
    });
    engine_frame::with_gate(state, [&] { note("unit 2"); });
  });
  while (!in_first_unit) std::this_thread::yield();
  engine_frame::with_gate(state, [&] { note("command"); });
  long_task.join();
  EXPECT_EQ(order, (std::vector<std::string>{"unit 1", "command", "unit 2"}));
}

TEST_F(EngineFrameTest, WorkOutsideTheGateLetsOthersInAndNoticesASessionChange) {
  sign_in();
  const bool other_got_in = engine_frame::in_store(state, store_a, {}, [&](Frame& frame) {
    probe(frame);
    return frame.outside_gate([&] {
      bool got_in = false;
      std::thread other([&] { engine_frame::with_gate(state, [&] { got_in = true; }); });
      other.join();
      return got_in;
    });
  });
  EXPECT_TRUE(other_got_in);
  EXPECT_EQ(probes(), 1);
  EXPECT_EQ(failure_of([&] {
              engine_frame::in_store(state, store_a, {}, [&](Frame& frame) {
                probe(frame);
                frame.outside_gate([&] { local_session::close_local_session(session_lock()); });
                probe(frame);
              });
            }),
            "Sessão encerrada ou operador alterado");
  EXPECT_EQ(probes(), 2);  // the part before the network work stays
}

// A fault of the work run outside the gate leaves with the gate released: it passes on to the
// dispatcher's fault answer, and the gate, which nobody held, stays usable.
TEST_F(EngineFrameTest, AFaultOutsideTheGateLeavesTheGateUsable) {
  sign_in();
  EXPECT_THROW(engine_frame::in_store(state, store_a, {},
                                      [&](Frame& frame) {
                                        probe(frame);
                                        frame.outside_gate([] { throw std::runtime_error("device fault"); });
                                        probe(frame);
                                      }),
               std::runtime_error);
  EXPECT_FALSE(state.database_gate->poisoned());
  EXPECT_EQ(probes(), 1);  // what was committed before the work stays; nothing after it ran
  engine_frame::in_store(state, store_a, {}, probe);
  EXPECT_EQ(probes(), 2);
}

// The local-code branch commits its attempt counter on its own before the body's transaction:
// a wrong code is counted even though the body never runs, and a right code is not refused
// because a transaction is already open.
TEST_F(EngineFrameTest, LocalCodeBranchRunsBeforeTheBodyTransaction) {
  {
    auto db = open();
    offline_access::save_establishment_offline_code(db, store_a, operator_1, "codigo-do-terminal");
  }
  auto attempts = [&] {
    auto db = open();
    return *sqlite::query_int64(db, "SELECT failed_attempts FROM offline_access");
  };
  EXPECT_EQ(failure_of([&] { engine_frame::in_store(state, store_a, {.local_code = "errado"}, probe); }),
            "Código local inválido ou terminal revogado");
  EXPECT_EQ(attempts(), 1);
  const auto session = engine_frame::in_store(state, store_a, {.local_code = "codigo-do-terminal"}, [](Frame& frame) {
    probe(frame);
    return frame.session();
  });
  EXPECT_EQ(session.operator_id, operator_1);
  EXPECT_EQ(attempts(), 0);
  EXPECT_EQ(probes(), 1);
}

}  // namespace
}  // namespace vexul
