// The report readers on a small database of their own: a report query's rows become JSON values
// in row order, and each way a row or a statement can be wrong fails with its database text; the
// last catalogue sync is a value, NULL or no row.

#include "printing/reports.h"
#include "support/sqlite.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vexul::report_rows_test {
namespace {

using nlohmann::json;

constexpr const char* store = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
constexpr const char* other = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e02";

class ReportRows : public ::testing::Test {
 protected:
  testing::TempDir dir;
  sqlite::Connection db = sqlite::Connection::open(dir / "rows.sqlite3");

  void SetUp() override {
    db.exec(
        "CREATE TABLE rows(establishment_id TEXT, n INTEGER, body); "
        "CREATE TABLE catalog_state(establishment_id TEXT PRIMARY KEY, last_completed_at TEXT);");
  }
  void add(const char* owner, int n, const std::string& body) {
    db.prepare("INSERT INTO rows VALUES(?1,?2,?3)").bind_all(owner, n, body).run();
  }
  std::string refusal(const std::string& query) {
    try {
      reports::report_json_rows(db, store, query);
    } catch (const sqlite::Error& error) {
      return error.what();
    }
    return "(no error)";
  }
};

TEST_F(ReportRows, EachRowIsOneJsonValueInRowOrderAndNoRowsIsAnEmptyList) {
  EXPECT_EQ(reports::report_json_rows(db, store, "SELECT body FROM rows WHERE establishment_id=?1 ORDER BY n"),
            json::array());
  add(store, 2, R"({"b":[1,2]})");
  add(store, 1, "\"texto\"");
  add(other, 0, "{}");
  // SQLite's own json_object rows, as the report statements build them.
  EXPECT_EQ(reports::report_json_rows(db, store, "SELECT body FROM rows WHERE establishment_id=?1 ORDER BY n"),
            json::parse(R"(["texto",{"b":[1,2]}])"));
  EXPECT_EQ(reports::report_json_rows(
                db, store, "SELECT json_object('n',n,'quem',establishment_id) FROM rows WHERE establishment_id=?1"),
            json::parse(std::string(R"([{"n":2,"quem":")") + store + R"("},{"n":1,"quem":")" + store + R"("}])"));
}

TEST_F(ReportRows, AWrongRowOrStatementFailsTheWholeList) {
  struct Case {
    const char* body;  // a second row after a good one, or none
    const char* query;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {"{\"a\":1} extra", "SELECT body FROM rows WHERE establishment_id=?1 ORDER BY n",
       "Conversion error from type Text at index: 0, "},
      {"", "SELECT body FROM rows WHERE establishment_id=?1 ORDER BY n", "Conversion error from type Text at index: 0"},
      {nullptr, "SELECT n FROM rows WHERE establishment_id=?1", "Invalid column type Integer at index: 0, name: n"},
      {nullptr, "SELECT body FROM rows", "Wrong number of parameters passed to query. Got 1, needed 0"},
      {nullptr, "SELECT body FROM rows WHERE establishment_id=?1 AND n=?2",
       "Wrong number of parameters passed to query. Got 1, needed 2"},
      {nullptr, "SELECT body FROM nowhere WHERE establishment_id=?1", "no such table: nowhere"},
  };
  add(store, 1, "[1]");
  for (const auto& c : cases) {
    db.exec("DELETE FROM rows WHERE n=2");
    if (c.body) add(store, 2, c.body);
    EXPECT_TRUE(refusal(c.query).starts_with(c.starts)) << c.query << " → " << refusal(c.query);
  }
}

TEST_F(ReportRows, TheLastCatalogueSyncIsAValueNullOrNoRow) {
  EXPECT_EQ(reports::query_last_catalog_sync(db, store), std::nullopt);
  db.prepare("INSERT INTO catalog_state VALUES(?1,NULL)").bind_all(store).run();
  EXPECT_EQ(reports::query_last_catalog_sync(db, store), std::nullopt);
  db.prepare("INSERT INTO catalog_state VALUES(?1,'2026-12-01T10:00:00.000Z')").bind_all(other).run();
  EXPECT_EQ(reports::query_last_catalog_sync(db, other), "2026-12-01T10:00:00.000Z");
  // A TEXT column turns an integer into text; a blob keeps its class and is refused.
  db.prepare("UPDATE catalog_state SET last_completed_at=X'07' WHERE establishment_id=?1").bind_all(store).run();
  try {
    reports::query_last_catalog_sync(db, store);
    ADD_FAILURE() << "a blob was read as a time";
  } catch (const sqlite::Error& error) {
    EXPECT_EQ(std::string(error.what()), "Invalid column type Blob at index: 0, name: last_completed_at");
  }
}

}  // namespace
}  // namespace vexul::report_rows_test
