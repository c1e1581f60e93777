// Statements sent ahead of the next one and a call sent with its commit: each statement's error
// is thrown by the call that reads it, what follows a failed one is not run, a transaction ends
// whole or not at all, and the connection serves the next request either way. A statement is
// prepared once per connection, and its later runs follow what it names. The pool keeps no more
// connections at work than its limit, and a connection it drops or fails to make frees its place.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "server_fixture.h"

namespace vexul::cloud_server::testing {
namespace {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.exec("create table public.t_kept (n integer, constraint t_once unique (n) deferrable initially deferred)");
  }
  std::string kept() {
    return db.exec("select coalesce(string_agg(n::text, ',' order by n), '') from public.t_kept").text(0, 0);
  }
  Cluster& cluster = Cluster::get();
  Connection db{cluster.conninfo(cluster.new_database())};
};

TEST_F(DatabaseTest, AStatementSentAheadIsJudgedWithTheNextOne) {
  struct Case {
    const char* ahead;      // sent ahead of "insert ... returning"
    const char* statement;  // the statement run
    const char* error;      // the SQLSTATE thrown, or "" when it answers
  };
  const Case cases[] = {
      {"select 1", "insert into public.t_kept values (1) returning n", ""},
      {"select 1 / 0", "insert into public.t_kept values (2) returning n", "22012"},
      {"select 1", "insert into public.t_kept values (3 / 0) returning n", "22012"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ahead + std::string(" / ") + c.statement);
    db.send_ahead(c.ahead);
    if (*c.error == '\0') {
      EXPECT_EQ(db.exec(c.statement).text(0, 0), "1");
    } else {
      try {
        db.exec(c.statement);
        ADD_FAILURE() << "no error";
      } catch (const DatabaseError& e) {
        EXPECT_EQ(e.sqlstate, c.error);
      }
    }
    EXPECT_TRUE(db.idle());
  }
  EXPECT_EQ(kept(), "1");  // the insert after the failed statement was not run
}

TEST_F(DatabaseTest, ATransactionEndsWholeWithItsCommitSentAlong) {
  struct Case {
    const char* statement;
    const char* error;  // "" when committed
    const char* kept;   // the table after it
  };
  const Case cases[] = {
      {"insert into public.t_kept values (1), (2) returning n", "", "1,2"},
      {"insert into public.t_kept values (3), (3) returning n", "23505", "1,2"},  // fails at its commit
      {"insert into public.t_kept values (4), (4 / 0) returning n", "22012", "1,2"},
      {"insert into public.t_kept values (5) returning n", "", "1,2,5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    try {
      const auto rows = db.transaction([&](Connection& t) {
        t.send_ahead("select set_config('statement_timeout', '30s', true)");
        return t.exec_and_commit(c.statement);
      });
      EXPECT_STREQ(c.error, "");
      EXPECT_GT(rows.size(), 0);
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.sqlstate, c.error);
    }
    EXPECT_TRUE(db.idle());
    EXPECT_EQ(kept(), c.kept);
  }
  // A transaction whose work ran nothing still ends, committed.
  db.transaction([](Connection&) {});
  EXPECT_TRUE(db.idle());
}

TEST_F(DatabaseTest, AKeptStatementFollowsWhatItNamesAndAFailedOneIsNotKept) {
  struct Step {
    const char* before;  // run first, alone ("" for nothing)
    const char* answer;  // what the call answers, or the SQLSTATE it throws
  };
  // Each step sends the same statement ahead and the same call with its commit.
  const Step steps[] = {
      {"", "42883"},  // no such function: its preparation fails and is not kept
      {"create function public.t_value() returns integer language sql as 'select 1'", "1"},
      {"", "1"},
      {"create or replace function public.t_value() returns integer language sql as 'select 2'", "2"},
      {"drop function public.t_value()", "42883"},
      {"create function public.t_value(_n integer default 3) returns integer language sql as 'select _n'", "3"},
      {"", "3"},
      {"create or replace function public.t_value(_n integer default 3) returns integer language sql"
       " as 'select 1 / (_n - 3)'",
       "22012"},
      {"", "22012"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.before);
    if (*step.before != '\0') db.exec(step.before);
    try {
      const auto rows = db.transaction([](Connection& t) {
        t.send_ahead("select 'ahead'");
        return t.exec_and_commit("select public.t_value()::text");
      });
      EXPECT_EQ(rows.text(0, 0), step.answer);
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.sqlstate, step.answer);
    }
    EXPECT_TRUE(db.idle());
  }
}

TEST_F(DatabaseTest, ThePoolLeasesNoMoreThanItsLimitAndADroppedConnectionFreesItsPlace) {
  const std::string conninfo = cluster.conninfo(cluster.new_database());
  const auto backend = [](Connection& c) { return c.exec("select pg_backend_pid()::text").text(0, 0); };
  ConnectionPool pool(conninfo, 2);
  std::string first_pid;
  std::string second_pid;
  {
    auto first = pool.acquire();
    auto second = pool.acquire();
    first_pid = backend(*first);
    second_pid = backend(*second);
    EXPECT_NE(first_pid, second_pid);
    // A third request waits, and is given the connection the first gives back.
    std::string third_pid;
    std::thread third([&] {
      auto lease = pool.acquire();
      third_pid = backend(*lease);
    });
    while (pool.waiting() == 0) std::this_thread::yield();
    {
      auto moved = std::move(first);  // a moved lease gives its place back once
    }
    third.join();
    EXPECT_EQ(third_pid, first_pid);
    EXPECT_EQ(pool.waiting(), 0);
    // A connection left inside a transaction is dropped, and its place is free again.
    second->exec("begin");
  }
  auto after = pool.acquire();
  auto other = pool.acquire();
  const std::string after_pid = backend(*after);
  const std::string other_pid = backend(*other);
  EXPECT_TRUE(after_pid == first_pid || other_pid == first_pid);
  EXPECT_NE(after_pid, second_pid);
  EXPECT_NE(other_pid, second_pid);

  // The waiting are served in the order they came.
  ConnectionPool one(conninfo, 1);
  std::string order;
  {
    auto held = one.acquire();
    std::vector<std::thread> waiting;
    for (const char* name : {"a", "b", "c"}) {
      const int before = one.waiting();
      waiting.emplace_back([&one, &order, name] {
        auto lease = one.acquire();
        order += name;  // under the lease: one at a time
      });
      while (one.waiting() == before) std::this_thread::yield();
    }
    { auto given_back = std::move(held); }
    for (auto& t : waiting) t.join();
  }
  EXPECT_EQ(order, "abc");

  // A connection that cannot be made frees its place: the next request is refused again, not kept waiting.
  ConnectionPool unreachable("host=/nonexistent-socket-folder dbname=none", 1);
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    try {
      unreachable.acquire();
      ADD_FAILURE() << "a connection was made";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.sqlstate, "08006");
    }
  }
}

}  // namespace
}  // namespace vexul::cloud_server::testing
