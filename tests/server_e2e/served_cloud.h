#pragma once

// The shop's own cloud as the run command starts it, for the tests that drive the program against
// it: `vexul-cloud init`, `migrate`, `create-store` and `serve`, the real executable over a fresh
// database of the server tests' private cluster (started in a temporary folder, as `postgres` when
// the tests run as root). The server is ready when it writes that it serves; that line is read
// from its pipe, within a bound, never waited for by time. A test may kill it with SIGKILL and
// start it again on the same port and database, as a crashed server is.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/subprocess.h"
#include "server_fixture.h"

#ifndef VEXUL_CLOUD_EXECUTABLE
#error "define VEXUL_CLOUD_EXECUTABLE for the tests that start vexul-cloud"
#endif

namespace vexul::server_e2e {

namespace fs = std::filesystem;
using nlohmann::json;

// A port nobody listens on now; the server is started on it right after.
inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("no free port");
  }
  const int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

inline std::string after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) throw std::runtime_error("no '" + label + "' in: " + text);
  const auto begin = at + label.size();
  return text.substr(begin, text.find_first_of(" \n", begin) - begin);
}

class ServedCloud {
 public:
  std::string database;  // its libpq connection string
  std::string url;       // https://127.0.0.1:<port>
  std::string key;       // the publishable key
  fs::path trust;        // the CA and the server's certificate, as the program's build is given them
  std::string store;     // the store made by create-store
  std::string admin_id;  // its administrator's user id
  const std::string admin_email = "dona@loja-e2e.test";
  const std::string admin_password = "senha-da-dona-2026";

  // `durable`: each commit is written before it is answered, as on a production server; the
  // tests' cluster otherwise answers first, and an immediate restart of it forgets the last ones.
  explicit ServedCloud(bool durable = false) {
    auto& cluster = cloud_server::testing::Cluster::get();
    const std::string name = "e2e_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++);
    cloud_server::Connection admin(cluster.conninfo("postgres"));
    admin.exec("create database " + name);
    if (durable) admin.exec("alter database " + name + " set synchronous_commit = on");
    database = cluster.conninfo(name);
    folder_ = cloud_server::testing::temporary_folder("vexul-e2e-cloud");
    const std::string config = (folder_ / "cloud.json").string();
    const int port = free_port();
    command({"init", "--config", config, "--database", database, "--port", std::to_string(port)});
    command({"migrate", "--config", config});
    const std::string created = command({"create-store", "--config", config, "--name", "Loja E2E", "--email",
                                         admin_email, "--password", admin_password});
    store = after(created, "store: ");
    admin_id = after(created, "(");
    admin_id = admin_id.substr(0, admin_id.find(')'));
    key = testing::read_text_file((folder_ / "publishable_key").string());
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    trust = folder_ / "trust.pem";
    {
      std::FILE* out = std::fopen(trust.c_str(), "w");
      const std::string pem = testing::read_text_file((folder_ / "tls/ca.crt").string()) +
                              testing::read_text_file((folder_ / "tls/server.crt").string());
      std::fwrite(pem.data(), 1, pem.size(), out);
      std::fclose(out);
    }
    config_ = config;
    serve();
    url = "https://127.0.0.1:" + std::to_string(port);
  }

  ~ServedCloud() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  ServedCloud(const ServedCloud&) = delete;
  ServedCloud& operator=(const ServedCloud&) = delete;

  // kill -9 of the server, then the same server started again; returns once it serves.
  void kill_and_serve() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    serve();
  }

  // What a test build of the program reads to reach this server as its cloud and its central.
  std::map<std::string, std::optional<std::string>> program_environment() const {
    return {{"VEXUL_TEST_CLOUD_URL", url},
            {"VEXUL_TEST_CLOUD_CA", trust.string()},
            {"VEXUL_TEST_CLOUD_KEY", key},
            {"VEXUL_TEST_CENTRAL_URL", url},
            {"VEXUL_TEST_CENTRAL_CA", trust.string()}};
  }

  // The password sign-in the interface makes; answers the access token.
  std::string sign_in(const std::string& email, const std::string& password) const {
    const auto reply = post("/auth/v1/token?grant_type=password", json{{"email", email}, {"password", password}});
    if (reply.status != 200) throw std::runtime_error("sign-in refused: " + reply.body);
    return json::parse(reply.body)["access_token"].get<std::string>();
  }

  cloud_server::testing::Reply post(const std::string& path, const json& body, const std::string& token = "") const {
    httplib::SSLClient client("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1)));
    client.set_ca_cert_path((folder_ / "tls/ca.crt").c_str());
    client.enable_server_certificate_verification(true);
    client.set_read_timeout(120, 0);
    httplib::Headers headers{{"apikey", key}};
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    auto result = client.Post(path, headers, body.dump(), "application/json");
    if (!result) throw std::runtime_error("no answer to POST " + path);
    return {result->status, result->body, result->headers};
  }

  // One query of the server's database, as its owner; the first column of each row.
  std::vector<std::string> column(const std::string& sql, const std::vector<cloud_server::Param>& params = {}) const {
    cloud_server::Connection db(database);
    const auto rows = db.exec(sql, params);
    std::vector<std::string> out;
    for (int i = 0; i < rows.size(); ++i) out.push_back(rows.is_null(i, 0) ? "<null>" : rows.text(i, 0));
    return out;
  }
  std::int64_t count(const std::string& sql, const std::vector<cloud_server::Param>& params = {}) const {
    return std::stoll(column(sql, params).at(0));
  }
  void exec(const std::string& sql, const std::vector<cloud_server::Param>& params = {}) const {
    cloud_server::Connection(database).exec(sql, params);
  }

  // What the server wrote to its log so far (it never holds a secret).
  std::string log() const { return testing::read_text_file((folder_ / "serve.log").string()); }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }

  std::string command(const std::vector<std::string>& args) const {
    const auto result = testing::run_process(VEXUL_CLOUD_EXECUTABLE, args);
    if (result.exit_code != 0) throw std::runtime_error("vexul-cloud " + args[0] + " failed: " + result.err);
    return result.out;
  }

  // Started with its output into a log file and a pipe; ready once it says where it serves, which
  // it does only after its database answered and its port is bound. A server that neither says so
  // nor ends within a minute fails the test instead of holding it.
  void serve() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipe_fds[1], 1);
      ::dup2(pipe_fds[1], 2);
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      ::execl(VEXUL_CLOUD_EXECUTABLE, VEXUL_CLOUD_EXECUTABLE, "serve", "--config", config_.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::string seen;
    while (seen.find("serving on https://") == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd readable{pipe_fds[0], POLLIN, 0};
      if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0) {
        ::close(pipe_fds[0]);
        throw std::runtime_error("vexul-cloud did not say it serves within a minute: " + seen);
      }
      char buffer[4096];
      const auto got = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (got <= 0) {
        ::close(pipe_fds[0]);
        throw std::runtime_error("vexul-cloud: " + seen);
      }
      seen.append(buffer, static_cast<std::size_t>(got));
    }
    // The rest of its output goes on into the log, read by a thread of its own; each start of the
    // server adds to the same log.
    std::thread([fd = pipe_fds[0], path = folder_ / "serve.log", first = seen] {
      std::FILE* log = std::fopen(path.c_str(), "a");
      std::fputs(first.c_str(), log);
      std::fflush(log);
      char buffer[4096];
      for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        std::fwrite(buffer, 1, static_cast<std::size_t>(got), log);
        std::fflush(log);
      }
      ::close(fd);
      std::fclose(log);
    }).detach();
  }

  fs::path folder_;
  std::string config_;
  pid_t pid_ = -1;
};

}  // namespace vexul::server_e2e
