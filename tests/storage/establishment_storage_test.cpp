// The folder rules of establishment files, on a temporary data folder.

#include "storage/establishment_storage.h"

#include "common/temp_dir.h"
#include "storage/local_store.h"
#include "storage/store_id.h"
#include "storage_fixture.h"
#include "support/failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace vexul::establishment_storage {
namespace {

namespace fs = std::filesystem;
using storage_testing::file_bytes;
using storage_testing::mode_of;

// Lower case with hyphens is the form store_id::parse returns and the folders are named by, so
// paths built from these constants can be compared directly.
constexpr const char* store_a = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr const char* store_b = "9b2d6a1e-5c7f-4e21-8d3a-1f0e2c4b5a60";

// Turns the outcome of a call into a text that can be compared. Only Failure is caught: any other
// exception passes through and fails the test, and a call that succeeds gives the marker text at
// the end.
std::string failure_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "(no failure)";
}

// Binds a file to stores; `ready` ones also get a completed catalog pull.
void bind(const fs::path& file, const std::vector<std::tuple<std::string, std::string, bool>>& bindings) {
  // Opening through local_store creates and migrates the file, so the tables are there for the
  // inserts. The containing folder has to exist already, and an empty list still leaves a migrated
  // file without bindings.
  auto db = local_store::open_local_store(file);
  int n = 0;
  for (const auto& [id, name, ready] : bindings) {
    db.prepare("INSERT INTO terminal_bindings (establishment_id, terminal_id, name) VALUES (?1, ?2, ?3)")
        .bind_all(id, "terminal-" + std::to_string(n++), name)
        .run();
    // A store that is not ready still gets its state row, with a NULL completion time, so the
    // tests cover "never completed" and not "row missing".
    db.prepare("INSERT INTO catalog_state (establishment_id, last_completed_at) VALUES (?1, ?2)")
        .bind_all(id, ready ? std::optional<std::string>("2024-01-01T00:00:00.000Z") : std::nullopt)
        .run();
  }
}

class EstablishmentStorageTest : public ::testing::Test {
 protected:
  // The order of these members matters: each path is built from the one above it, and members are
  // initialised in the order of declaration.
  testing::TempDir dir;
  fs::path data = dir / "br.com.vexul.desktop";
  fs::path legacy = data / "vexul.sqlite3";
  fs::path establishments = data / "establishments";

  void SetUp() override { fs::create_directory(data); }
  // The id goes into the path as given, so it must already have the spelling expected of the
  // folder.
  fs::path store_file(const std::string& id) { return establishments / id / "vexul.sqlite3"; }
};

TEST_F(EstablishmentStorageTest, StoreIdsAreParsedInEveryUsualFormAndUsedLowerCase) {
  const char* forms[] = {
      "3f2504e0-4f89-41d3-9a0c-0305e82c3301",   "3F2504E0-4F89-41D3-9A0C-0305E82C3301",
      "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}", "urn:uuid:3f2504e0-4f89-41d3-9a0c-0305e82c3301",
      "3F2504E04F8941D39A0C0305E82C3301",
  };
  for (const char* form : forms) {
    EXPECT_EQ(store_id::parse(form), store_a) << form;
    // All five spellings must lead to one folder; otherwise the same store could end up with two
    // databases.
    EXPECT_EQ(resolve_establishment_database(legacy, form), store_file(store_a)) << form;
  }
  // Among these are an opening brace without its closing one and a valid id followed by a path
  // part. Each must be refused as an id, before it can become part of a path.
  const char* invalid[] = {"",
                           "3f2504e0",
                           "../etc",
                           "3f2504e0-4f89-41d3-9a0c-0305e82c3301/..",
                           "{3f2504e0-4f89-41d3-9a0c-0305e82c3301",
                           "g f2504e0-4f89-41d3-9a0c-0305e82c330"};
  for (const char* text : invalid) {
    EXPECT_EQ(failure_text([&] { resolve_establishment_database(legacy, text); }), "Estabelecimento inválido") << text;
  }
  EXPECT_FALSE(fs::exists(data / "..etc"));
}

TEST_F(EstablishmentStorageTest, EmptyDataFolderCreatesThePrivateStoreFolderOnly) {
  // Removing the folder that SetUp made shows that listing takes a missing folder as empty, and
  // that resolving creates all three levels itself.
  fs::remove(data);
  EXPECT_TRUE(stores(legacy).empty());
  EXPECT_TRUE(list_establishment_databases(legacy).empty());
  auto path = resolve_establishment_database(legacy, store_a);
  EXPECT_EQ(path, store_file(store_a));
  // Resolving prepares the folders only; the database file appears when the store is opened.
  EXPECT_FALSE(fs::exists(path));
  for (const auto& folder : {data, establishments, establishments / store_a}) {
    EXPECT_EQ(mode_of(folder), fs::perms::owner_all) << folder;
  }
}

TEST_F(EstablishmentStorageTest, CallsCreatingOneStoreFolderTogetherAllSucceed) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and the vector does not
  // move; no lock is needed.
  std::vector<std::string> answers(6);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] { answers[i] = failure_text([&] { open_establishment_database(legacy, store_a); }); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& answer : answers) EXPECT_EQ(answer, "(no failure)");
  EXPECT_EQ(mode_of(establishments / store_a), fs::perms::owner_all);
}

TEST_F(EstablishmentStorageTest, LegacyFileServesOnlyTheOneStoreItIsBoundTo) {
  bind(legacy, {{store_a, "Loja A", true}});
  // The store's own folder exists as well, yet the binding in the legacy file decides, so the
  // answer is still the legacy path.
  fs::create_directories(establishments / store_a);
  EXPECT_EQ(resolve_establishment_database(legacy, store_a), legacy);
  EXPECT_EQ(resolve_establishment_database(legacy, std::string("{") + store_a + "}"), legacy);
  EXPECT_EQ(resolve_establishment_database(legacy, store_b), store_file(store_b));
}

TEST_F(EstablishmentStorageTest, LegacyBindingInAnotherSpellingDoesNotMatch) {
  // The requested id is brought to lower case, but the stored binding is compared as it stands. An
  // upper-case binding therefore counts as some other store's, and the request gets its own
  // folder.
  std::string upper = store_a;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  bind(legacy, {{upper, "Loja A", true}});
  EXPECT_EQ(resolve_establishment_database(legacy, store_a), store_file(store_a));
}

TEST_F(EstablishmentStorageTest, LegacyFileWithoutBindingsTableCountsAsUnbound) {
  {
    // A raw connection skips the migration, which is the only way here to get a file that lacks
    // the bindings table.
    auto raw = sqlite::Connection::open(legacy);
    raw.exec("CREATE TABLE other (v)");
  }
  EXPECT_EQ(resolve_establishment_database(legacy, store_a), store_file(store_a));
}

TEST_F(EstablishmentStorageTest, LegacyFileWithSeveralBindingsRefusesEveryStore) {
  bind(legacy, {{store_a, "A", true}, {store_b, "B", true}});
  auto before = file_bytes(legacy);
  // The third id is not bound in the file at all and is refused too: with two bindings the answer
  // no longer depends on which store asks.
  for (const char* store : {store_a, store_b, "00000000-0000-4000-8000-000000000000"}) {
    EXPECT_EQ(failure_text([&] { resolve_establishment_database(legacy, store); }),
              "Banco legado contém múltiplos estabelecimentos; preservar e revisar migração antes de continuar");
  }
  // The refusal has to come before any folder is created, so even the parent folder is absent.
  EXPECT_FALSE(fs::exists(establishments));
  EXPECT_EQ(file_bytes(legacy), before);
}

TEST_F(EstablishmentStorageTest, LinksAreRefusedBeforeAnythingIsCreated) {
  testing::TempDir elsewhere;
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* expected;
  };
  const Case cases[] = {
      {"establishments is a link", [&] { fs::create_directory_symlink(elsewhere.path(), establishments); },
       "Diretório local não autorizado"},
      {"store folder is a link",
       [&] {
         fs::create_directory(establishments);
         fs::create_directory_symlink(elsewhere.path(), establishments / store_a);
       },
       "Diretório local não autorizado"},
      {"store file is a link",
       [&] {
         fs::create_directories(establishments / store_a);
         // The target does not exist, so a check that follows the link would see no file, and
         // opening would then create one in the other folder.
         fs::create_symlink(elsewhere / "target.sqlite3", store_file(store_a));
       },
       "Banco local não autorizado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the layout of the previous case. Where that was a link, remove_all deletes the link
    // itself and leaves its target alone.
    fs::remove_all(establishments);
    c.plant();
    EXPECT_EQ(failure_text([&] { resolve_establishment_database(legacy, store_a); }), c.expected);
    // Both calls run on the same planted layout, so opening must give the same refusal as
    // resolving.
    EXPECT_EQ(failure_text([&] { open_establishment_database(legacy, store_a); }), c.expected);
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "nothing was created through the link";
  }
}

TEST_F(EstablishmentStorageTest, StoreFileBoundToAnotherStoreIsRefusedAndUntouched) {
  // The folder says store_a while the binding inside says store_b; the binding decides who owns
  // the file.
  fs::create_directories(establishments / store_a);
  bind(store_file(store_a), {{store_b, "B", true}});
  auto before = file_bytes(store_file(store_a));
  EXPECT_EQ(failure_text([&] { open_establishment_database(legacy, store_a); }),
            "Banco pertence a outro estabelecimento; nenhum dado alterado");
  EXPECT_EQ(file_bytes(store_file(store_a)), before);

  // The counterpart: when folder and binding agree, the same call goes through.
  fs::create_directories(establishments / store_b);
  bind(store_file(store_b), {{store_b, "B", true}});
  EXPECT_NO_THROW(open_establishment_database(legacy, store_b));
}

TEST_F(EstablishmentStorageTest, FolderThatCannotBeCreatedGivesTheSystemsText) {
  { std::ofstream(establishments) << "a file where the folder should be"; }
  // Unlike the other refusals, this text comes from the operating system, for a path that runs
  // through a regular file.
  EXPECT_EQ(failure_text([&] { resolve_establishment_database(legacy, store_a); }), "Not a directory");
}

TEST_F(EstablishmentStorageTest, LegacyWithoutContainingFolderIsRefused) {
  // An empty path has no parent folder to work in. The two calls word this differently, so the
  // texts are checked separately.
  EXPECT_EQ(failure_text([&] { resolve_establishment_database(fs::path(), store_a); }), "Diretório local indisponível");
  EXPECT_EQ(failure_text([&] { list_establishment_databases(fs::path()); }), "Diretório indisponível");
}

TEST_F(EstablishmentStorageTest, NewStoreFileIsMigratedPrivateAndHasItsOwnIdentity) {
  // The legacy file exists but is bound to no store, so store_a still gets a file of its own, with
  // an id that differs from the legacy one.
  auto legacy_db = local_store::open_local_store(legacy);
  auto store_db = open_establishment_database(legacy, store_a);
  // Written as a number, so a new schema step means changing it here, together with the 35 that
  // stands for a future version below.
  EXPECT_EQ(store_db.user_version(), 34);
  EXPECT_EQ(mode_of(store_file(store_a)), fs::perms::owner_read | fs::perms::owner_write);
  auto identity = [](sqlite::Connection& db) {
    return sqlite::query_text(db, "SELECT installation_id FROM installation_identity");
  };
  EXPECT_NE(identity(store_db), identity(legacy_db));
}

TEST_F(EstablishmentStorageTest, FutureVersionFileAnswersTheDatabaseText) {
  fs::create_directories(establishments / store_a);
  {
    auto raw = sqlite::Connection::open(store_file(store_a));
    raw.set_user_version(35);
  }
  EXPECT_EQ(failure_text([&] { open_establishment_database(legacy, store_a); }), "Query is not read-only");
}

TEST_F(EstablishmentStorageTest, FileListKeepsOnlyRealStoreFoldersWithARegularFile) {
  testing::TempDir elsewhere;
  // Files are listed because they exist, not for what they hold, so empty bindings are enough in
  // this test.
  bind(legacy, {});
  fs::create_directories(establishments);
  const std::string good_upper = "9B2D6A1E-5C7F-4E21-8D3A-1F0E2C4B5A60";
  fs::create_directories(establishments / good_upper);
  bind(establishments / good_upper / "vexul.sqlite3", {});
  fs::create_directories(establishments / "not-a-uuid");
  bind(establishments / "not-a-uuid" / "vexul.sqlite3", {});
  fs::create_directories(elsewhere / "x");
  bind(elsewhere / "x" / "vexul.sqlite3", {});
  // The name is a valid id and a real database lies behind it; being a link is the only reason to
  // leave it out.
  fs::create_directory_symlink(elsewhere / "x", establishments / "11111111-1111-4111-8111-111111111111");
  fs::create_directories(establishments / "22222222-2222-4222-8222-222222222222");                    // no file
  fs::create_directories(establishments / "33333333-3333-4333-8333-333333333333" / "vexul.sqlite3");  // a folder
  fs::create_directories(establishments / "44444444-4444-4444-8444-444444444444");
  fs::create_symlink(elsewhere / "x" / "vexul.sqlite3",
                     establishments / "44444444-4444-4444-8444-444444444444" / "vexul.sqlite3");
  { std::ofstream(establishments / "55555555-5555-4555-8555-555555555555") << "a file"; }

  auto files = list_establishment_databases(legacy);
  // Stops the test here on a wrong count, since the next lines index into the list.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], legacy);
  EXPECT_EQ(files[1], establishments / good_upper / "vexul.sqlite3") << "the folder's spelling is kept";

  // The legacy path is listed only while its file exists; after its removal the store file stands
  // alone.
  fs::remove(legacy);
  EXPECT_EQ(list_establishment_databases(legacy), std::vector<fs::path>{establishments / good_upper / "vexul.sqlite3"});
}

TEST_F(EstablishmentStorageTest, StoresListsReadyBindingsByNameAndRefusesAStoreInTwoFiles) {
  const std::string store_c = "c0ffee00-0000-4000-8000-000000000001";
  const std::string revoked = "c0ffee00-0000-4000-8000-000000000002";
  // Of these four, only Zeta and Alfa may be listed from this file: Meio has no completed pull,
  // and Beta is revoked just below.
  bind(legacy, {{store_b, "Zeta", true}, {store_a, "Alfa", true}, {store_c, "Meio", false}, {revoked, "Beta", true}});
  {
    auto db = sqlite::Connection::open(legacy);
    db.prepare("UPDATE terminal_bindings SET revoked_at = 'x' WHERE establishment_id = ?1").bind(1, revoked).run();
  }
  fs::create_directories(establishments / store_c);
  // The same store is now in two files, but only this binding is ready, so it is listed once and
  // does not count as a duplicate.
  bind(store_file(store_c), {{store_c, "Meio", true}});

  auto listed = stores(legacy);
  // Names are in order within a file, and the legacy file comes first. Meio is last because it
  // comes from the second file, although it would sort between Alfa and Zeta.
  std::vector<Binding> expected = {{store_a, "Alfa"}, {store_b, "Zeta"}, {store_c, "Meio"}};
  EXPECT_EQ(listed, expected);

  const std::string store_d = "c0ffee00-0000-4000-8000-000000000003";
  fs::create_directories(establishments / store_d);
  // The clash is found by store id: neither the different name nor the folder of store_d hides
  // that store_a is already ready in the legacy file.
  bind(store_file(store_d), {{store_a, "Alfa de novo", true}});
  EXPECT_EQ(failure_text([&] { stores(legacy); }), "Dois bancos para o mesmo estabelecimento; revisão necessária");
}

TEST_F(EstablishmentStorageTest, StoresAnswersTheErrorOfAFileWithoutItsTables) {
  {
    auto raw = sqlite::Connection::open(legacy);
    raw.exec("CREATE TABLE other (v)");
  }
  // Resolving takes a file without this table as unbound, whereas listing the stores passes on the
  // database's error.
  EXPECT_EQ(failure_text([&] { stores(legacy); }), "no such table: terminal_bindings");
}

TEST_F(EstablishmentStorageTest, ReadOnlyOpenChangesNothing) {
  bind(legacy, {{store_a, "A", true}});
  auto before = file_bytes(legacy);
  {
    auto db = open_database_read_only(legacy);
    EXPECT_THROW(db.exec("CREATE TABLE x (v)"), sqlite::Error);
    EXPECT_EQ(list_database_bindings(legacy), (std::vector<Binding>{{store_a, "A"}}));
  }
  // Compared after the block has closed the connection, so a write made on closing would show as
  // well.
  EXPECT_EQ(file_bytes(legacy), before);
  // A read-only open does not create a file that is missing; it fails with SQLite's own text.
  EXPECT_EQ(failure_text([&] { open_database_read_only(dir / "missing.sqlite3"); }), "unable to open database file");
}

}  // namespace
}  // namespace vexul::establishment_storage
