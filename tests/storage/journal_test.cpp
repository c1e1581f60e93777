// The journal every connection of a store uses: the store's choice and its synchronous level
// (EXTRA with the rollback journal, FULL with WAL) set by the open itself, whatever the file was
// left in.

#include "storage/local_store.h"
#include "support/sqlite.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>

namespace vexul::journal_test {
namespace {

std::string journal_mode(sqlite::Connection& db) { return *sqlite::query_text(db, "PRAGMA journal_mode"); }
std::int64_t synchronous(sqlite::Connection& db) { return *sqlite::query_int64(db, "PRAGMA synchronous"); }
// FULL is 2, EXTRA 3.
std::int64_t level_of(local_store::Journal journal) { return journal == local_store::Journal::wal ? 2 : 3; }

TEST(StoreJournal, EveryOpenSetsTheChosenJournalWithItsSyncLevel) {
  testing::TempDir dir;
  const auto path = dir / "vexul.sqlite3";
  const std::string chosen = local_store::store_journal == local_store::Journal::wal ? "wal" : "delete";
  {
    auto db = local_store::open_local_store(path);
    EXPECT_EQ(journal_mode(db), chosen);
    EXPECT_EQ(synchronous(db), level_of(local_store::store_journal));
  }
  // A file left in the other mode by some other program is brought back by the next open.
  {
    auto db = sqlite::Connection::open(path);
    db.exec(chosen == "wal" ? "PRAGMA journal_mode = DELETE" : "PRAGMA journal_mode = WAL");
  }
  auto db = local_store::open_local_store(path);
  EXPECT_EQ(journal_mode(db), chosen);
  EXPECT_EQ(synchronous(db), level_of(local_store::store_journal));
  // The other journal on request (the measurement's), with the same durability.
  db.close();
  const auto other = local_store::store_journal == local_store::Journal::wal ? local_store::Journal::rollback
                                                                             : local_store::Journal::wal;
  auto measured = local_store::open_local_store(path, false, {}, other);
  EXPECT_NE(journal_mode(measured), chosen);
  EXPECT_EQ(synchronous(measured), level_of(other));
}

}  // namespace
}  // namespace vexul::journal_test
