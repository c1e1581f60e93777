#pragma once

// The server tests' world: one private PostgreSQL cluster per test binary (in a temporary folder,
// run as `postgres` when the tests run as root), migrated once into a template database; each test
// gets a database of its own copied from it and a front on 127.0.0.1 with an ephemeral port, whose
// clock the test moves.

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vexul_cloud/database.h"
#include "vexul_cloud/front.h"
#include "vexul_cloud/http_server.h"

namespace vexul::cloud_server::testing {

using nlohmann::json;

// The cluster of this binary, started on first use and stopped at exit.
class Cluster {
 public:
  static Cluster& get();
  std::string conninfo(const std::string& database) const;
  // A new database copied from the migrated template.
  std::string new_database();
  const std::filesystem::path& folder() const { return folder_; }
  // `pg_ctl restart -m immediate`: every backend ends at once, as in a crash, and the cluster
  // recovers from its log; returns once it accepts connections again (pg_ctl's bounded wait).
  void restart_immediately();
  ~Cluster();

 private:
  Cluster();
  std::filesystem::path folder_;
  int next_ = 0;
};

struct Reply {
  int status = 0;
  std::string body;
  httplib::Headers headers;
  json json_body() const { return json::parse(body, nullptr, false); }
  std::string header(const std::string& name) const;
};

class Front {
 public:
  // `adjust` may change the settings before the server starts.
  explicit Front(const std::function<void(Settings&)>& adjust = {});
  ~Front();

  Reply request(const std::string& method, const std::string& path, const std::string& body = "",
                const httplib::Headers& headers = {}, bool with_key = true);
  // A request with this access token and the publishable key.
  Reply call(const std::string& method, const std::string& path, const std::string& token, const json& body = nullptr,
             const httplib::Headers& headers = {});

  // A confirmed user with this password; answers its id.
  std::string add_user(const std::string& email, const std::string& password);
  // A store owned by that user (its admin); answers the store id.
  std::string add_store(const std::string& owner, const std::string& name = "Loja");
  // Signs in; answers the whole session answer.
  json sign_in(const std::string& email, const std::string& password);
  std::string token_of(const std::string& email, const std::string& password);

  Connection& db() { return *owner_db_; }
  ServerState& state() { return *state_; }
  void advance(std::int64_t seconds) { now_ += seconds; }
  std::int64_t now() const { return now_; }
  const std::string& key() const { return state_->publishable_key; }
  const Settings& settings() const { return state_->settings; }
  int port() const { return port_; }
  // The server's log lines so far.
  std::vector<std::string> log_lines();

 private:
  std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::filesystem::path folder_;
  std::atomic<std::int64_t> now_{1'800'000'000};
  std::unique_ptr<ServerState> state_;
  std::unique_ptr<HttpsServer> server_;
  std::unique_ptr<Connection> owner_db_;
  int port_ = 0;
};

std::filesystem::path temporary_folder(const std::string& prefix);

}  // namespace vexul::cloud_server::testing
