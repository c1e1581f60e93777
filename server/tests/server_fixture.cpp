/*
 * Runs one throwaway PostgreSQL cluster for the test process and, for each Front, a new database
 * with an HTTPS server on top. The first Front starts the cluster, which migrates a template
 * database once; every Front's database is then a copy of it, so tests do not share rows. Requests
 * travel over TLS like a real client's, while users and stores are written straight through the
 * owner's connection. Settings must be adjusted before they are provisioned, and the server has to
 * stop before the state it refers to goes away.
 */
#include "server_fixture.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "vexul_cloud/auth.h"
#include "vexul_cloud/crypto.h"
#include "vexul_cloud/migrate.h"
#include "vexul_cloud/provision.h"

namespace vexul::cloud_server::testing {

namespace fs = std::filesystem;

namespace {

const char* pg_bin = "/usr/lib/postgresql/15/bin";

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("test cluster: failed: " + command);
}

// PostgreSQL refuses to run as root: the cluster's commands then run as `postgres`.
std::string as_cluster_user() { return geteuid() == 0 ? "runuser -u postgres -- " : ""; }

}  // namespace

// mkdtemp writes the final name over the X's, so it needs a modifiable string; the folder it makes
// is open to its owner only.
fs::path temporary_folder(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + ".XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The cluster starts on first use and is stopped at process exit. If its constructor throws, the
// next call tries again.
Cluster& Cluster::get() {
  static Cluster cluster;
  return cluster;
}

Cluster::Cluster() {
  start_crypto();
  folder_ = temporary_folder("vexul-server-tests");
  if (geteuid() == 0) {
    // The folder belongs to root at this point, and initdb running as postgres could not enter it
    // without the change of owner.
    const passwd* pg = getpwnam("postgres");
    if (pg == nullptr) throw std::runtime_error("test cluster: no user postgres");
    if (chown(folder_.c_str(), pg->pw_uid, pg->pw_gid) != 0) throw std::runtime_error("test cluster: chown failed");
  }
  const std::string dir = folder_.string();
  run(as_cluster_user() + pg_bin + "/initdb -D " + dir + "/data -U postgres -A trust -E UTF8 --locale=C.UTF-8 >" + dir +
      "/initdb.log 2>&1");
  // With no listen address the cluster is reached only through the socket in its own folder, so
  // parallel runs cannot clash over a port. Durability is switched off for speed, as the data is
  // thrown away. -w waits until connections are accepted, which the next statement needs.
  run(as_cluster_user() + pg_bin + "/pg_ctl -D " + dir + "/data -l " + dir + "/log -w -o \"-k " + dir +
      " -c listen_addresses='' -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200\""
      " start >/dev/null");
  Connection admin(conninfo("postgres"));
  admin.exec("create database vexul_template");
  // This connection closes when the constructor ends; PostgreSQL refuses to copy a template
  // database while another session is connected to it.
  Connection db(conninfo("vexul_template"));
  migrate(db, VEXUL_CLOUD_SOURCE_SQL);
}

Cluster::~Cluster() {
  const std::string dir = folder_.string();
  std::system(
      (as_cluster_user() + pg_bin + "/pg_ctl -D " + dir + "/data -m immediate -w stop >/dev/null 2>&1").c_str());
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

// Acts like a crash: open sessions are cut and the cluster recovers from its log. pg_ctl reuses
// the options of the first start, so conninfo stays valid.
void Cluster::restart_immediately() {
  run(as_cluster_user() + pg_bin + "/pg_ctl -D " + folder_.string() + "/data -l " + folder_.string() +
      "/log -m immediate -w -t 60 restart >/dev/null");
}

std::string Cluster::conninfo(const std::string& database) const {
  return "host=" + folder_.string() + " user=postgres dbname=" + database;
}

std::string Cluster::new_database() {
  const std::string name = "t" + std::to_string(++next_);
  Connection admin(conninfo("postgres"));
  admin.exec("create database " + name + " template vexul_template");
  return name;
}

std::string Reply::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

// `adjust` runs after the defaults, so a test can override any of them. Port 0 lets the system
// pick a free port, which bind() returns.
Front::Front(const std::function<void(Settings&)>& adjust) {
  auto& cluster = Cluster::get();
  folder_ = temporary_folder("vexul-front");
  Settings s = default_settings(folder_ / "cloud.json");
  s.database = cluster.conninfo(cluster.new_database());
  s.port = 0;
  s.public_url = "https://127.0.0.1";
  s.threads = 4;
  s.argon2_memory_kib = 64;
  s.argon2_iterations = 1;
  s.max_body_bytes = 1024 * 1024;
  if (adjust) adjust(s);
  provision(s);
  state_ = std::make_unique<ServerState>(s, read_secret_file(s.jwt_secret_file),
                                         read_secret_file(s.publishable_key_file), [this] { return now_.load(); });
  owner_db_ = std::make_unique<Connection>(s.database);
  // Server threads call this while a test may be reading the lines, hence the lock here and the
  // copy returned by log_lines.
  server_ = std::make_unique<HttpsServer>(*state_, [this](const std::string& line) {
    std::lock_guard lock(log_mutex_);
    log_.push_back(line);
  });
  port_ = server_->bind();
  server_->start();
}

std::vector<std::string> Front::log_lines() {
  std::lock_guard lock(log_mutex_);
  return log_;
}

Front::~Front() {
  server_.reset();
  state_.reset();
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

// An HTTP error status comes back as a normal Reply; only a failed connection or TLS check throws.
Reply Front::request(const std::string& method, const std::string& path, const std::string& body,
                     const httplib::Headers& headers, bool with_key) {
  httplib::SSLClient client("127.0.0.1", port_);
  client.set_ca_cert_path(state_->settings.ca_certificate.c_str());
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(60, 0);
  httplib::Headers all = headers;
  if (with_key) all.emplace("apikey", state_->publishable_key);
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = all;
  req.body = body;
  if (!body.empty() && !req.has_header("Content-Type")) req.set_header("Content-Type", "application/json");
  auto result = client.send(req);
  if (!result) throw std::runtime_error("no answer to " + method + " " + path);
  return Reply{result->status, result->body, result->headers};
}

// A null `body` sends no body at all, rather than the JSON text null.
Reply Front::call(const std::string& method, const std::string& path, const std::string& token, const json& body,
                  const httplib::Headers& headers) {
  httplib::Headers all = headers;
  if (!token.empty()) all.emplace("Authorization", "Bearer " + token);
  return request(method, path, body.is_null() ? std::string() : body.dump(), all);
}

std::string Front::add_user(const std::string& email, const std::string& password) {
  auto id = db().transaction(
      [&](Connection& c) { return create_confirmed_user(c, email, hash_password(password, 64, 1), json::object()); });
  if (!id) throw std::runtime_error("user exists: " + email);
  return *id;
}

std::string Front::add_store(const std::string& owner, const std::string& name) {
  const std::string id = random_uuid();
  db().exec("insert into public.establishments (id, name, owner_id) values ($1::uuid, $2, $3::uuid)",
            {id, name, owner});
  return id;
}

json Front::sign_in(const std::string& email, const std::string& password) {
  auto reply =
      request("POST", "/auth/v1/token?grant_type=password", json{{"email", email}, {"password", password}}.dump());
  if (reply.status != 200) throw std::runtime_error("sign-in failed: " + reply.body);
  return reply.json_body();
}

std::string Front::token_of(const std::string& email, const std::string& password) {
  return sign_in(email, password)["access_token"].get<std::string>();
}

}  // namespace vexul::cloud_server::testing
