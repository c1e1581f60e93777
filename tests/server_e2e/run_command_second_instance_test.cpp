// The run command's own server, then two instances of the program against it sharing one cash to
// its closing. scripts/local-cloud.sh is run as scripts/run.sh runs it (`up` with the built
// vexul-cloud), over a private folder and a free port: it makes the cluster, the certificates and
// the demonstration store and prints its sign-in once. Each instance is then configured as the
// README's second instance is: the address, the publishable key and the trust file from the
// server's folder, and a LOCALAPPDATA of its own (one computer: the same user's roaming folder).
//
// The instances are the test build's program through vexul-driver, not the Release tree run.sh
// builds: that build takes the address, the key and the trust file as CMake settings, and building
// it here would take most of the test command's time; the test build reads the same three values
// from its environment (VEXUL_TEST_CLOUD_URL, _KEY, _CA, VEXUL_TEST_CENTRAL_URL, _CA), and the
// vexul-cloud it serves is the test build's own.

#include "common/subprocess.h"
#include "served_cloud.h"
#include "shared_cash_walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#ifndef VEXUL_CLOUD_EXECUTABLE
#error "define VEXUL_CLOUD_EXECUTABLE for the tests that start vexul-cloud"
#endif

namespace vexul::server_e2e {
namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string line_value(const std::string& text, const std::string& label) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(label, 0) == 0) return line.substr(label.size());
  }
  return "";
}

class RunCommandSecondInstance : public ::testing::Test {
 protected:
  // The server's folder lives in a folder of the test; when the tests run as root the script runs
  // the cluster and the server as `postgres`, which must pass through it.
  fs::path root = cloud_server::testing::temporary_folder("vexul-run-command");
  fs::path folder = root / "vexul-cloud";
  const std::string script = std::string(VEXUL_SOURCE_DIR) + "/scripts/local-cloud.sh";
  testing::ProcessResult up;

  void SetUp() override {
    ::chmod(root.c_str(), 0711);
    testing::ProcessOptions options;
    options.env["VEXUL_CLOUD_PORT"] = std::to_string(free_port());
    options.timeout = std::chrono::minutes(3);
    up = testing::run_process("/bin/bash", {script, "up", VEXUL_CLOUD_EXECUTABLE, folder.string()}, options);
  }
  void TearDown() override {
    testing::run_process("/bin/bash", {script, "down", folder.string()});
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // One query of the server's database as its owner, through the cluster's own socket.
  std::vector<std::string> column(const std::string& sql) const {
    std::vector<std::string> args = {"-X", "-q", "-tA", "-h", (folder / "socket").string(), "-d", "vexul", "-c", sql};
    std::string program = "/usr/bin/psql";
    if (::geteuid() == 0) {
      args.insert(args.begin(), {"-u", "postgres", "--", program, "-U", "postgres"});
      program = "/usr/sbin/runuser";
    }
    const auto result = testing::run_process(program, args);
    EXPECT_EQ(result.exit_code, 0) << sql << "\n" << result.err;
    std::vector<std::string> rows;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
  }
};

TEST_F(RunCommandSecondInstance, TwoInstancesOpenAndCloseOneSharedCashOnTheRunCommandsServer) {
  ASSERT_EQ(up.exit_code, 0) << up.out << up.err;
  EXPECT_NE(up.out.find("local-cloud: first run done"), std::string::npos) << up.out;
  const std::string email = line_value(up.out, "e-mail: ");
  const std::string password = line_value(up.out, "senha: ");
  ASSERT_FALSE(password.empty()) << "the first run prints the sign-in: " << up.out;

  // What the README tells a second instance to take from the server's folder.
  const std::string address = trimmed(testing::read_text_file((folder / "address").string()));
  const std::string key = trimmed(testing::read_text_file((folder / "publishable_key").string()));
  const fs::path trust = folder / "trust.pem";
  ASSERT_EQ(address.rfind("https://127.0.0.1:", 0), 0u) << address;
  const std::map<std::string, std::optional<std::string>> env = {
      {"VEXUL_TEST_CLOUD_URL", address},         {"VEXUL_TEST_CLOUD_KEY", key},
      {"VEXUL_TEST_CLOUD_CA", trust.string()},   {"VEXUL_TEST_CENTRAL_URL", address},
      {"VEXUL_TEST_CENTRAL_CA", trust.string()}, {"XDG_CONFIG_HOME", (root / "roaming").string()}};

  const std::string store = trimmed(testing::read_text_file((folder / "demo-store").string()));
  const auto product = column("select id::text || ' ' || price_cents from public.products where establishment_id = '" +
                              store + "' order by internal_code limit 1");
  ASSERT_EQ(product.size(), 1u) << "the demonstration catalogue";
  SharedCashWalk walk(store, password_sign_in(address, trust, key, email.substr(0, email.find(' ')), password), env,
                      product[0].substr(0, 36), std::stoll(product[0].substr(37)));
  walk.walk();
  walk.expect_closed_once([&](const std::string& sql) { return column(sql); });

  // The first computer's next run command finds it all running: the same server, no new store.
  testing::ProcessOptions options;
  options.timeout = std::chrono::minutes(1);
  const auto again =
      testing::run_process("/bin/bash", {script, "up", VEXUL_CLOUD_EXECUTABLE, folder.string()}, options);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out.find("senha: "), std::string::npos) << again.out;
  EXPECT_EQ(trimmed(testing::read_text_file((folder / "address").string())), address);
  std::printf("program runs: %d\n", walk.runs);
}

}  // namespace
}  // namespace vexul::server_e2e
