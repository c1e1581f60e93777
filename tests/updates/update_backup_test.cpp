// The copy of every database made before an update is installed.
#include "updates/update_backup.h"

#include "common/temp_dir.h"
#include "storage/local_store.h"
#include "support/sqlite.h"
#include "support/uuid.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace vexul {
namespace update_backup_test {
namespace {

namespace fs = std::filesystem;

const std::string store_a = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string store_b = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
const std::string store_c = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";

// backup_before_update receives only the legacy database's path. The establishments folder it
// reads and the update-backups folder it writes are both found beside that file, so a test chooses
// the data folder by choosing `legacy`.
class UpdateBackup : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Declaration order matters: `data` is built from `dir`, and `legacy` from `data`. Neither is
  // const, because the UTF-8 test points both at another folder.
  fs::path data = dir.path() / "br.com.vexul.desktop";
  fs::path legacy = data / "vexul.sqlite3";

  void SetUp() override { fs::create_directories(data); }

  fs::path store_file(const std::string& store) { return data / "establishments" / store / "vexul.sqlite3"; }
  // The parent folders are made first because SQLite creates a missing file but not a missing
  // folder. The mark tells afterwards which database a copy came from.
  void make_database(const fs::path& file, const std::string& mark) {
    fs::create_directories(file.parent_path());
    auto db = sqlite::Connection::open(file);
    db.exec("CREATE TABLE marks(text TEXT NOT NULL)");
    db.prepare("INSERT INTO marks(text) VALUES(?1)").bind(1, mark).run();
  }
  std::string mark_of(const fs::path& file) {
    // Read-only, so a missing copy is an error here instead of a new empty database.
    auto db = sqlite::Connection::open(file, SQLITE_OPEN_READONLY);
    auto statement = db.prepare("SELECT text FROM marks");
    EXPECT_TRUE(statement.step());
    return statement.column_text(0);
  }
  // No update-backups folder means no backups, not an error. The list comes in the file system's
  // order, so callers look at its size or at a lone entry.
  std::vector<fs::path> backups() {
    std::vector<fs::path> out;
    if (!fs::exists(data / "update-backups")) return out;
    for (const auto& entry : fs::directory_iterator(data / "update-backups")) out.push_back(entry.path());
    return out;
  }
  // Sorted relative paths, so results compare equal whatever order the disk lists them in. Empty
  // folders do not appear, but a stray journal or WAL file would.
  std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) out.push_back(entry.path().lexically_relative(folder).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The message of the refused backup, or "" if it went through.
  std::string failure() {
    try {
      update_backup::backup_before_update(legacy);
    } catch (const Failure& f) {
      return f.what();
    }
    return "";
  }
  // The mask drops the file type bits and keeps the permissions. `info` starts zeroed, so a path
  // that cannot be read gives 0, which matches no expected mode.
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
  }
};

TEST_F(UpdateBackup, EveryDatabaseIsCopiedAtItsRelativePath) {
  make_database(legacy, "legado");
  make_database(store_file(store_a), "loja a");
  make_database(store_file(store_b), "loja b");
  update_backup::backup_before_update(legacy);
  const auto made = backups();
  ASSERT_EQ(made.size(), 1u);
  // The folder is named by a UUID, which lets later attempts stand beside it without a clash.
  EXPECT_TRUE(uuid::parse(made[0].filename().string()));
  EXPECT_EQ(files_in(made[0]),
            (std::vector<std::string>{"establishments/" + store_a + "/vexul.sqlite3",
                                      "establishments/" + store_b + "/vexul.sqlite3", "vexul.sqlite3"}));
  EXPECT_EQ(mark_of(made[0] / "vexul.sqlite3"), "legado");
  EXPECT_EQ(mark_of(made[0] / "establishments" / store_b / "vexul.sqlite3"), "loja b");
  // The copies hold the same data as the databases, so only the owner may enter the folders or
  // read the files, the nested ones included.
  EXPECT_EQ(mode_of(made[0]), 0700u);
  EXPECT_EQ(mode_of(made[0] / "establishments" / store_a), 0700u);
  EXPECT_EQ(mode_of(made[0] / "vexul.sqlite3"), 0600u);
  EXPECT_EQ(mark_of(legacy), "legado") << "the source is left as it was";

  // A second attempt makes its own folder.
  update_backup::backup_before_update(legacy);
  const auto twice = backups();
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_NE(twice[0].filename(), twice[1].filename());
}

// The data folder is wiped between the stages, backups included, so at(0) is the backup just made.
// It throws if there is none, instead of reading past the end.
TEST_F(UpdateBackup, EdgesOfTheDataFolder) {
  // Only the legacy database.
  make_database(legacy, "legado");
  update_backup::backup_before_update(legacy);
  EXPECT_EQ(files_in(backups().at(0)), std::vector<std::string>{"vexul.sqlite3"});

  // Establishments without a legacy database: nothing at the top level.
  fs::remove_all(data);
  fs::create_directories(data);
  make_database(store_file(store_a), "a");
  make_database(store_file(store_b), "b");
  update_backup::backup_before_update(legacy);
  const auto folder = backups().at(0);
  EXPECT_EQ(files_in(folder).size(), 2u);
  EXPECT_FALSE(fs::exists(folder / "vexul.sqlite3"));

  // An empty data folder gives an empty backup folder.
  fs::remove_all(data);
  fs::create_directories(data);
  update_backup::backup_before_update(legacy);
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_TRUE(fs::is_empty(backups()[0]));

  EXPECT_EQ(
      [&] {
        try {
          // A bare file name has an empty parent path, so there is no data folder to put the
          // backup in.
          update_backup::backup_before_update("vexul.sqlite3");
        } catch (const Failure& f) {
          return std::string(f.what());
        }
        return std::string();
      }(),
      "Diretório de dados indisponível.");
}

// While the program keeps a store open under WAL, its last commits are only in the WAL, not yet in
// the store file: the copy holds them all the same, and nothing of the WAL beside it.
TEST_F(UpdateBackup, TheCopyHoldsWhatIsStillOnlyInTheWal) {
  fs::create_directories(store_file(store_a).parent_path());
  // This connection must stay open to the end of the test: closing the last one would move the WAL
  // into the store file and remove the very state being tested.
  auto db = local_store::open_local_store(store_file(store_a), false, {}, local_store::Journal::wal);
  db.exec("CREATE TABLE marks(text TEXT NOT NULL)");
  db.exec("INSERT INTO marks(text) VALUES('só no log')");
  const fs::path alone = dir.path() / "sem-o-log.sqlite3";
  // Copied without its WAL, because opening the original would read the WAL as well and show the
  // table.
  fs::copy_file(store_file(store_a), alone);
  {
    auto read = sqlite::Connection::open(alone, SQLITE_OPEN_READONLY);
    // Guards the test itself: if the table were already in the store file, a plain file copy would
    // pass too.
    ASSERT_EQ(*sqlite::query_int64(read, "SELECT count(*) FROM sqlite_master WHERE name='marks'"), 0)
        << "the store file alone already holds the mark";
  }

  update_backup::backup_before_update(legacy);
  const auto folder = backups().at(0);
  EXPECT_EQ(files_in(folder), std::vector<std::string>{"establishments/" + store_a + "/vexul.sqlite3"});
  EXPECT_EQ(mark_of(folder / "establishments" / store_a / "vexul.sqlite3"), "só no log");
}

TEST_F(UpdateBackup, AFailedCopyStopsThereAndKeepsTheCopiesBeforeIt) {
  // Listed in the file system's order: find which of the three comes second and spoil it.
  for (const auto& store : {store_a, store_b, store_c}) make_database(store_file(store), store);
  // Spoiling the second leaves one store before it and one after, so a single copied file shows
  // both that the first is kept and that the third is never reached.
  std::vector<fs::path> order;
  for (const auto& entry : fs::directory_iterator(data / "establishments")) order.push_back(entry.path());
  ASSERT_EQ(order.size(), 3u);
  // 4096 bytes without SQLite's header: the file has a plausible size, and the error comes from
  // SQLite when it reads it.
  std::ofstream(order[1] / "vexul.sqlite3", std::ios::trunc) << std::string(4096, 'x');
  const std::string message = failure();
  EXPECT_TRUE(message.starts_with("O backup pré-atualização falhou: ")) << message;
  EXPECT_NE(message.find("not a database"), std::string::npos) << message;
  const auto folder = backups().at(0);
  EXPECT_EQ(files_in(folder), std::vector<std::string>{(order[0].lexically_relative(data) / "vexul.sqlite3").string()});
}

TEST_F(UpdateBackup, APathThatIsNotUtf8IsRefusedNotRewritten) {
  // The good path has characters of two, three and four bytes. The bad ones cover a lead byte
  // without its continuation, sequences cut short, an overlong form, a surrogate, a value past
  // U+10FFFF and a byte UTF-8 never uses.
  EXPECT_TRUE(update_backup::is_utf8("pasta ção/€/😀"));
  for (const char* bad :
       {"\xC3\x28", "\xE2\x82", "\xF0\x9F\x98", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
    EXPECT_FALSE(update_backup::is_utf8(bad)) << bad;
  }
  // Where a rewritten "dados\xFF" would point (replacement character, "?", the byte dropped, read
  // as Latin-1): each holds a database, so a backup made through a rewritten path would succeed
  // there and leave its folder.
  const std::string twins[] = {"dados\xEF\xBF\xBD", "dados?", "dados", "dados\xC3\xBF"};
  for (const auto& twin : twins) make_database(dir.path() / twin / "vexul.sqlite3", "outra pasta");
  // Points the fixture at the odd folder, so failure() and backups() work on it. SetUp made only
  // the first data folder, so this one is created here.
  data = dir.path() / "dados\xFF";
  legacy = data / "vexul.sqlite3";
  fs::create_directories(data);
  make_database(legacy, "legado");
  EXPECT_EQ(failure(), "O backup pré-atualização falhou: caminho do banco não é UTF-8.");
  // Holds whether or not the refusal left a backup folder behind; what matters is that no file is
  // in it.
  for (const auto& folder : backups()) EXPECT_TRUE(files_in(folder).empty()) << "nothing copied";
  for (const auto& twin : twins) {
    // Still just its own database: a backup through a rewritten path would have added files under
    // update-backups here.
    EXPECT_EQ(files_in(dir.path() / twin), std::vector<std::string>{"vexul.sqlite3"}) << twin;
    EXPECT_EQ(mark_of(dir.path() / twin / "vexul.sqlite3"), "outra pasta") << twin;
  }
}

}  // namespace
}  // namespace update_backup_test
}  // namespace vexul
