#include "support/sqlite.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>

namespace vexul::sqlite {
namespace {

class SqliteTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  Connection db = Connection::open(dir / "t.sqlite3");
  void SetUp() override { db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL CHECK (v IN ('a','b')))"); }
  std::int64_t count() { return *query_int64(db, "SELECT count(*) FROM t"); }
};

TEST_F(SqliteTest, DoubleQuotedTextIsAnIdentifierNotALiteral) {
  // With the fallback on, "a" would silently become the text 'a'.
  EXPECT_THROW(db.exec("INSERT INTO t (v) VALUES (\"a\")"), Error);
  EXPECT_THROW(db.exec("CREATE TABLE u (v TEXT CHECK (v IN (\"x\")))"), Error);
}

TEST_F(SqliteTest, BindsByNumberAndReadsBack) {
  db.prepare("INSERT INTO t (id, v) VALUES (?1, ?2)").bind_all(std::int64_t{7}, "b").run();
  auto stmt = db.prepare("SELECT id, v, NULL FROM t");
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.column_int64(0), 7);
  EXPECT_EQ(stmt.column_text(1), "b");
  EXPECT_EQ(stmt.column_optional_text(2), std::nullopt);
  EXPECT_FALSE(stmt.step());
}

TEST_F(SqliteTest, TransactionRollsBackWhenUnwound) {
  try {
    Transaction tx(db, Transaction::Mode::Immediate);
    db.exec("INSERT INTO t (v) VALUES ('a')");
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count(), 0);
  {
    Transaction tx(db);
    db.exec("INSERT INTO t (v) VALUES ('a')");
    tx.commit();
  }
  EXPECT_EQ(count(), 1);
}

TEST_F(SqliteTest, SavepointUndoesOnlyItsStep) {
  Transaction tx(db);
  db.exec("INSERT INTO t (v) VALUES ('a')");
  {
    Savepoint sp(db, "step");
    db.exec("INSERT INTO t (v) VALUES ('b')");
  }
  tx.commit();
  EXPECT_EQ(count(), 1);
  EXPECT_THROW(Savepoint(db, "x; DROP TABLE t"), std::invalid_argument);
}

TEST_F(SqliteTest, ErrorsCarryExtendedCodes) {
  try {
    db.exec("INSERT INTO t (v) VALUES ('z')");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_CHECK);
  }
}

TEST_F(SqliteTest, UserVersionRoundTrips) {
  EXPECT_EQ(db.user_version(), 0);
  db.set_user_version(34);
  EXPECT_EQ(db.user_version(), 34);
}

}  // namespace
}  // namespace vexul::sqlite
