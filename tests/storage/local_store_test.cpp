/*
 * Checks what opening a store file guarantees, whether the file is new, already migrated, damaged
 * or opened by several threads at once. An open runs the missing schema steps, then makes the
 * tables needed at every open, then settles the installation identity, and several tests stop it
 * at one of these stages to see what is kept. Raw connections and make_file_at_version prepare and
 * inspect files without a full open, since open_local_store would itself change what is being
 * looked at. Most tests end in expect_ready, which holds the common picture of a finished file.
 * The last tests use the search function that an open adds to its connection.
 */
#include "storage/local_store.h"

#include "common/temp_dir.h"
#include "storage/schema_steps.h"
#include "storage_fixture.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vexul::local_store {
namespace {

namespace fs = std::filesystem;
using storage_testing::file_bytes;
using storage_testing::has_table;
using storage_testing::LogRecorder;
using storage_testing::make_file_at_version;

// Tables that belong to every open and not to a numbered step: a file already at the current
// version gets them back when they are missing.
const char* const every_open_table_names[] = {
    "finance_sync_receipts",  "finance_sync_state",     "commercial_numbers",
    "order_cash_links",       "cash_membership_proofs", "cash_closing_bank_intents",
    "cash_closing_snapshots", "cash_closing_fences",    "cash_closing_fence_history",
};

// A missing row gives an empty text instead of an exception; expect_ready separately checks that
// there is exactly one row.
std::string installation_id(sqlite::Connection& db) {
  return sqlite::query_text(db, "SELECT installation_id FROM installation_identity WHERE singleton = 1").value_or("");
}

// What must hold after any successful open, whatever state the file was in before.
void expect_ready(sqlite::Connection& db) {
  EXPECT_EQ(db.user_version(), schema_steps::current_version);
  for (const char* name : every_open_table_names) EXPECT_TRUE(has_table(db, name)) << name;
  for (const char* name :
       {"local_stock_movements_by_product", "pdv_stock_movements_by_product", "product_admin_movements_by_product",
        "product_admin_outbox_by_product", "local_stock_receipts_by_product", "finance_entries_by_day"}) {
    EXPECT_EQ(sqlite::query_int64(
                  db, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name='" + std::string(name) + "'"),
              1)
        << name;
  }
  EXPECT_EQ(sqlite::query_int64(db, "SELECT count(*) FROM installation_identity"), 1);
  auto id = installation_id(db);
  EXPECT_EQ(uuid::parse(id), id) << "lower-case canonical UUID";
  // SQLite keeps this setting per connection and not in the file, so each open has to switch it on
  // again.
  EXPECT_EQ(sqlite::query_int64(db, "PRAGMA foreign_keys"), 1);
}

class LocalStoreTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path path = dir / "vexul.sqlite3";
};

TEST_F(LocalStoreTest, NewFileEndsAtCurrentVersionWithIdentityAndPrivateMode) {
  auto db = open_local_store(path);
  expect_ready(db);
  EXPECT_TRUE(has_table(db, "installation_identity"));
  EXPECT_EQ(storage_testing::mode_of(path), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LocalStoreTest, EveryOpenKeepsTheFirstIdentityAndFilesHaveTheirOwn) {
  // Declared outside the block so that the id outlives the first connection, which is closed
  // before the second open.
  std::string first;
  {
    auto db = open_local_store(path);
    first = installation_id(db);
  }
  auto again = open_local_store(path);
  EXPECT_EQ(installation_id(again), first);
  expect_ready(again);

  auto other = open_local_store(dir / "other.sqlite3");
  EXPECT_NE(installation_id(other), first);
}

TEST_F(LocalStoreTest, OpeningAMigratedFileWritesNothing) {
  { open_local_store(path); }
  // Byte equality is stricter than comparing rows: an open that rewrote the identity, a table or
  // the version with the same meaning could still change the file.
  auto before = file_bytes(path);
  { open_local_store(path); }
  EXPECT_EQ(file_bytes(path), before);
}

TEST_F(LocalStoreTest, EveryOpenTablesComeBackAndKeepTheirRows) {
  {
    auto db = open_local_store(path);
    db.exec("INSERT INTO finance_sync_state (establishment_id) VALUES ('s')");
    // Three of the every-open tables go while the version stays current, so no numbered step would
    // bring them back. The row in finance_sync_state shows that the tables still present are not
    // rebuilt.
    db.exec("DROP TABLE commercial_numbers; DROP TABLE cash_closing_fences; DROP TABLE order_cash_links");
  }
  auto db = open_local_store(path);
  expect_ready(db);
  EXPECT_EQ(sqlite::query_int64(db, "SELECT count(*) FROM finance_sync_state"), 1);
  // The comment line of the commercial numbers script is kept in the stored statement.
  EXPECT_EQ(sqlite::query_int64(db,
                                "SELECT count(*) FROM sqlite_master WHERE name = 'commercial_numbers' AND sql LIKE "
                                "'CREATE TABLE commercial_numbers%'"),
            1);
  // An index alone missing is made again too: the check of what is there counts it.
  db.exec("DROP INDEX product_admin_outbox_by_product");
  // This open runs while the first connection is still open on the same file.
  auto again = open_local_store(path);
  expect_ready(again);
}

TEST_F(LocalStoreTest, VersionOutsideTheKnownRangeIsRefusedAndTheFileUntouched) {
  // 35 is one above the newest known version, -1 lies below the range and 1000 far above it.
  for (std::int64_t version : {std::int64_t{35}, std::int64_t{-1}, std::int64_t{1000}}) {
    SCOPED_TRACE(version);
    fs::remove(path);
    {
      auto raw = sqlite::Connection::open(path);
      // Gives the file real content, so the byte comparison would notice a step that ran before
      // the refusal.
      raw.exec("CREATE TABLE kept (v TEXT)");
      raw.set_user_version(version);
    }
    auto before = file_bytes(path);
    try {
      open_local_store(path);
      ADD_FAILURE() << "opened";
    } catch (const InvalidQuery& error) {
      EXPECT_STREQ(error.what(), "Query is not read-only");
    }
    EXPECT_EQ(file_bytes(path), before);
  }
}

TEST_F(LocalStoreTest, NotADatabaseGivesSQLitesError) {
  { std::ofstream(path) << "this is not a database file, just text that is long enough to be read"; }
  try {
    open_local_store(path);
    ADD_FAILURE() << "opened";
  } catch (const sqlite::Error& error) {
    // The primary code is compared, so any detail SQLite adds in an extended code does not matter.
    EXPECT_EQ(error.primary_code(), SQLITE_NOTADB);
    EXPECT_STREQ(error.what(), "file is not a database");
  }
}

TEST_F(LocalStoreTest, AFailingStepStaysRolledBackLogsItsErrorAndFailsEveryOpen) {
  {
    auto db = make_file_at_version(path, 18);
    // Step 19 makes the external SKU unique per store after trimming and upper-casing.
    db.exec("INSERT INTO product_admin_cache VALUES ('s', 'a', 1, '{\"external_sku\":\" abc\"}')");
    // In the same store, " abc" and "ABC " both become "ABC" after trimming and upper-casing, so
    // the unique index cannot be built.
    db.exec("INSERT INTO product_admin_cache VALUES ('s', 'b', 1, '{\"external_sku\":\"ABC \"}')");
  }
  LogRecorder log;
  // The second round shows that a failure leaves nothing behind that would let the next open skip
  // the step: it starts from 18 again and fails in the same way.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      open_local_store(path);
      ADD_FAILURE() << "opened";
    } catch (const sqlite::Error& error) {
      EXPECT_EQ(error.code(), SQLITE_CONSTRAINT_UNIQUE);
      EXPECT_NE(std::string(error.what()).find("UNIQUE constraint failed"), std::string::npos) << error.what();
    }
    // Opened raw, because open_local_store would try the step again instead of showing what the
    // failure left.
    auto raw = sqlite::Connection::open(path);
    EXPECT_EQ(raw.user_version(), 18);
    EXPECT_FALSE(has_table(raw, "catalog_import_jobs"));
  }
  auto lines = log.recorded();
  // One logged line for each of the two attempts.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("schema step 19 failed"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("UNIQUE constraint failed"), std::string::npos) << lines[0];

  {
    // With the conflicting row gone, the next open goes on from version 18 through all remaining
    // steps, with no other repair.
    auto raw = sqlite::Connection::open(path);
    raw.exec("DELETE FROM product_admin_cache WHERE id = 'b'");
  }
  auto db = open_local_store(path);
  expect_ready(db);
}

TEST_F(LocalStoreTest, EveryOpenTableFailuresKeepTheirOwnTexts) {
  struct Case {
    // In SQLite, tables and indexes share one set of names, so an index with a table's name makes
    // creating that table fail even with IF NOT EXISTS.
    const char* blocker;  // an index holding a name the every-open batch needs
    const char* expected;
  };
  const Case cases[] = {
      {"CREATE INDEX finance_sync_state ON pdv_drafts (draft_key)", "Query is not read-only"},
      {"CREATE INDEX commercial_numbers ON pdv_drafts (draft_key)",
       "there is already an index named commercial_numbers"},
      {"CREATE INDEX order_cash_links ON pdv_drafts (draft_key)", "there is already an index named order_cash_links"},
      {"CREATE INDEX cash_closing_snapshots ON pdv_drafts (draft_key)", "Query is not read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocker);
    fs::remove(path);
    {
      // The file has the current version but has not been through an open, so the every-open
      // tables are still to be made and run into the blocker.
      auto db = make_file_at_version(path, schema_steps::current_version);
      db.exec(c.blocker);
    }
    try {
      open_local_store(path);
      ADD_FAILURE() << "opened";
    } catch (const sqlite::Error& error) {
      EXPECT_STREQ(error.what(), c.expected);
    }
  }
}

TEST_F(LocalStoreTest, AStoredIdentityThatIsNotAUuidIsRefusedAndKept) {
  {
    // The prepared file has no identity row yet, so this insert takes the single place before an
    // open can fill it.
    auto db = make_file_at_version(path, schema_steps::current_version);
    db.exec("INSERT INTO installation_identity (singleton, installation_id) VALUES (1, 'not-a-uuid')");
  }
  EXPECT_THROW(open_local_store(path), InvalidQuery);
  auto raw = sqlite::Connection::open(path);
  // The bad value is left as it was; the open neither replaces it nor deletes the row.
  EXPECT_EQ(installation_id(raw), "not-a-uuid");
  // These tables survive the failure, so they are committed before the identity is checked and are
  // not undone with it.
  EXPECT_TRUE(has_table(raw, "cash_closing_fences")) << "every-open tables are kept";
}

TEST_F(LocalStoreTest, ConnectionsOpeningOneNewFileTogetherRunEachStepOnce) {
  constexpr int openers = 4;
  std::atomic<int> failures{0};
  // Each thread fills only its own element, and the vector is read after the joins, so only the
  // failure count has to be atomic.
  std::vector<std::string> ids(openers);
  std::vector<std::thread> threads;
  for (int i = 0; i < openers; ++i) {
    threads.emplace_back([&, i] {
      try {
        auto db = open_local_store(path);
        ids[i] = installation_id(db);
      } catch (const std::exception& error) {
        ++failures;
        ADD_FAILURE() << error.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Equal ids show that one thread's identity was stored and the others read it back instead of
  // keeping one they had made themselves.
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  auto db = open_local_store(path);
  expect_ready(db);
}

TEST_F(LocalStoreTest, LinksAreRefusedOnlyWhenAsked) {
  { open_local_store(path); }
  fs::path link = dir / "link.sqlite3";
  fs::create_symlink(path, link);
  // Without the flag a link is followed to the real file, so refusing links is left to the caller.
  EXPECT_NO_THROW(open_local_store(link));
  try {
    open_local_store(link, /*refuse_links=*/true);
    ADD_FAILURE() << "opened through a link";
  } catch (const sqlite::Error& error) {
    EXPECT_EQ(error.primary_code(), SQLITE_CANTOPEN);
  }
}

TEST_F(LocalStoreTest, SearchFunctionFoldsAndRefusesWhatIsNotText) {
  auto db = open_local_store(path);
  struct Fold {
    const char* input;
    const char* expected;
  };
  // Not each accent is dropped: "Ýý" and "Ærø" are only lower-cased, while "ÇÑÜ" becomes "cnu".
  // The last sigma of "ΣΑΣ" becomes the ordinary small one, not the form used at the end of a
  // word.
  const Fold folds[] = {
      {"São João", "sao joao"}, {"CAFÉ", "cafe"},
      {"Ærø", "ærø"},           {"Ýý", "ýý"},
      {"e\xCC\x81", "e"},       {"", ""},
      {"ÇÑÜ", "cnu"},           {"\xC4\xB0", "i"},
      {"ΣΑΣ", "σασ"},           {"Açaí 500g", "acai 500g"},
  };
  for (const auto& f : folds) {
    auto stmt = db.prepare("SELECT vexul_search(?1)");
    stmt.bind(1, f.input);
    ASSERT_TRUE(stmt.step());
    EXPECT_EQ(stmt.column_type(0), SQLITE_TEXT);
    EXPECT_EQ(stmt.column_text(0), f.expected) << f.input;
  }

  struct Refusal {
    const char* sql;
    const char* message;
  };
  // Nothing is converted to text, not even a number or a blob, and NULL raises an error instead of
  // giving NULL. Index 0 is the first argument.
  const Refusal refusals[] = {
      {"SELECT vexul_search(NULL)", "Invalid function parameter type Null at index 0"},
      {"SELECT vexul_search(12)", "Invalid function parameter type Integer at index 0"},
      {"SELECT vexul_search(1.5)", "Invalid function parameter type Real at index 0"},
      {"SELECT vexul_search(x'41')", "Invalid function parameter type Blob at index 0"},
  };
  for (const auto& r : refusals) {
    try {
      db.prepare(r.sql).step();
      ADD_FAILURE() << r.sql;
    } catch (const sqlite::Error& error) {
      EXPECT_EQ(error.code(), SQLITE_CONSTRAINT_FUNCTION) << r.sql;
      EXPECT_STREQ(error.what(), r.message);
    }
  }

  auto invalid = db.prepare("SELECT vexul_search(?1)");
  // The length of 4 takes in the byte after "caf", which opens a two-byte UTF-8 character whose
  // second byte is missing.
  invalid.bind(1, std::string_view("caf\xC3", 4));
  EXPECT_THROW(invalid.step(), sqlite::Error);
}

TEST_F(LocalStoreTest, SearchFunctionIsUsableInAnIndexedProductSearch) {
  auto db = open_local_store(path);
  db.exec("INSERT INTO terminal_bindings (establishment_id, terminal_id, name) VALUES ('s', 't', 'Loja')");
  db.exec(
      "INSERT INTO products (establishment_id, id, internal_code, name, unit, price_cents, status, version, updated_at)"
      " VALUES ('s', 'p1', '1', 'Pão de Açúcar', 'un', 100, 'active', 1, 'x'),"
      "        ('s', 'p2', '2', 'Café', 'un', 100, 'active', 1, 'x')");
  // Only the column is folded by the query, so the pattern has to be folded beforehand: "Pão de
  // Açúcar" becomes "pao de acucar" and matches "%acucar%".
  auto stmt = db.prepare("SELECT id FROM products WHERE vexul_search(name) LIKE ?1 ESCAPE '\\' ORDER BY id");
  stmt.bind(1, "%acucar%");
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.column_text(0), "p1");
  // "Café" folds to "cafe" and does not match, so no second row follows.
  EXPECT_FALSE(stmt.step());
}

}  // namespace
}  // namespace vexul::local_store
