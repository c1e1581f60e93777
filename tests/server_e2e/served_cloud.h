#pragma once

// The shop's own cloud as the run command starts it, for the tests that drive the program against
// it: `vexul-cloud init`, `migrate`, `create-store` and `serve`, the real executable over a fresh
// database of the server tests' private cluster (started in a temporary folder, as `postgres` when
// the tests run as root). The server is ready when it writes that it serves; that line is read
// from its pipe, never waited for by time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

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

  ServedCloud() {
    auto& cluster = cloud_server::testing::Cluster::get();
    const std::string name = "e2e_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++);
    cloud_server::Connection(cluster.conninfo("postgres")).exec("create database " + name);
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
    serve(config);
    url = "https://127.0.0.1:" + std::to_string(port);
  }

  ~ServedCloud() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ != nullptr) std::fclose(out_);
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  ServedCloud(const ServedCloud&) = delete;
  ServedCloud& operator=(const ServedCloud&) = delete;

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

  // Started with its output into a log file and a pipe; ready once it says where it serves.
  void serve(const std::string& config) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipe_fds[1], 1);
      ::dup2(pipe_fds[1], 2);
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      ::execl(VEXUL_CLOUD_EXECUTABLE, VEXUL_CLOUD_EXECUTABLE, "serve", "--config", config.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    out_ = ::fdopen(pipe_fds[0], "r");
    std::string seen;
    char line[4096];
    while (std::fgets(line, sizeof line, out_) != nullptr) {
      seen += line;
      if (seen.find("serving on https://") != std::string::npos) break;
    }
    if (seen.find("serving on https://") == std::string::npos) throw std::runtime_error("vexul-cloud: " + seen);
    // The rest of its output goes on into the log, read by a thread of its own.
    log_thread_ = std::thread([file = out_, path = folder_ / "serve.log", first = seen] {
      std::FILE* log = std::fopen(path.c_str(), "w");
      std::fputs(first.c_str(), log);
      std::fflush(log);
      char buffer[4096];
      while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
        std::fputs(buffer, log);
        std::fflush(log);
      }
      std::fclose(log);
    });
    log_thread_.detach();
    out_ = nullptr;
  }

  fs::path folder_;
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
  std::thread log_thread_;
};

}  // namespace vexul::server_e2e
