// Faults of the shop's server during a shared cash closing between two computers: at each point
// of the closing (after its start, after one computer confirmed its pause, just before and just
// after the finalize, and while the finalize waits inside the server) vexul-cloud is killed with
// SIGKILL and started again, or PostgreSQL restarted with `pg_ctl restart -m immediate`. The
// computers' next runs complete, and the closing ends exactly once: one session closed once by
// its one request, both computers taking part, the sale and each cash movement once, and nothing
// given up in either log after the last fault. Each plan is a row: every point gets one fault of
// each kind across the two.

#include "program_road.h"
#include "served_cloud.h"
#include "shared_cash_walk.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vexul::server_e2e {
namespace {

enum class Point { started, second_confirmed, before_finalize, during_finalize, after_finalize };
enum class Fault { kill_server, restart_database };

struct Plan {
  const char* name;
  std::vector<std::pair<Point, Fault>> faults;
};

const Plan plans[] = {
    {"KillFirst",
     {{Point::started, Fault::kill_server},
      {Point::second_confirmed, Fault::restart_database},
      {Point::before_finalize, Fault::kill_server},
      {Point::during_finalize, Fault::kill_server},
      {Point::after_finalize, Fault::restart_database}}},
    {"DatabaseFirst",
     {{Point::started, Fault::restart_database},
      {Point::second_confirmed, Fault::kill_server},
      {Point::before_finalize, Fault::restart_database},
      {Point::during_finalize, Fault::restart_database},
      {Point::after_finalize, Fault::kill_server}}},
};

class SharedClosingFaults : public ::testing::TestWithParam<Plan> {
 protected:
  ServedCloud cloud{true};
  std::unique_ptr<SharedCashWalk> walk;
  int faults = 0;

  void SetUp() override {
    cloud.exec("select vexul_private.seed_demo_catalog($1::uuid)", {cloud.store});
    const auto row = cloud.column(
        "select id::text || ' ' || price_cents from public.products where establishment_id = $1::uuid "
        "order by internal_code limit 1",
        {cloud.store});
    ASSERT_EQ(row.size(), 1u);
    walk = std::make_unique<SharedCashWalk>(cloud.store, cloud.sign_in(cloud.admin_email, cloud.admin_password),
                                            cloud.program_environment(), row[0].substr(0, 36),
                                            std::stoll(row[0].substr(37)));
  }

  void inflict(Fault fault) {
    ++faults;
    if (fault == Fault::kill_server) cloud.kill_and_serve();
    else cloud_server::testing::Cluster::get().restart_immediately();
  }
  void at(Point point) {
    for (const auto& [where, fault] : GetParam().faults) {
      if (where == point) inflict(fault);
    }
  }

  // The first computer's finalize sent while the test holds the session's row, so that it waits
  // inside the server for the lock; the fault lands then. The finalize fails on the computer and
  // applies nothing on the server: the request is still frozen, at the same epoch.
  void lose_a_finalize(Fault fault, const json& ready) {
    auto holder = std::make_unique<cloud_server::Connection>(cloud.database);
    holder->exec("begin");
    holder->exec("select 1 from public.cash_sessions where establishment_id = $1::uuid and id = $2::uuid for update",
                 {cloud.store, std::string(SharedCashWalk::session)});
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::vector<json> replies;
    std::thread finalize([&] {
      auto got = walk->run(walk->first, {walk->unlock(walk->first), walk->finalize(ready)}, "the lost finalize", 1);
      std::lock_guard lock(mutex);
      replies = std::move(got);
      done = true;
      ended.notify_all();
    });
    // Bounded polling until a backend of the server waits for the row (or the run ended first,
    // which fails below): a minute at most, a look every 20 ms.
    bool waiting = false;
    for (int look = 0; look < 3000 && !waiting; ++look) {
      waiting = cloud.count(
                    "select count(*) from pg_stat_activity where datname = current_database() "
                    "and wait_event_type = 'Lock'") > 0;
      std::unique_lock lock(mutex);
      if (!waiting && ended.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; })) break;
    }
    EXPECT_TRUE(waiting) << "the finalize never waited for the session's row";
    inflict(fault);
    finalize.join();
    // The killed server's backend still waits for the row: let it go, so it meets its closed
    // connection and rolls back. A restarted database has ended the holder itself.
    if (fault == Fault::kill_server) holder->exec("rollback");
    holder.reset();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_TRUE(replies[1].contains("err")) << "a finalize cut off by the fault is no success: " << replies[1];
    lost_replies.push_back(replies[1].value("err", ""));

    const auto after =
        walk->run(walk->first, {walk->unlock(walk->first), walk->read()}, "read after the lost finalize");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1]["ok"]["request"]["state"], "frozen") << after[1];
    EXPECT_EQ(after[1]["ok"]["request"]["epoch"], ready["request"]["epoch"]) << after[1];
    EXPECT_EQ(after[1]["ok"]["session"]["status"], "open") << after[1];
  }

  std::vector<std::string> lost_replies;
};

TEST_P(SharedClosingFaults, TheClosingEndsOnceWhateverPointTheServerOrItsDatabaseFailsAt) {
  walk->open();
  walk->join_and_sell();
  walk->start();
  at(Point::started);
  walk->confirm_second();
  at(Point::second_confirmed);
  const json ready = walk->confirm_first();
  at(Point::before_finalize);
  for (const auto& [where, fault] : GetParam().faults) {
    if (where == Point::during_finalize) lose_a_finalize(fault, ready);
  }
  // Only the runs after the last failed call must be clean.
  walk->first.clean_from = walk->first.log().size();
  walk->finalize_now(ready);
  at(Point::after_finalize);
  walk->reconcile();

  walk->expect_closed_once([&](const std::string& sql) { return cloud.column(sql); });
  EXPECT_EQ(faults, 5);
  std::printf("faults survived: %d; program runs: %d; lost finalize answered: %s\n", faults, walk->runs,
              lost_replies.empty() ? "-" : lost_replies.front().c_str());
}

INSTANTIATE_TEST_SUITE_P(Plans, SharedClosingFaults, ::testing::ValuesIn(plans),
                         [](const ::testing::TestParamInfo<Plan>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexul::server_e2e
