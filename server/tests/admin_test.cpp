// The administration commands, the migrations' bookkeeping and the first start's files.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "server_fixture.h"
#include "vexul_cloud/admin.h"
#include "vexul_cloud/crypto.h"
#include "vexul_cloud/migrate.h"
#include "vexul_cloud/provision.h"

namespace vexul::cloud_server::testing {
namespace {

namespace fs = std::filesystem;

// The steps build on one another: the ids returned by create_store serve every later call, and the
// list of exactly two stores holds only if the refused creation in between leaves no store behind.
TEST(AdminTest, AStoreIsCreatedWithItsAdministratorAndItsTerminalsAreListedAndRevoked) {
  Front front;
  // With no password given, one is generated and handed back in the result. A given password is
  // not echoed, so a caller that prints generated_password must expect it to be empty.
  const auto made = create_store(front.db(), "Loja de demonstração", "admin@loja.test", std::nullopt, 64, 1);
  ASSERT_TRUE(made.generated_password.has_value());
  EXPECT_EQ(made.generated_password->size(), 16u);
  const json session = front.sign_in("admin@loja.test", *made.generated_password);
  const std::string token = session["access_token"];
  auto roles = front.call("GET", "/rest/v1/user_roles?select=establishment_id,role", token);
  EXPECT_EQ(roles.json_body(), json::array({{{"establishment_id", made.store_id}, {"role", "admin"}}}));
  // The address differs from the first administrator's only in case, so the throw shows that
  // accounts are matched without regard to case.
  EXPECT_THROW(create_store(front.db(), "Outra", "ADMIN@loja.test", std::string("senha-boa-1"), 64, 1),
               std::runtime_error);
  const auto given = create_store(front.db(), "Segunda", "dois@loja.test", std::string("senha-boa-1"), 64, 1);
  EXPECT_FALSE(given.generated_password.has_value());
  EXPECT_EQ(front.sign_in("dois@loja.test", "senha-boa-1")["user"]["id"], given.user_id);

  const auto stores = list_stores(front.db());
  ASSERT_EQ(stores.rows.size(), 2u);
  EXPECT_EQ(stores.rows[0][1], "Loja de demonstração");
  EXPECT_EQ(stores.rows[0][2], "admin@loja.test");

  const std::string terminal = random_uuid();
  // The terminal is inserted straight into the table, with the administrator as its first user, so
  // the listing and the revocation have a row to work on.
  front.db().exec(
      "insert into public.terminals (establishment_id, id, first_user_id) values ($1::uuid, $2::uuid, $3::uuid)",
      {made.store_id, terminal, made.user_id});
  auto terminals = list_terminals(front.db(), made.store_id);
  ASSERT_EQ(terminals.rows.size(), 1u);
  EXPECT_EQ(terminals.rows[0][0], terminal);
  // Column 4 is blank while the terminal stands and filled once it is revoked, so a reader of the
  // listing can tell the two apart by emptiness alone.
  EXPECT_EQ(terminals.rows[0][4], "");
  // A terminal is revoked only together with its own store's id. A valid id of another store
  // answers false and does not throw, unlike the malformed id further down.
  EXPECT_FALSE(revoke_terminal(front.db(), given.store_id, terminal));
  EXPECT_TRUE(revoke_terminal(front.db(), made.store_id, terminal));
  EXPECT_NE(list_terminals(front.db(), made.store_id).rows[0][4], "");
  // The database is asked directly, with the administrator's claims set as a signed-in request
  // would carry them. The false passed to set_config keeps them for the session instead of the
  // transaction. The verdict is the second column, where PostgreSQL writes a boolean false as "f".
  auto stands = front.db().exec(
      "select set_config('request.jwt.claims', $1, false), vexul_private.terminal_stands($2::uuid, $3::uuid)",
      {json{{"sub", made.user_id}, {"role", "authenticated"}}.dump(), made.store_id, terminal});
  EXPECT_EQ(stands.text(0, 1), "f");
  // Text that is no uuid throws, and so does a well-formed id that belongs to no store: an unknown
  // store is an error, not an empty list.
  EXPECT_THROW(list_terminals(front.db(), "x'; drop table public.terminals; --"), std::runtime_error);
  EXPECT_THROW(list_terminals(front.db(), random_uuid()), std::runtime_error);
}

// The stages share one database, and each relies on the bookkeeping the stage before it left:
// nothing new, one file added, that file edited, then a file that fails.
TEST(AdminTest, MigrationsApplyOnceAndAChangedAppliedFileIsRefused) {
  auto& cluster = Cluster::get();
  Connection db(cluster.conninfo(cluster.new_database()));
  // The template is migrated: nothing is applied twice.
  const auto again = migrate(db, VEXUL_CLOUD_SOURCE_SQL);
  EXPECT_TRUE(again.applied.empty());
  // A lower bound, so that adding a migration to the source folder does not break the test.
  EXPECT_GE(again.already, 3u);
  const fs::path copy = temporary_folder("vexul-sql");
  // The test edits a copy and leaves the source tree alone. Since only the new file is applied
  // afterwards, applied files are recognised by their path relative to the root, wherever the root
  // lies.
  fs::copy(VEXUL_CLOUD_SOURCE_SQL, copy, fs::copy_options::recursive);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before migrate reads it.
  std::ofstream(copy / "migrations/900_new.sql") << "create table public.t_new (id integer);";
  const auto added = migrate(db, copy);
  EXPECT_EQ(added.applied, std::vector<std::string>{"migrations/900_new.sql"});
  // An appended SQL comment changes nothing in the schema, yet the file is refused: what counts is
  // its content, not its effect.
  std::ofstream(copy / "migrations/900_new.sql", std::ios::app) << "\n-- edited";
  EXPECT_THROW(migrate(db, copy), std::runtime_error);
  // A failing file leaves nothing of itself behind and is not recorded.
  fs::remove(copy / "migrations/900_new.sql");
  // The record goes along with the file, so the next throw can be put down to the failing file
  // alone. The table t_new itself stays in the database.
  db.exec("delete from vexul_meta.applied_migrations where name = 'migrations/900_new.sql'");
  // The first statement succeeds and the second divides by zero, so t_half is gone afterwards only
  // if the whole file is rolled back. to_regclass answers null for a missing table where a cast
  // would raise an error.
  std::ofstream(copy / "migrations/901_bad.sql") << "create table public.t_half (id integer); select 1/0;";
  EXPECT_THROW(migrate(db, copy), std::runtime_error);
  EXPECT_EQ(db.exec("select to_regclass('public.t_half') is null").text(0, 0), "t");
  EXPECT_EQ(db.exec("select count(*) from vexul_meta.applied_migrations where name like '%901%'").text(0, 0), "0");
  fs::remove_all(copy);
}

TEST(AdminTest, InitMakesPrivateFilesOnceAndNamesNoSecret) {
  start_crypto();
  const fs::path dir = temporary_folder("vexul-init");
  const fs::path file = dir / "cloud" / "cloud.json";
  // Options without a database are refused before anything is written. A file left behind here
  // would make the next call skip its own, and the port check below would fail.
  EXPECT_THROW(write_settings_file_if_missing(file, {}), std::runtime_error);
  // The "cloud" folder does not exist yet, so the call has to create it as well.
  write_settings_file_if_missing(file, {"host=/nowhere dbname=vexul", 54400, {"caixa.local", "192.168.0.10"}});
  const Settings s = load_settings(file);
  EXPECT_EQ(s.port, 54400);
  // The first of the given names becomes the host of the public address, followed by the port.
  EXPECT_EQ(s.public_url, "https://caixa.local:54400");
  const auto lines = provision(s);
  const std::string secret = read_secret_file(s.jwt_secret_file);
  EXPECT_GE(secret.size(), 32u);
  for (const auto& line : lines) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  EXPECT_TRUE(is_publishable_key(read_secret_file(s.publishable_key_file)));
  const auto private_file = fs::perms::owner_read | fs::perms::owner_write;
  for (const auto& path : {file, s.jwt_secret_file, s.tls_key, s.ca_key, s.publishable_key_file}) {
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, private_file) << path;
  }
  for (const auto& path : {s.jwt_secret_file.parent_path(), s.tls_key.parent_path(), s.mail_folder}) {
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all) << path;
  }
  // A second start keeps what is there.
  provision(s);
  EXPECT_EQ(read_secret_file(s.jwt_secret_file), secret);
  // An existing key file of the wrong kind stops the start. It is neither accepted nor quietly
  // replaced.
  std::ofstream(s.publishable_key_file) << "sb_secret_not_a_publishable_key";
  EXPECT_THROW(provision(s), std::runtime_error);
  fs::remove_all(dir);
}

TEST(AdminTest, TheCommandsHoldPasswordsToTheSettingAndForgetAPinnedClosingKey) {
  Front front;
  // The setting sign-ups are held to holds for the command's given password too.
  EXPECT_THROW(create_store(front.db(), "Curta", "curta@loja.test", std::string("senha-de-11"), 64, 1, 12),
               std::runtime_error);
  EXPECT_THROW(create_store(front.db(), "Curta", "curta@loja.test", std::string("sete777"), 64, 1, 6),
               std::runtime_error);
  const auto made = create_store(front.db(), "Longa", "longa@loja.test", std::string("senha-de-doze"), 64, 1, 12);
  EXPECT_EQ(front.db().exec("select count(*) from auth.users").text(0, 0), "1");

  const std::string terminal = random_uuid();
  const std::string other = random_uuid();
  // Two terminals of the same store each get a key of 64 hex digits. The second is there to show
  // that forgetting one key leaves its neighbour alone.
  for (const auto& t : {terminal, other}) {
    front.db().exec(
        "insert into public.central_device_keys (establishment_id, terminal_id, public_key_hex) values ($1::uuid,"
        " $2::uuid, repeat('ab', 32))",
        {made.store_id, t});
  }
  EXPECT_FALSE(forget_closing_key(front.db(), random_uuid(), terminal));
  EXPECT_TRUE(forget_closing_key(front.db(), made.store_id, terminal));
  EXPECT_FALSE(forget_closing_key(front.db(), made.store_id, terminal));
  // string_agg would join several ids with commas, so equality with the one id proves both that a
  // single key is left and which one it is.
  EXPECT_EQ(front.db()
                .exec("select string_agg(terminal_id::text, ',') from public.central_device_keys where"
                      " establishment_id = $1::uuid",
                      {made.store_id})
                .text(0, 0),
            other);
  EXPECT_THROW(forget_closing_key(front.db(), made.store_id, "x' or true; --"), std::runtime_error);
}

TEST(AdminTest, AStartClosesSecretFilesAndFoldersLeftOpenToOthersAndSaysSo) {
  start_crypto();
  const fs::path dir = temporary_folder("vexul-modes");
  const fs::path file = dir / "cloud.json";
  write_settings_file_if_missing(file, {"host=/nowhere dbname=vexul", 54400, {}});
  const Settings s = load_settings(file);
  provision(s);
  // This inner folder is not among those opened below, but it is checked after the second start,
  // so the tightening has to reach beneath "updates".
  fs::create_directories(dir / "updates" / "packages");
  // Read and write for the owner plus read for group and others is 0644, the mode the reported
  // line must name.
  const auto open = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  for (const auto& path : {file, s.jwt_secret_file, s.tls_key, s.ca_key, s.publishable_key_file}) {
    fs::permissions(path, open);
  }
  for (const auto& path : {s.jwt_secret_file.parent_path(), s.tls_key.parent_path(), s.mail_folder, dir / "updates"}) {
    fs::permissions(path, fs::perms::all);
  }
  const auto lines = provision(s);
  for (const auto& path : {file, s.jwt_secret_file, s.tls_key, s.ca_key, s.publishable_key_file}) {
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << path;
    // rfind with position 0 tests for a prefix, so a line may carry more text after the modes.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& line) {
                             return line.rfind("tightened " + path.string() + " from 0644 to 0600", 0) == 0;
                           }),
              lines.end())
        << path;
  }
  for (const auto& path : {s.jwt_secret_file.parent_path(), s.tls_key.parent_path(), s.mail_folder, dir / "updates",
                           dir / "updates" / "packages"}) {
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all) << path;
  }
  // The CA's certificate is public: a second computer is given it.
  EXPECT_EQ(fs::status(s.ca_certificate).permissions() & fs::perms::others_read, fs::perms::others_read);
  // Closed already, nothing is said.
  for (const auto& line : provision(s)) EXPECT_EQ(line.find("tightened"), std::string::npos) << line;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vexul::cloud_server::testing
