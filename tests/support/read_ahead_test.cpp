// Reads made ahead on a connection of their own: started only on a WAL file, once until taken, in
// one snapshot, taken once; what failed, or what a file since put in the path's place was read
// from, is never handed over; a connection closed while its work reads ends it and waits for it.

#include "support/read_ahead.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace vexul::read_ahead_test {
namespace {

using namespace read_ahead;

class ReadAhead : public ::testing::Test {
 protected:
  testing::TempDir dir;

  sqlite::Connection make(const std::string& name, const char* journal, int rows) {
    auto db = sqlite::Connection::open(dir / name);
    db.exec(std::string("PRAGMA journal_mode=") + journal);
    db.exec("CREATE TABLE t(n INTEGER)");
    for (int n = 0; n < rows; ++n) db.exec("INSERT INTO t VALUES(" + std::to_string(n) + ")");
    return db;
  }

  // Counts the rows of t twice, with a write by another connection in between: both counts are
  // the same in one snapshot.
  static Work count_twice(const std::filesystem::path& file) {
    return [file](sqlite::Connection& own) -> Made {
      const auto first = sqlite::query_int64(own, "SELECT count(*) FROM t").value_or(-1);
      auto writer = sqlite::Connection::open(file);
      writer.exec("INSERT INTO t VALUES(99)");
      const auto second = sqlite::query_int64(own, "SELECT count(*) FROM t").value_or(-1);
      return std::make_shared<std::pair<std::int64_t, std::int64_t>>(first, second);
    };
  }
};

TEST_F(ReadAhead, StartsOnAWalFileOnceAndHandsOverOnceInOneSnapshot) {
  auto db = make("wal.sqlite3", "WAL", 3);
  start(db, "t", count_twice(dir / "wal.sqlite3"));
  EXPECT_TRUE(started(db, "t"));
  // Started again before it is taken: the first work stands.
  start(db, "t", [](sqlite::Connection&) -> Made { return std::make_shared<std::pair<std::int64_t, std::int64_t>>(); });
  const auto made = std::static_pointer_cast<std::pair<std::int64_t, std::int64_t>>(take(db, "t"));
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, (std::pair<std::int64_t, std::int64_t>{3, 3}));
  EXPECT_EQ(sqlite::query_int64(db, "SELECT count(*) FROM t"), 4);
  EXPECT_FALSE(started(db, "t"));
  EXPECT_FALSE(take(db, "t"));
  EXPECT_FALSE(take(db, "never started"));
  EXPECT_EQ(handed_over(db), 1u);
}

TEST_F(ReadAhead, NothingIsHandedOverThatCannotStand) {
  {
    auto db = make("delete.sqlite3", "DELETE", 1);
    start(db, "t", count_twice(dir / "delete.sqlite3"));
    EXPECT_FALSE(started(db, "t")) << "a long reader there would hold up every writer";
  }
  auto db = make("wal.sqlite3", "WAL", 1);
  start(db, "throws", [](sqlite::Connection&) -> Made { throw std::runtime_error("falhou"); });
  start(db, "none", [](sqlite::Connection&) -> Made { return nullptr; });
  start(db, "replaced", count_twice(dir / "wal.sqlite3"));
  wait_all(db);
  EXPECT_TRUE(ended(db, "throws"));
  EXPECT_TRUE(ended(db, "never started"));
  EXPECT_FALSE(take(db, "throws"));
  EXPECT_FALSE(take(db, "none"));
  // Another file put in the path's place after the work read the first.
  make("other.sqlite3", "WAL", 2).close();
  ASSERT_EQ(std::rename((dir / "other.sqlite3").c_str(), (dir / "wal.sqlite3").c_str()), 0);
  EXPECT_FALSE(take(db, "replaced"));
  EXPECT_EQ(handed_over(db), 0u);
}

TEST_F(ReadAhead, ClosingTheConnectionEndsAWorkStillReading) {
  auto db = make("wal.sqlite3", "WAL", 1);
  start(db, "endless", [](sqlite::Connection& own) -> Made {
    // Far longer than any test: only the interruption ends it.
    sqlite::query_int64(own, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n) SELECT count(*) FROM n");
    return std::make_shared<int>(1);
  });
  EXPECT_FALSE(ended(db, "endless"));
  db.close();  // returns once the work has ended
  SUCCEED();
}

}  // namespace
}  // namespace vexul::read_ahead_test
