#include "support/sqlite_vfs.h"

#include "support/sqlite.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>

namespace vexul::sqlite {
namespace {

namespace fs = std::filesystem;

// Rows `first` to `last` of about 1 KB each, every one telling its number by its text.
void add_rows(Connection& db, int first, int last) {
  db.prepare(
        "WITH RECURSIVE n(i) AS (SELECT ?1 UNION ALL SELECT i+1 FROM n WHERE i<?2) INSERT INTO t(id,v) SELECT i,"
        "printf('%d:%.990c',i,char(65+i%26)) FROM n")
      .bind_all(first, last)
      .run();
}

// Count, total length and a sum over each row's last letter: what `add_rows` wrote, or not.
std::tuple<std::int64_t, std::int64_t, std::int64_t> figures(Connection& db) {
  auto read = db.prepare("SELECT count(*),coalesce(sum(length(v)),0),coalesce(sum(unicode(substr(v,-1))),0) FROM t");
  read.step();
  return {read.column_int64(0), read.column_int64(1), read.column_int64(2)};
}

std::tuple<std::int64_t, std::int64_t, std::int64_t> expected(int last) {
  std::int64_t length = 0;
  std::int64_t letters = 0;
  for (int i = 1; i <= last; ++i) {
    length += static_cast<std::int64_t>(std::to_string(i).size()) + 1 + 990;
    letters += 65 + i % 26;
  }
  return {last, length, letters};
}

struct LogCase {
  const char* synchronous;
  int cache_pages;  // a small cache writes frames to the log before the commit and reads them back
};

class BatchedLog : public ::testing::TestWithParam<LogCase> {};

// Each commit is about 1.5 MB of frames (past a write piece and past what may wait in memory);
// the fourth passes the automatic checkpoint, after which the log is written again from its start.
// After every commit another connection reads it whole, and so does a copy of the file and its log
// as they stand (the log's index rebuilt from the frames), at every synchronous level.
TEST_P(BatchedLog, EveryCommitIsInTheLogWhenItReturns) {
  testing::TempDir dir;
  auto db = Connection::open(dir / "t.sqlite3");
  db.exec("PRAGMA journal_mode = WAL");
  db.exec(std::string("PRAGMA synchronous = ") + GetParam().synchronous);
  db.exec("PRAGMA cache_size = " + std::to_string(GetParam().cache_pages));
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)");
  auto other = Connection::open(dir / "t.sqlite3");
  for (int commit = 1; commit <= 4; ++commit) {
    const int last = commit * 1500;
    {
      Transaction write(db, Transaction::Mode::Immediate);
      add_rows(db, last - 1499, last);
      EXPECT_EQ(figures(db), expected(last)) << "read inside commit " << commit;
      write.commit();
    }
    EXPECT_EQ(figures(other), expected(last)) << "commit " << commit;
    EXPECT_EQ(query_text(other, "PRAGMA integrity_check"), "ok");

    const fs::path copy = dir / ("copy" + std::to_string(commit));
    fs::create_directory(copy);
    fs::copy_file(dir / "t.sqlite3", copy / "t.sqlite3");
    fs::copy_file(dir / "t.sqlite3-wal", copy / "t.sqlite3-wal");
    auto copied = Connection::open(copy / "t.sqlite3");
    EXPECT_EQ(figures(copied), expected(last)) << "copy after commit " << commit;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, BatchedLog,
                         ::testing::Values(LogCase{"FULL", 2000}, LogCase{"FULL", 10}, LogCase{"NORMAL", 2000},
                                           LogCase{"NORMAL", 10}, LogCase{"OFF", 2000}, LogCase{"OFF", 10}),
                         [](const auto& info) {
                           return std::string(info.param.synchronous) +
                                  (info.param.cache_pages < 100 ? "Spilling" : "");
                         });

// A savepoint keeps the first copy of every page it changes in memory up to 2 MiB and past that
// in a file, which then takes all it held in one write: a savepoint that changes some 6 MB of
// pages (each row rewritten) and is rolled back must put every one of them back, in a store of
// either journal, inside a transaction that goes on and commits.
struct Undone {};

TEST(SavepointJournal, PastWhatMemoryHoldsItStillPutsEveryPageBack) {
  for (const char* journal : {"WAL", "DELETE"}) {
    SCOPED_TRACE(journal);
    testing::TempDir dir;
    auto db = Connection::open(dir / "t.sqlite3");
    db.exec(std::string("PRAGMA journal_mode = ") + journal);
    db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)");
    {
      Transaction write(db, Transaction::Mode::Immediate);
      add_rows(db, 1, 6000);
      write.commit();
    }
    {
      Transaction write(db, Transaction::Mode::Immediate);
      try {
        Savepoint step(db, "step");
        db.exec("UPDATE t SET v = upper(v) || 'x'");
        db.exec("DELETE FROM t WHERE id % 3 = 0");
        throw Undone{};
      } catch (const Undone&) {
      }
      EXPECT_EQ(figures(db), expected(6000));
      add_rows(db, 6001, 6010);
      write.commit();
    }
    EXPECT_EQ(figures(db), expected(6010));
    EXPECT_EQ(query_text(db, "PRAGMA integrity_check"), "ok");
  }
}

}  // namespace
}  // namespace vexul::sqlite
