#include "support/sqlite.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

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

// A text bound in place is stored byte for byte, and the kept statement that bound it holds
// nothing of it once handed back: the same insert compiled again binds no stale text.
TEST_F(SqliteTest, ATextBoundInPlaceIsStoredAndNotKeptByItsStatement) {
  db.exec("CREATE TABLE big (id INTEGER PRIMARY KEY, v TEXT)");
  const std::string_view insert = "INSERT INTO big (v) VALUES (?1)";
  {
    std::string text(3 << 20, 'x');
    text.replace(0, 7, "ação");
    text.back() = 'z';
    db.prepare(insert).bind_text_in_place(1, text).run();
    auto read = db.prepare("SELECT v, length(CAST(v AS BLOB)) FROM big");
    ASSERT_TRUE(read.step());
    EXPECT_EQ(read.column_int64(1), static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(read.column_text(0), text);
  }
  db.prepare(insert).run();  // the text above is gone; its statement binds NULL now
  EXPECT_EQ(query_int64(db, "SELECT count(*) FROM big WHERE v IS NULL"), 1);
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

// A kept statement comes back compiled, but as a fresh one would: reset, its values cleared, and
// holding no read lock, so a writer on another connection is never kept waiting by it.
TEST_F(SqliteTest, AKeptStatementComesBackAsAFreshOne) {
  db.exec("INSERT INTO t (v) VALUES ('a'), ('b')");
  const std::string_view select = "SELECT ?1, v FROM t ORDER BY id";
  sqlite3_stmt* compiled = nullptr;
  {
    auto first = db.prepare(select);
    first.bind(1, "dado");
    ASSERT_TRUE(first.step());  // left in the middle of its rows
    compiled = first.handle();
  }
  auto again = db.prepare(select);
  EXPECT_EQ(again.handle(), compiled);
  ASSERT_TRUE(again.step());
  EXPECT_TRUE(again.is_null(0));         // the value bound before is gone
  EXPECT_EQ(again.column_text(1), "a");  // from the first row again
  {
    // The same text while it is in use: a statement of its own, finalized after it.
    auto nested = db.prepare(select);
    EXPECT_NE(nested.handle(), compiled);
    ASSERT_TRUE(nested.step());
  }
  EXPECT_EQ(db.kept_statements(), 1U);
  again = Statement();
  auto writer = Connection::open(dir / "t.sqlite3", default_open_flags, 0);
  EXPECT_NO_THROW(writer.exec("BEGIN EXCLUSIVE; INSERT INTO t (v) VALUES ('a'); COMMIT"));
}

// A statement may outlive its connection's close; a text that failed to compile is not kept, and
// one compiled before a table changed is compiled again against the new table.
TEST_F(SqliteTest, KeptStatementsFollowTheConnection) {
  auto outliving = db.prepare("SELECT count(*) FROM t");
  EXPECT_THROW(db.prepare("SELECT nada FROM t"), Error);
  EXPECT_EQ(db.kept_statements(), 1U);
  db.prepare("SELECT * FROM t").run();
  db.exec("ALTER TABLE t ADD COLUMN w TEXT NOT NULL DEFAULT 'novo'");
  db.exec("INSERT INTO t (v) VALUES ('a')");
  auto all = db.prepare("SELECT * FROM t");
  ASSERT_TRUE(all.step());
  EXPECT_EQ(all.column_count(), 3);
  EXPECT_EQ(all.column_text(2), "novo");
  all = Statement();
  db.close();
  EXPECT_EQ(db.kept_statements(), 0U);
  outliving = Statement();  // finalized after the close, not handed back
}

// What a module keeps with a connection lives as long as that open connection, one per type.
TEST_F(SqliteTest, StateKeptWithAConnectionEndsWithIt) {
  struct Counted : ConnectionState {
    int uses = 0;
    ~Counted() override { ++ended(); }
    static int& ended() {
      static int count = 0;
      return count;
    }
  };
  Counted::ended() = 0;
  ++db.state<Counted>().uses;
  ++db.state<Counted>().uses;
  EXPECT_EQ(db.state<Counted>().uses, 2);
  Connection moved = std::move(db);
  EXPECT_EQ(moved.state<Counted>().uses, 2);
  moved.close();
  EXPECT_EQ(Counted::ended(), 1);
  auto reopened = Connection::open(dir / "t.sqlite3");
  EXPECT_EQ(reopened.state<Counted>().uses, 0);
}

}  // namespace
}  // namespace vexul::sqlite
