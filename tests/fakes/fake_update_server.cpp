/*
 * Two loopback listeners, one TLS and one plain HTTP, pass their GET requests to the same handler,
 * which looks for a redirect, then the manifest, then a package, and otherwise answers 404.
 * Replies set by the test live in State under one mutex and are copied out before being sent, so
 * the test can change them while requests run. Package bodies are produced piece by piece on
 * server threads, which can block at a hold point until the test releases them or the destructor
 * begins. TLS requests are recorded in full, plain ones only counted.
 */
#include "fakes/fake_update_server.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vexul::testing {

struct FakeUpdateServer::State {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  std::unique_ptr<httplib::Server> plain;
  std::thread plain_thread;

  mutable std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  // Never reset: after one release, later holds pass without waiting.
  bool released = false;
  bool held = false;
  // Never empty, because handle() reads front() without checking; queue_manifests() keeps this by
  // refusing an empty list.
  std::vector<FakeReply> manifests = {FakeReply::json({{"message", "no manifest set"}}, 404)};
  std::map<std::string, PackageReply> packages;
  std::map<std::string, std::pair<int, std::string>> redirects;
  std::vector<RecordedRequest> requests;
  std::size_t plain_requests = 0;

  // Waits until the held packages may go on; false when the server is stopping.
  bool wait_for_release() {
    // Blocks the server thread that is sending the package. `held` is set before the wait, so
    // package_held() turns true only once the bytes before the hold point have been written.
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released || stopping; });
    return !stopping;
  }

  void record(const httplib::Request& req) {
    RecordedRequest recorded;
    recorded.method = req.method;
    recorded.target = req.target;
    recorded.path = req.path;
    for (const auto& [name, value] : req.headers) {
      // The HTTP library adds these entries to the request itself; dropping them leaves the
      // headers the client sent.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      recorded.headers.emplace_back(name, value);
    }
    std::lock_guard lock(mutex);
    requests.push_back(std::move(recorded));
  }

  void serve_package(const PackageReply& reply, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    // The body is written after the handler has returned, so the callbacks below share ownership
    // of the bytes. Null bytes become an empty body.
    const auto bytes = reply.bytes ? reply.bytes : std::make_shared<const std::string>();
    // A chunk size of zero would never advance the offset, so it is raised to one.
    const std::size_t chunk = std::max<std::size_t>(1, reply.chunk_size);
    const auto hold = reply.hold_after;
    // Each call writes one piece: up to the hold point first, then the rest.
    auto piece = [this, bytes, chunk, hold](std::size_t offset) -> std::pair<std::size_t, bool> {
      // With 10 bytes, chunks of 4 and a hold at 6, the pieces are 0-4, 4-6, a wait, then 6-10. A
      // hold at or past the end never waits, and a false result aborts the transfer when the
      // server is stopping.
      if (hold && offset >= *hold && offset < bytes->size() && !wait_for_release()) return {0, false};
      std::size_t end = std::min(bytes->size(), offset + chunk);
      if (hold && offset < *hold) end = std::min(end, *hold);
      return {end - offset, true};
    };
    if (reply.content_length) {
      // A stated length past the bytes ends the connection once they are sent.
      res.set_content_provider(reply.stated_length.value_or(bytes->size()), "application/octet-stream",
                               [bytes, piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // Reached when the stated length exceeds the bytes: stating 20
                                 // for 10 bytes sends 10, then fails here, so the client sees a
                                 // body cut short.
                                 if (offset >= bytes->size()) return false;
                                 const auto [size, go_on] = piece(offset);
                                 if (!go_on) return false;
                                 return sink.write(bytes->data() + offset, size);
                               });
    } else {
      res.set_chunked_content_provider("application/octet-stream",
                                       [bytes, piece](std::size_t offset, httplib::DataSink& sink) {
                                         // done() writes the closing chunk that marks a complete
                                         // body. Returning false instead, as on shutdown, leaves
                                         // the chunked body unfinished.
                                         if (offset >= bytes->size()) {
                                           sink.done();
                                           return true;
                                         }
                                         const auto [size, go_on] = piece(offset);
                                         if (!go_on) return false;
                                         return sink.write(bytes->data() + offset, size);
                                       });
    }
  }

  void handle(const httplib::Request& req, httplib::Response& res, bool plain_http = false) {
    if (plain_http) {
      std::lock_guard lock(mutex);
      ++plain_requests;
    } else {
      // Runs before the lock below because record() locks the same mutex.
      record(req);
    }
    std::unique_lock lock(mutex);
    // Redirects come first, so one set on the manifest or a package path hides the reply stored
    // there.
    if (auto found = redirects.find(req.path); found != redirects.end()) {
      res.status = found->second.first;
      res.set_header("Location", found->second.second);
      return;
    }
    if (req.path == "/producao/latest.json") {
      const FakeReply reply = manifests.front();
      // The last reply stays in place: with A and B queued, the answers are A, B, B and so on.
      if (manifests.size() > 1) manifests.erase(manifests.begin());
      lock.unlock();
      res.status = reply.status;
      for (const auto& [name, value] : reply.headers) res.set_header(name, value);
      if (reply.status != 204) res.set_content(reply.body, reply.content_type);
      return;
    }
    if (req.path.starts_with("/pacotes/")) {
      // Nine is the length of "/pacotes/", so "/pacotes/vexul.zip" looks up "vexul.zip". An
      // unknown name falls through to the 404.
      auto found = packages.find(req.path.substr(9));
      if (found != packages.end()) {
        const PackageReply reply = found->second;
        lock.unlock();
        serve_package(reply, res);
        return;
      }
    }
    res.status = 404;
    res.set_content("not found", "text/plain");
  }
};

FakeUpdateServer::FakeUpdateServer() : state_(std::make_shared<State>()) {
  state_->server = std::make_unique<httplib::SSLServer>(ca_.server_certificate(), ca_.server_key());
  if (!state_->server->is_valid()) throw std::runtime_error("fake update server: TLS server not valid");
  auto& server = *state_->server;
  server.set_keep_alive_timeout(1);
  // A raw pointer is enough, as the destructor joins both threads before State is released; a
  // shared one would make State own itself through its server.
  State* state = state_.get();
  server.Get(".*", [state](const httplib::Request& req, httplib::Response& res) { state->handle(req, res); });
  // Binding happens before the thread starts, so the port is known and a failure can throw with no
  // thread to join.
  port_ = server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake update server: cannot bind 127.0.0.1");
  state_->thread = std::thread([state] { state->server->listen_after_bind(); });

  state_->plain = std::make_unique<httplib::Server>();
  auto& plain = *state_->plain;
  plain.set_keep_alive_timeout(1);
  plain.Get(".*", [state](const httplib::Request& req, httplib::Response& res) { state->handle(req, res, true); });
  plain_port_ = plain.bind_to_any_port("127.0.0.1");
  if (plain_port_ <= 0) {
    // The destructor does not run when the constructor throws, and destroying a thread that is
    // still joinable terminates the process.
    server.stop();
    state_->thread.join();
    throw std::runtime_error("fake update server: cannot bind the plain listener");
  }
  state_->plain_thread = std::thread([state] { state->plain->listen_after_bind(); });
  // Returns only when both listeners are running, and gives up after about 5000 one-millisecond
  // sleeps, five seconds or more.
  for (int waited = 0; !server.is_running() || !plain.is_running(); ++waited) {
    if (waited > 5000) {
      state_->server->stop();
      state_->plain->stop();
      state_->thread.join();
      state_->plain_thread.join();
      throw std::runtime_error("fake update server: server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeUpdateServer::~FakeUpdateServer() {
  {
    std::lock_guard lock(state_->mutex);
    // Must come before the joins: a thread waiting at a hold point would otherwise never finish,
    // and the join would hang.
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->server->stop();
  state_->plain->stop();
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->plain_thread.joinable()) state_->plain_thread.join();
}

void FakeUpdateServer::set_manifest(FakeReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->manifests = {std::move(reply)};
}

void FakeUpdateServer::queue_manifests(std::vector<FakeReply> replies) {
  if (replies.empty()) throw std::invalid_argument("queue_manifests: no reply");
  std::lock_guard lock(state_->mutex);
  state_->manifests = std::move(replies);
}

void FakeUpdateServer::set_package(const std::string& name, PackageReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->packages[name] = std::move(reply);
}

void FakeUpdateServer::redirect(const std::string& path, const std::string& to, int status) {
  std::lock_guard lock(state_->mutex);
  state_->redirects[path] = {status, to};
}

void FakeUpdateServer::release_packages() {
  {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
  }
  state_->changed.notify_all();
}

bool FakeUpdateServer::package_held() const {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}

std::vector<RecordedRequest> FakeUpdateServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t FakeUpdateServer::request_count(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  // Counts TLS requests only, by exact path.
  return static_cast<std::size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                                [&](const RecordedRequest& r) { return r.path == path; }));
}

std::size_t FakeUpdateServer::plain_request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->plain_requests;
}

update_settings::UpdateSettings FakeUpdateServer::settings(const std::string& pubkey) const {
  nlohmann::json section = update_settings::built_in_section();
  section["endpoints"] = nlohmann::json::array({manifest_url()});
  section["pubkey"] = pubkey;
  auto out = update_settings::from_section(std::move(section));
  // Set on the parsed result rather than in the section, so the client accepts this server's test
  // certificate.
  out.trusted_ca_pem = ca_pem();
  return out;
}

std::map<std::string, std::optional<std::string>> FakeUpdateServer::process_environment(
    const std::filesystem::path& ca_file, const std::string& pubkey,
    const std::optional<std::filesystem::path>& install_dir) const {
  // Written first, since the environment only names the file's path.
  write_ca_file(ca_file);
  std::map<std::string, std::optional<std::string>> env = {{"VEXUL_TEST_UPDATE_URL", manifest_url()},
                                                           {"VEXUL_TEST_UPDATE_CA", ca_file.string()},
                                                           {"VEXUL_TEST_UPDATE_PUBKEY", pubkey}};
  // Without a directory the variable is left out of the map, not entered as an empty optional.
  if (install_dir) env["VEXUL_TEST_INSTALL_DIR"] = install_dir->string();
  return env;
}

}  // namespace vexul::testing
