// The single-row read: its answers by column kind and the fixed texts of its failures.
#include "support/single_row.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>

namespace vexul::sqlite {
namespace {

class SingleRowTest : public ::testing::Test {
 protected:
  // Must stay declared before db: db's initializer builds its path from dir, and members are
  // destroyed in reverse, so the connection goes first.
  testing::TempDir dir;
  Connection db = Connection::open(dir / "t.sqlite3");
  void SetUp() override {
    // Column v has no declared type, so SQLite converts nothing and each value keeps its own
    // storage class. Casting a blob to TEXT does not check the bytes: C3 28 is bad from index 0,
    // while 41 E2 82 is an 'A' followed by a three-byte sequence cut after two.
    db.exec(
        "CREATE TABLE t (k TEXT PRIMARY KEY, v);"
        "INSERT INTO t VALUES ('text','a'),('null',NULL),('int',7),('neg',-2),('real',1.5),('blob',x'00'),"
        "('bad',CAST(x'C328' AS TEXT)),('cut',CAST(x'41E282' AS TEXT)),('zero',0)");
  }
  // Dereferenced unchecked because count(*) yields one row that is never NULL, even over an empty
  // table.
  std::int64_t rows() { return *query_int64(db, "SELECT count(*) FROM t"); }

  // The text of the error a read throws, "" when it answers.
  std::string error_of(std::string_view sql, std::vector<Parameter> parameters, ColumnKind kind) {
    // One kind stands for one expected column. The row read is dropped, so an empty result says
    // only that nothing was thrown, not what was read.
    const std::array kinds = {kind};
    try {
      query_single_row(db, sql, parameters, kinds);
    } catch (const Error& error) {
      return error.what();
    }
    return "";
  }
};

TEST_F(SingleRowTest, EachKindAcceptsItsStorageClassOnly) {
  const char* select = "SELECT v FROM t WHERE k=?1";
  struct Case {
    const char* key;
    ColumnKind kind;
    const char* error;  // "" when the read answers
  };
  // The storage class is checked before the value: a text read as a count gets the type message,
  // and only an integer such as -2 gets the range one. A flag takes that same -2, and NULL passes
  // only where the kind ends in or_null.
  const Case cases[] = {
      {"text", ColumnKind::text, ""},
      {"null", ColumnKind::text, "Invalid column type Null at index: 0, name: v"},
      {"int", ColumnKind::text, "Invalid column type Integer at index: 0, name: v"},
      {"real", ColumnKind::text, "Invalid column type Real at index: 0, name: v"},
      {"blob", ColumnKind::text, "Invalid column type Blob at index: 0, name: v"},
      {"bad", ColumnKind::text,
       "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index 0"},
      {"cut", ColumnKind::text,
       "Conversion error from type Text at index: 0, incomplete utf-8 byte sequence from index 1"},
      {"null", ColumnKind::text_or_null, ""},
      {"int", ColumnKind::text_or_null, "Invalid column type Integer at index: 0, name: v"},
      {"int", ColumnKind::integer, ""},
      {"text", ColumnKind::integer, "Invalid column type Text at index: 0, name: v"},
      {"null", ColumnKind::integer, "Invalid column type Null at index: 0, name: v"},
      {"real", ColumnKind::integer, "Invalid column type Real at index: 0, name: v"},
      {"null", ColumnKind::integer_or_null, ""},
      {"zero", ColumnKind::count, ""},
      {"neg", ColumnKind::count, "Integer -2 out of range at index 0"},
      {"text", ColumnKind::count, "Invalid column type Text at index: 0, name: v"},
      {"neg", ColumnKind::flag, ""},
      {"null", ColumnKind::flag, "Invalid column type Null at index: 0, name: v"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(select, {std::string_view(c.key)}, c.kind), c.error) << c.key;
  }
}

TEST_F(SingleRowTest, NamedStatementsAnswerTypedValues) {
  // The leading 1 is the number of parameters, the rest the column kinds in order. ?1 stands twice
  // in the text but is one parameter, so a single "int" feeds both subqueries, giving a count of 1
  // and true.
  constexpr RowQuery<1, Text, TextOrNull, Integer, Count, Flag> five{
      "SELECT 'x', NULL, -9, (SELECT count(*) FROM t WHERE k=?1), EXISTS(SELECT 1 FROM t WHERE k=?1)"};
  EXPECT_EQ(read_single_row(db, five, "int"),
            (std::tuple<std::string, std::optional<std::string>, std::int64_t, std::uint64_t, bool>{"x", std::nullopt,
                                                                                                    -9, 1u, true}));
  // With a single column the answer is the bare value, not a tuple of one, so it compares directly
  // with 7.
  constexpr RowQuery<1, Integer> value{"SELECT v FROM t WHERE k=?1"};
  EXPECT_EQ(read_single_row(db, value, "int"), 7);
  EXPECT_EQ(read_optional_row(db, value, "missing"), std::nullopt);
  EXPECT_THROW(read_single_row(db, value, "missing"), NoRows);
  // Caught as Error rather than NoRows: a caller that handles only the general type also meets the
  // missing row, with this text.
  try {
    read_single_row(db, value, "missing");
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "Query returned no rows");
  }
  // An aggregate always yields its row, also over nothing.
  constexpr RowQuery<1, Count> count{"SELECT count(*) FROM t WHERE k=?1"};
  EXPECT_EQ(read_single_row(db, count, "missing"), 0u);
}

TEST_F(SingleRowTest, TheNumberOfValuesIsCheckedBeforeAnythingRuns) {
  const char* insert = "INSERT INTO t VALUES (?1, ?2) RETURNING k";
  const auto before = rows();
  // SQLite reads an unbound parameter as NULL, so without the check this insert would quietly
  // store a row with no value. The unchanged row count below shows that it did not.
  EXPECT_EQ(error_of(insert, {std::string_view("n")}, ColumnKind::text),
            "Wrong number of parameters passed to query. Got 1, needed 2");
  EXPECT_EQ(error_of(insert, {std::string_view("n"), std::int64_t{1}, std::int64_t{2}}, ColumnKind::text),
            "Wrong number of parameters passed to query. Got 3, needed 2");
  EXPECT_EQ(error_of("SELECT 1", {std::int64_t{1}}, ColumnKind::integer),
            "Wrong number of parameters passed to query. Got 1, needed 0");
  EXPECT_EQ(rows(), before) << "the statement was never stepped";
  // A parameter used twice is bound once.
  EXPECT_EQ(error_of("SELECT ?1 || ?1", {std::string_view("a")}, ColumnKind::text), "");
}

TEST_F(SingleRowTest, OnlyTheFirstRowIsReadAndTheStatementIsResetForTheNextRead) {
  auto statement = db.prepare("SELECT k FROM t WHERE k>?1 ORDER BY k");
  // Two kinds for a statement with one column, so the read of index 1 has nothing to find.
  const std::array kinds = {ColumnKind::text, ColumnKind::text};
  const std::array<Parameter, 1> after_a = {std::string_view("a")};
  // A position beyond the row fails, and the statement is reset all the same.
  try {
    query_single_row(statement, after_a, kinds);
    FAIL();
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "Invalid column index: 1");
  }
  // SQLite calls a statement busy once it has been stepped and neither finished nor reset. The
  // reads below reuse this one, so a failed read must not leave it in the middle of its rows.
  EXPECT_FALSE(sqlite3_stmt_busy(statement.handle()));
  const std::array one = {ColumnKind::text};
  auto first = query_single_row(statement, after_a, one);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<std::string>(first->front()), "bad");
  EXPECT_FALSE(sqlite3_stmt_busy(statement.handle())) << "rows after the first are never fetched";
  // "zzz" sorts after the last key, "zero", so no row matches; this form answers with an empty
  // optional instead of throwing.
  const std::array<Parameter, 1> after_all = {std::string_view("zzz")};
  EXPECT_EQ(query_single_row(statement, after_all, one), std::nullopt);
  // The database's own failures pass through with its message.
  EXPECT_EQ(error_of("SELECT nope FROM t", {}, ColumnKind::text), "no such column: nope");
}

// The lone row and the first of all rows read the first row before stepping on, but a failure to
// read it counts only when that row is the answer; a later row's own failure comes first.
TEST_F(SingleRowTest, TheFirstRowsFailureCountsOnlyWhenItIsTheAnswer) {
  // With 'int','text','worse' the lone read stops at the second row and answers "more", never
  // reaching 'worse'. The first-of-all read steps through to the end, so the JSON failure there
  // replaces the type failure of 'int'.
  struct Case {
    const char* keys;   // the rows, in key order
    const char* lone;   // the lone row's answer: its text, "none", "more", or the error
    const char* first;  // the first of all rows' answer
  };
  const char* not_integer = "Invalid column type Integer at index: 0, name: v";
  const Case cases[] = {
      {"'text'", "a", "a"},
      {"'none'", "none", "none"},
      {"'text','zero'", "more", "a"},
      {"'int'", not_integer, not_integer},
      {"'int','text'", "more", not_integer},
      // 'worse' comes last (the key index's order), and its value fails to compute when stepped.
      {"'text','worse'", "malformed JSON", "malformed JSON"},
      {"'int','worse'", "malformed JSON", "malformed JSON"},
      {"'int','text','worse'", "more", "malformed JSON"},
  };
  db.exec("INSERT INTO t VALUES ('worse','not json')");
  const std::array kinds = {ColumnKind::text};
  // Folds each outcome into one text so both reads fit the same table. The flag is looked at
  // before the row, since a lone read that found a second row has no answer to show.
  const auto answer = [](auto read) -> std::string {
    try {
      bool more = false;
      const auto row = read(more);
      if (more) return "more";
      return row ? std::get<std::string>(row->front()) : "none";
    } catch (const Error& error) {
      return error.what();
    }
  };
  for (const auto& c : cases) {
    // CASE runs json_extract for the 'worse' row alone, so the failure arises when that row is
    // stepped to, not earlier. The alias keeps the column's name v, which the expected type
    // messages quote.
    auto statement = db.prepare(std::string("SELECT CASE k WHEN 'worse' THEN json_extract(v,'$') ELSE v END AS v "
                                            "FROM t WHERE k IN (") +
                                c.keys + ")");
    EXPECT_EQ(answer([&](bool& more) { return query_lone_row(statement, {}, kinds, more); }), c.lone) << c.keys;
    EXPECT_FALSE(sqlite3_stmt_busy(statement.handle())) << c.keys;
    // Runs on the same statement as the lone read, so it starts from the first row only because
    // that read left it reset. This read has no flag to set, and "more" can never be its answer.
    EXPECT_EQ(answer([&](bool&) { return query_first_of_all_rows(statement, {}, kinds); }), c.first) << c.keys;
    EXPECT_FALSE(sqlite3_stmt_busy(statement.handle())) << c.keys;
  }
}

// A NULL value and a missing row both come back as an empty optional, so a caller cannot tell them
// apart here. A wrong storage class still throws: the integer 7 is not turned into the text "7".
TEST_F(SingleRowTest, TheConvenienceReadsNameNullAsNone) {
  EXPECT_EQ(query_int64(db, "SELECT v FROM t WHERE k='int'"), 7);
  EXPECT_EQ(query_int64(db, "SELECT v FROM t WHERE k='null'"), std::nullopt);
  EXPECT_EQ(query_int64(db, "SELECT v FROM t WHERE k='none'"), std::nullopt);
  EXPECT_EQ(query_text(db, "SELECT v FROM t WHERE k='text'"), "a");
  EXPECT_THROW(query_text(db, "SELECT v FROM t WHERE k='int'"), Error);
}

}  // namespace
}  // namespace vexul::sqlite
