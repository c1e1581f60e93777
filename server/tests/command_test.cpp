// The executable itself, as the run command drives it: init, migrate, create-store, list-stores.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "server_fixture.h"

namespace vexul::cloud_server::testing {
namespace {

// Runs the server's executable through the shell and judges it by its exit status and printed
// text, with direct database queries where the text is not enough. Each test makes its own
// database in the shared cluster and its own configuration file, then calls init and migrate
// before any command that needs the tables. The status starts at -1, so a command that could not
// be started is not taken for a success.
struct Output {
  int status = -1;
  std::string text;
};

// Runs the executable with these arguments (none comes from outside the test) and reads its
// standard output and error.
Output run_command(const std::string& arguments) {
  Output out;
  // The line goes through the shell, so a value with spaces needs its own quotes. Standard error
  // is joined to standard output because popen reads only the latter.
  FILE* pipe = popen((std::string(VEXUL_CLOUD_EXECUTABLE) + " " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out.text += buffer.data();
  // Waits for the program to end and returns its wait status, not the plain exit code: an exit
  // with 1 reads as 256 on Linux. Only the comparison with 0 is meaningful here.
  out.status = pclose(pipe);
  return out;
}

TEST(CommandTest, InitMigrateAndCreateStoreMakeAServerReadyToServe) {
  auto& cluster = Cluster::get();
  const auto dir = temporary_folder("vexul-command");
  const std::string config = (dir / "cloud.json").string();
  Connection admin(cluster.conninfo("postgres"));
  // The name differs from the other test's database, since both use the same cluster.
  admin.exec("create database command_test");
  // The host is a folder, which libpq takes as the place of a Unix socket. The single quotes keep
  // the connection string one argument.
  const auto init = run_command("init --config " + config + " --database 'host=" + cluster.folder().string() +
                                " user=postgres dbname=command_test' --port 54411 --host caixa.local");
  ASSERT_EQ(init.status, 0) << init.text;
  EXPECT_NE(init.text.find("CA certificate made: " + (dir / "tls/ca.crt").string()), std::string::npos) << init.text;
  EXPECT_NE(init.text.find("address: https://caixa.local:54411"), std::string::npos);
  const auto migrated = run_command("migrate --config " + config);
  ASSERT_EQ(migrated.status, 0) << migrated.text;
  EXPECT_NE(migrated.text.find("applied migrations/001_account.sql"), std::string::npos);
  // A second run finds the migrations in place and applies none.
  EXPECT_NE(run_command("migrate --config " + config).text.find("0 applied"), std::string::npos);
  const auto created =
      run_command("create-store --config " + config + " --name 'Loja de demonstração' --email admin@loja.test");
  ASSERT_EQ(created.status, 0) << created.text;
  EXPECT_NE(created.text.find("password: "), std::string::npos);
  const auto listed = run_command("list-stores --config " + config);
  EXPECT_NE(listed.text.find("Loja de demonstração\tadmin@loja.test"), std::string::npos) << listed.text;
  // Another store name with the same email: the account is what makes it fail.
  const auto twice = run_command("create-store --config " + config + " --name Outra --email admin@loja.test");
  EXPECT_NE(twice.status, 0);
  EXPECT_NE(twice.text.find("already has an account"), std::string::npos);
  // The ids are well formed but belong to nothing in this database, so the command must fail
  // instead of reporting a revocation that changed no terminal.
  const auto unknown =
      run_command("revoke-terminal --config " + config +
                  " --store 6f9619ff-8b86-d011-b42d-00c04fc964ff --terminal 6f9619ff-8b86-d011-b42d-00c04fc964ff");
  EXPECT_NE(unknown.status, 0);
  std::filesystem::remove_all(dir);
}

TEST(CommandTest, TheCommandsPasswordFollowsTheSettingAndAPinnedKeyIsForgotten) {
  auto& cluster = Cluster::get();
  const auto dir = temporary_folder("vexul-command");
  const std::string config = (dir / "cloud.json").string();
  Connection admin(cluster.conninfo("postgres"));
  admin.exec("create database command_keys");
  const std::string conninfo = "host=" + cluster.folder().string() + " user=postgres dbname=command_keys";
  ASSERT_EQ(run_command("init --config " + config + " --database '" + conninfo + "'").status, 0);
  ASSERT_EQ(run_command("migrate --config " + config).status, 0);
  {
    std::ifstream in(config);
    json doc = json::parse(in);
    doc["minimum_password_length"] = 12;
    // The temporary stream is closed at the end of this statement, so the new setting is on disk
    // before the next command reads it.
    std::ofstream(config) << doc.dump();
  }
  const std::string create = "create-store --config " + config + " --name Loja --email dona@loja.test --password ";
  // This password has 11 characters, one below the minimum just set; the next one has 13.
  const auto short_one = run_command(create + "senha-de-11");
  EXPECT_NE(short_one.status, 0);
  EXPECT_NE(short_one.text.find("at least 12 characters"), std::string::npos) << short_one.text;
  const auto made = run_command(create + "senha-de-doze");
  ASSERT_EQ(made.status, 0) << made.text;
  // The id starts after the first 7 characters of the output, and a UUID in text form is 36
  // characters long.
  const std::string store = made.text.substr(7, 36);
  const std::string terminal = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
  Connection db(conninfo);
  // Puts the key in by hand, as no terminal signs anything in this test. Repeating "cd" 32 times
  // gives 64 hex digits, the length of a 32-byte key.
  db.exec(
      "insert into public.central_device_keys (establishment_id, terminal_id, public_key_hex) values ($1::uuid,"
      " $2::uuid, repeat('cd', 32))",
      {store, terminal});
  const std::string forget = "forget-closing-key --config " + config + " --store " + store + " --terminal " + terminal;
  const auto forgotten = run_command(forget);
  EXPECT_EQ(forgotten.status, 0) << forgotten.text;
  EXPECT_EQ(db.exec("select count(*) from public.central_device_keys").text(0, 0), "0");
  // The key is gone by now, so forgetting it again is an error.
  EXPECT_NE(run_command(forget).status, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vexul::cloud_server::testing
