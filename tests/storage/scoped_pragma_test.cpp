// A connection setting changed for one piece of work and given back afterwards.
#include "storage/scoped_pragma.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace vexul::scoped_pragma {
namespace {

std::int64_t setting(sqlite::Connection& db, const std::string& name) {
  return sqlite::query_int64(db, "PRAGMA " + name).value();
}

TEST(ScopedPragma, HoldsTheValueForTheScopeAndGivesTheConnectionsOwnBack) {
  testing::TempDir dir;
  auto db = sqlite::Connection::open(dir / "store.sqlite3");
  // Set by the test, so a return to SQLite's built-in default instead of this value would fail the
  // `after` check.
  db.exec("PRAGMA cache_size = -1000");
  struct Case {
    const char* name;
    const char* value;
    std::int64_t during;
    std::int64_t after;
  };
  // temp_store is written as a word but reads back as a number: MEMORY gives 2, the default 0.
  for (const Case& each : {Case{"cache_size", "-32768", -32768, -1000}, Case{"temp_store", "MEMORY", 2, 0}}) {
    SCOPED_TRACE(each.name);
    {
      const ScopedPragma scoped(db, each.name, each.value);
      EXPECT_EQ(setting(db, each.name), each.during);
    }
    EXPECT_EQ(setting(db, each.name), each.after);
  }
}

TEST(ScopedPragma, ASettingThatCannotChangeInATransactionLeavesTheWorkAsItWas) {
  testing::TempDir dir;
  auto db = sqlite::Connection::open(dir / "store.sqlite3");
  // With a temp table present, SQLite refuses to change temp_store inside a transaction.
  db.exec("CREATE TABLE t(x); CREATE TEMP TABLE scratch(x)");
  sqlite::Transaction transaction(db);
  db.exec("INSERT INTO t VALUES(1); INSERT INTO scratch VALUES(1)");
  {
    const ScopedPragma scoped(db, "temp_store", "MEMORY");
    EXPECT_EQ(setting(db, "temp_store"), 0);
  }
  EXPECT_EQ(setting(db, "temp_store"), 0);
  transaction.commit();
  EXPECT_EQ(sqlite::query_int64(db, "SELECT count(*) FROM t"), 1);
  // A temp_store change that went through would have deleted the temp tables, scratch and its row
  // included.
  EXPECT_EQ(sqlite::query_int64(db, "SELECT count(*) FROM scratch"), 1);
}

}  // namespace
}  // namespace vexul::scoped_pragma
