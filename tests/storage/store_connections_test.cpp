// The connections kept between commands: one open serves every use, each use checks the file as a
// fresh open would, and whatever a fresh open could see differently opens the file anew.

#include "storage/store_connections.h"

#include "common/temp_dir.h"
#include "storage/establishment_storage.h"
#include "storage/local_store.h"
#include "storage_fixture.h"
#include "support/failure.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace vexul::store_connections {
namespace {

namespace fs = std::filesystem;
using storage_testing::file_bytes;

constexpr const char* store_a = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr const char* store_b = "9b2d6a1e-5c7f-4e21-8d3a-1f0e2c4b5a60";

std::string failure_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "(no failure)";
}

class StoreConnectionsTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path data = dir / "br.com.vexul.desktop";
  fs::path legacy = data / "vexul.sqlite3";
  fs::path file = data / "establishments" / store_a / "vexul.sqlite3";
  StoreConnections keep;

  void SetUp() override {
    fs::create_directory(data);
    local_store::open_local_store(legacy);
    auto db = establishment_storage::open_establishment_database(legacy, store_a);
    db.exec("CREATE TABLE marks (text TEXT NOT NULL)");
  }
  sqlite::Connection& use() { return keep.establishment(legacy, store_a); }
  // A plain connection, as another program would open the file.
  sqlite::Connection plain(const fs::path& path) { return sqlite::Connection::open(path); }
  static std::vector<std::string> marks(sqlite::Connection& db) {
    std::vector<std::string> out;
    auto read = db.prepare("SELECT text FROM marks ORDER BY rowid");
    while (read.step()) out.push_back(read.column_text(0));
    return out;
  }
  std::vector<std::string> marks_in(const fs::path& path) {
    auto db = plain(path);
    return marks(db);
  }
  // A copy of the store made through SQLite, so that it holds what is still only in the WAL too.
  void copy_of_the_store(const fs::path& to) { plain(file).prepare("VACUUM INTO ?1").bind(1, to.string()).run(); }
  static fs::path wal_of(const fs::path& path) { return fs::path(path.native() + "-wal"); }
  static fs::path shm_of(const fs::path& path) { return fs::path(path.native() + "-shm"); }

  // The replacement, before its rename over the store: a copy of the store with a mark of its own
  // ('novo'), then a mark only the old file's WAL holds ('só no antigo'), and `old`, a second name
  // that keeps the old file to compare; answers the old file's bytes.
  const fs::path copy = dir / "copia.sqlite3";
  const fs::path old = dir / "antigo.sqlite3";
  std::string make_the_replacement() {
    fs::remove(old);
    copy_of_the_store(copy);
    plain(copy).exec("INSERT INTO marks VALUES ('novo')");
    use().exec("INSERT INTO marks VALUES ('só no antigo')");
    fs::create_hard_link(file, old);
    return file_bytes(old);
  }
};

// A file held open so that its inode stays its own: whether any name still leads to it.
class Held {
 public:
  explicit Held(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Held() {
    if (fd_ >= 0) ::close(fd_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  bool opened() const { return fd_ >= 0; }
  bool named() const {
    struct stat info {};
    return ::fstat(fd_, &info) == 0 && info.st_nlink > 0;
  }

 private:
  int fd_;
};

TEST_F(StoreConnectionsTest, OneOpenServesEveryUseWithItsStatementsCompiledOnce) {
  sqlite::Connection* first = &use();
  marks(*first);
  const std::size_t compiled = first->kept_statements();
  for (int n = 0; n < 3; ++n) {
    sqlite::Connection& again = use();
    EXPECT_EQ(&again, first);
    marks(again);
    EXPECT_EQ(again.kept_statements(), compiled);
  }
  // Another connection's writes are seen without a new open.
  plain(file).exec("INSERT INTO marks VALUES ('de fora')");
  EXPECT_EQ(marks(use()), std::vector<std::string>{"de fora"});
  EXPECT_EQ(keep.opens(), 2U);  // the store's file, and L read for its bindings
  keep.close_all();
  EXPECT_EQ(keep.kept(), 0U);
}

// Every use answers what a fresh open answers after the same change, made by another program
// between two uses.
TEST_F(StoreConnectionsTest, EveryUseRunsTheChecksOfAFreshOpen) {
  struct Case {
    const char* change;
    std::function<void()> make;
    const char* expected;
  };
  const Case cases[] = {
      {"a binding of another store in the file",
       [&] {
         plain(file).exec(
             "INSERT INTO terminal_bindings (establishment_id, terminal_id, name) VALUES "
             "('9b2d6a1e-5c7f-4e21-8d3a-1f0e2c4b5a60', 't', 'B')");
       },
       "Banco pertence a outro estabelecimento; nenhum dado alterado"},
      {"a schema version from the future", [&] { plain(file).set_user_version(99); }, "Query is not read-only"},
      {"an identity that is not a UUID",
       [&] { plain(file).exec("UPDATE installation_identity SET installation_id='x'"); }, "Query is not read-only"},
      {"L bound to two stores",
       [&] {
         plain(legacy).exec(
             "INSERT INTO terminal_bindings (establishment_id, terminal_id, name) VALUES "
             "('3f2504e0-4f89-41d3-9a0c-0305e82c3301', 't1', 'A'), "
             "('9b2d6a1e-5c7f-4e21-8d3a-1f0e2c4b5a60', 't2', 'B')");
       },
       "Banco legado contém múltiplos estabelecimentos; preservar e revisar migração antes de continuar"},
      {"the file replaced by a link",
       [&] {
         fs::remove(file);
         fs::create_symlink(legacy, file);
       },
       "Banco local não autorizado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    fs::remove_all(file.parent_path());
    plain(legacy).exec("DELETE FROM terminal_bindings");
    use();
    c.make();
    EXPECT_EQ(failure_text([&] { establishment_storage::open_establishment_database(legacy, store_a); }), c.expected);
    EXPECT_EQ(failure_text([&] { use(); }), c.expected);
    EXPECT_EQ(failure_text([&] { use(); }), c.expected);
  }
}

TEST_F(StoreConnectionsTest, WhatAFreshOpenWouldMakeIsMadeOnTheKeptConnection) {
  use();
  plain(file).exec("DELETE FROM installation_identity");
  auto& db = use();
  EXPECT_EQ(*sqlite::query_int64(db, "SELECT count(*) FROM installation_identity"), 1);
  EXPECT_EQ(keep.opens(), 2U);
}

TEST_F(StoreConnectionsTest, AFileReplacedByRenameIsOpenedAnewAndTheOldOneIsNeverWrittenAgain) {
  use().exec("INSERT INTO marks VALUES ('antigo')");
  const std::string old_bytes = make_the_replacement();
  const Held old_wal(wal_of(file));
  ASSERT_TRUE(old_wal.opened() && fs::file_size(wal_of(file)) > 0);
  fs::rename(copy, file);

  auto& db = use();
  EXPECT_EQ(marks(db), (std::vector<std::string>{"antigo", "novo"}));
  EXPECT_EQ(*sqlite::query_text(db, "PRAGMA integrity_check"), "ok");
  EXPECT_FALSE(old_wal.named());
  db.exec("INSERT INTO marks VALUES ('depois')");
  EXPECT_EQ(marks_in(file), (std::vector<std::string>{"antigo", "novo", "depois"}));
  EXPECT_EQ(file_bytes(old), old_bytes);
  EXPECT_EQ(keep.opens(), 3U);

  // Removed: the next use makes the file again, as a fresh open does.
  fs::remove(file);
  EXPECT_FALSE(storage_testing::has_table(use(), "marks"));
  EXPECT_EQ(file_bytes(old), old_bytes);
}

// A file put in place after the last use, before the next one or before the close at exit: the
// old file's WAL, left behind under the path's names, is never read as the new file's.
TEST_F(StoreConnectionsTest, AFileReplacedBetweenUsesGetsNothingOfTheOldWal) {
  const struct {
    const char* then;
    std::function<void()> run;
  } cases[] = {{"the next use", [&] { use(); }}, {"the close at exit", [&] { keep.close_all(); }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.then);
    use().exec("DELETE FROM marks");
    const std::string old_bytes = make_the_replacement();
    const Held old_wal(wal_of(file));
    const Held old_shm(shm_of(file));
    ASSERT_TRUE(old_wal.opened() && old_shm.opened() && fs::file_size(wal_of(file)) > 0);
    fs::rename(copy, file);

    c.run();
    EXPECT_FALSE(old_wal.named());
    EXPECT_FALSE(old_shm.named());
    EXPECT_EQ(file_bytes(old), old_bytes);
    EXPECT_EQ(marks_in(file), std::vector<std::string>{"novo"});
    auto check = plain(file);
    EXPECT_EQ(*sqlite::query_text(check, "PRAGMA integrity_check"), "ok");
  }
}

TEST_F(StoreConnectionsTest, ASchemaChangedByAnotherConnectionOpensAnewButOneChangedOnItDoesNot) {
  use().exec("CREATE TABLE ours (n INTEGER)");
  use().exec("INSERT INTO ours VALUES (1)");
  EXPECT_EQ(keep.opens(), 2U);
  plain(file).exec("CREATE TABLE theirs (n INTEGER)");
  use().exec("INSERT INTO theirs VALUES (1)");
  EXPECT_EQ(keep.opens(), 3U);
  // Rows alone written elsewhere keep the connection.
  plain(file).exec("INSERT INTO theirs VALUES (2)");
  EXPECT_EQ(*sqlite::query_int64(use(), "SELECT count(*) FROM theirs"), 2);
  EXPECT_EQ(keep.opens(), 3U);
}

// A table or index that every open makes, dropped between two uses by another program or by the
// kept connection itself, is there again at the next use, as a fresh open makes it.
TEST_F(StoreConnectionsTest, AnEveryOpenTableDroppedBetweenUsesIsMadeAgain) {
  const struct {
    const char* by;
    std::function<void(std::string_view)> drop;
  } cases[] = {
      {"another connection", [&](std::string_view sql) { plain(file).exec(sql); }},
      {"the kept connection", [&](std::string_view sql) { use().exec(sql); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.by);
    use();
    use();  // a use at an unchanged schema, after one that checked every table
    c.drop("DROP TABLE order_cash_links");
    EXPECT_TRUE(storage_testing::has_table(use(), "order_cash_links"));
    c.drop("DROP INDEX finance_entries_by_day");
    EXPECT_EQ(*sqlite::query_int64(use(), "SELECT count(*) FROM sqlite_master WHERE name='finance_entries_by_day'"), 1);
  }
}

// Where a store's file is, kept between uses, is found again whenever what it was found from
// changed: each change below, made between two uses of the same connections, is answered as a
// fresh open answers it (the same file or the same refusal), and a use with nothing changed finds
// nothing afresh.
TEST(StoreConnectionsLocation, EachChangeOfWhereTheStoreIsIsSeenAtTheNextUse) {
  const std::string bind_sql = "INSERT INTO terminal_bindings (establishment_id, terminal_id, name) VALUES ";
  // Runs `work` in a child process, as a second program on this computer would.
  const auto in_another_process = [](const std::function<void()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
      try {
        work();
        ::_exit(0);
      } catch (...) {
        ::_exit(1);
      }
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  };
  struct Case {
    const char* change;
    // (data folder, L, a's own file, the kept connections)
    std::function<void(const fs::path&, const fs::path&, const fs::path&, StoreConnections&)> make;
    const char* store;
    // "L", "a", "b" (the file used) or the refusal's text.
    std::string expected;
  };
  const Case cases[] = {
      {"the store switched", [](auto&, auto&, auto&, auto&) {}, store_b, "b"},
      {"the terminal bound in L to the store",
       [&](auto&, const fs::path& l, auto&, auto&) {
         sqlite::Connection::open(l).exec(bind_sql + "('" + store_a + "', 't', 'A')");
       },
       store_a, "L"},
      {"L bound to another store",
       [&](auto&, const fs::path& l, auto&, auto&) {
         sqlite::Connection::open(l).exec(bind_sql + "('" + store_b + "', 't', 'B')");
       },
       store_a, "a"},
      {"L bound to two stores",
       [&](auto&, const fs::path& l, auto&, auto&) {
         sqlite::Connection::open(l).exec(bind_sql + "('" + store_a + "', 't1', 'A'), ('" + store_b + "', 't2', 'B')");
       },
       store_a, "Banco legado contém múltiplos estabelecimentos; preservar e revisar migração antes de continuar"},
      {"the terminal bound in L by a second process",
       [&](auto&, const fs::path& l, auto&, auto&) {
         in_another_process([&] { sqlite::Connection::open(l).exec(bind_sql + "('" + store_a + "', 't', 'A')"); });
       },
       store_a, "L"},
      {"L removed by a second process",
       [&](auto&, const fs::path& l, auto&, auto&) { in_another_process([&] { fs::remove(l); }); }, store_a, "a"},
      {"the store's file bound to another store by a second process",
       [&](auto&, auto&, const fs::path& a, auto&) {
         in_another_process([&] { sqlite::Connection::open(a).exec(bind_sql + "('" + store_b + "', 't', 'B')"); });
       },
       store_a, "Banco pertence a outro estabelecimento; nenhum dado alterado"},
      {"the store's file bound to another store on the kept connection",
       [&](auto&, const fs::path& l, auto&, StoreConnections& keep) {
         keep.establishment(l, store_a).exec(bind_sql + "('" + store_b + "', 't', 'B')");
       },
       store_a, "Banco pertence a outro estabelecimento; nenhum dado alterado"},
      {"the store's bindings dropped and made again, bound elsewhere, on the kept connection",
       [&](auto&, const fs::path& l, auto&, StoreConnections& keep) {
         keep.establishment(l, store_a).exec("ALTER TABLE terminal_bindings RENAME TO old_bindings");
         keep.establishment(l, store_a);
         keep.establishment(l, store_a).exec("CREATE TABLE terminal_bindings AS SELECT * FROM old_bindings");
         keep.establishment(l, store_a).exec(bind_sql + "('" + store_b + "', 't', 'B')");
       },
       store_a, "Banco pertence a outro estabelecimento; nenhum dado alterado"},
      {"the data folder deleted under the program",
       [](const fs::path& data, auto&, auto&, auto&) { fs::remove_all(data); }, store_a, "a"},
      {"the store's folder deleted", [](auto&, auto&, const fs::path& a, auto&) { fs::remove_all(a.parent_path()); },
       store_a, "a"},
      {"the establishments folder replaced by a link",
       [](const fs::path& data, auto&, auto&, auto&) {
         fs::rename(data / "establishments", data / "moved");
         fs::create_directory_symlink(data / "moved", data / "establishments");
       },
       store_a, "Diretório local não autorizado"},
      {"the store's folder replaced by a link",
       [](auto&, auto&, const fs::path& a, auto&) {
         fs::rename(a.parent_path(), a.parent_path().parent_path() / "moved");
         fs::create_directory_symlink(a.parent_path().parent_path() / "moved", a.parent_path());
       },
       store_a, "Diretório local não autorizado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    testing::TempDir dir;
    const fs::path data = dir / "br.com.vexul.desktop";
    const fs::path legacy = data / "vexul.sqlite3";
    const fs::path a = data / "establishments" / store_a / "vexul.sqlite3";
    fs::create_directory(data);
    local_store::open_local_store(legacy);
    StoreConnections keep;
    const auto outcome = [&](const std::function<sqlite::Connection&()>& use) -> std::string {
      try {
        sqlite::Connection& db = use();
        const fs::path used = sqlite3_db_filename(db.handle(), "main");
        if (used == legacy) return "L";
        if (used.parent_path().filename() == store_a) return "a";
        if (used.parent_path().filename() == store_b) return "b";
        return used.string();
      } catch (const Failure& failure) {
        return failure.what();
      }
    };
    EXPECT_EQ(outcome([&]() -> sqlite::Connection& { return keep.establishment(legacy, store_a); }), "a");
    const auto located = keep.locates();
    EXPECT_EQ(outcome([&]() -> sqlite::Connection& { return keep.establishment(legacy, store_a); }), "a");
    EXPECT_EQ(keep.locates(), located);  // nothing changed: nothing found afresh
    c.make(data, legacy, a, keep);
    EXPECT_EQ(outcome([&]() -> sqlite::Connection& { return keep.establishment(legacy, c.store); }), c.expected);
    std::optional<sqlite::Connection> fresh;
    EXPECT_EQ(outcome([&]() -> sqlite::Connection& {
                fresh.emplace(establishment_storage::open_establishment_database(legacy, c.store));
                return *fresh;
              }),
              c.expected);
    // Seen again at the use after, kept or found afresh as the change asks.
    EXPECT_EQ(outcome([&]() -> sqlite::Connection& { return keep.establishment(legacy, c.store); }), c.expected);
  }
}

TEST_F(StoreConnectionsTest, AConnectionLeftInATransactionIsNotUsedAgain) {
  use().exec("BEGIN; INSERT INTO marks VALUES ('pendente')");
  auto& db = use();
  EXPECT_FALSE(db.in_transaction());
  EXPECT_TRUE(marks(db).empty());
}

TEST_F(StoreConnectionsTest, EachStoreHasItsOwnConnection) {
  sqlite::Connection* a = &use();
  sqlite::Connection* b = &keep.establishment(legacy, store_b);
  EXPECT_NE(a, b);
  EXPECT_EQ(&use(), a);
  EXPECT_EQ(keep.kept(), 3U);
  keep.drop_on_poison();
  EXPECT_EQ(keep.kept(), 0U);
}

}  // namespace
}  // namespace vexul::store_connections
