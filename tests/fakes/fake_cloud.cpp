/*
 * Runs an HTTPS server on its own thread and turns each incoming request into a scripted reply. A
 * request is recorded first, then offered to the interceptor, then to the handler for its exact
 * path, then to the longest matching prefix, and ends as a 404 if none of them takes it. The
 * test's thread and the server's threads meet in one shared state, whose mutex guards the
 * handlers, the interceptor, the records and the stop flag. Delays wait on a condition variable so
 * that destruction can cut them short.
 */
#include "fakes/fake_cloud.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vexul::testing {

namespace {

// The cast to unsigned char matters: tolower is undefined for negative values, which a byte above
// 127 gives where char is signed.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

// Tells a header sent twice from one sent once, which header() cannot, since it stops at the first
// match.
std::size_t RecordedRequest::header_count(std::string_view name) const {
  const std::string wanted = lower(name);
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == wanted; }));
}

// An empty body throws too. Inside a handler the exception reaches handle(), which answers 500
// with its text.
nlohmann::json RecordedRequest::json_body() const { return nlohmann::json::parse(body); }

FakeReply FakeReply::json(const nlohmann::json& value, int status) {
  FakeReply reply;
  reply.status = status;
  reply.body = value.dump();
  return reply;
}

FakeReply FakeReply::raw(std::string body, int status, std::string content_type) {
  FakeReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = std::move(content_type);
  return reply;
}

FakeReply FakeReply::error(int status, std::string code, std::string message) {
  return json({{"code", std::move(code)}, {"message", std::move(message)}, {"details", nullptr}, {"hint", nullptr}},
              status);
}

// The body never goes out, but its size does: handle() announces the 16 bytes of {"dropped":true},
// so the client has something to miss.
FakeReply FakeReply::dropped() {
  FakeReply reply = json({{"dropped", true}});
  reply.drop_body = true;
  return reply;
}

struct FakeCloud::State {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  // Keyed by method ("*" for any) and exact path.
  std::map<std::pair<std::string, std::string>, FakeHandler> handlers;
  // Ordered by method, then prefix, so "*" entries are visited before those of named methods;
  // answer() relies on this.
  std::map<std::pair<std::string, std::string>, FakeHandler> prefix_handlers;
  FakeInterceptor interceptor;
  std::vector<RecordedRequest> requests;

  // Waits, but gives up as soon as the fake is being stopped. False when stopping.
  bool wait(std::chrono::milliseconds delay) {
    // The wait releases the mutex, so other requests and registrations go on meanwhile. wait_for
    // returns the predicate's value, hence the negation: a delay that ran out gives true.
    std::unique_lock lock(mutex);
    return !stopping_cv.wait_for(lock, delay, [&] { return stopping; });
  }

  // Interceptor and handler are copied under the lock and called without it, so they may block or
  // call back into FakeCloud without deadlock. As the handler is looked up after the interceptor
  // ran, one registered by the interceptor already serves this request.
  FakeReply answer(const RecordedRequest& request) {
    FakeHandler handler;
    FakeInterceptor intercepting;
    {
      std::lock_guard lock(mutex);
      intercepting = interceptor;
    }
    if (intercepting) {
      if (auto reply = intercepting(request)) return *reply;
    }
    {
      std::lock_guard lock(mutex);
      auto found = handlers.find({request.method, request.path});
      // An exact path under "*" still beats a prefix registered for the request's own method.
      if (found == handlers.end()) found = handlers.find({"*", request.path});
      if (found != handlers.end()) {
        handler = found->second;
      } else {
        std::size_t best = 0;
        for (const auto& [key, candidate] : prefix_handlers) {
          const auto& [method, prefix] = key;
          // Length counts before method: for POST /auth/v1/admin/users/7, a "*" entry on
          // "/auth/v1/admin/users/" (21 characters) is kept over a POST entry on "/auth/v1/" (9).
          if ((method == "*" || method == request.method) && request.path.starts_with(prefix) &&
              prefix.size() >= best) {
            // Equal prefixes: the method-specific entry sorts after "*" and so wins.
            best = prefix.size();
            handler = candidate;
          }
        }
      }
    }
    // An empty function registered on an exact path ends here as a 404, without trying the
    // prefixes.
    if (handler) return handler(request);
    if (request.path.starts_with("/rest/v1/rpc/")) {
      return FakeReply::error(404, "PGRST202", "Could not find the function in the schema cache");
    }
    return FakeReply::json({{"message", "no handler in the fake cloud"}}, 404);
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded;
    recorded.method = req.method;
    recorded.target = req.target;
    // "/rest/v1/stores?id=eq.1" gives path "/rest/v1/stores" and query "id=eq.1". Without "?",
    // find returns npos and substr(0, npos) keeps the whole target.
    auto question = req.target.find('?');
    recorded.path = req.target.substr(0, question);
    recorded.query = question == std::string::npos ? std::string() : req.target.substr(question + 1);
    for (const auto& [name, value] : req.headers) {
      // The server's own bookkeeping entries are not part of what the client sent.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      recorded.headers.emplace_back(name, value);
    }
    recorded.body = req.body;
    {
      // Recorded before answering, so a test can already see a request whose handler is still
      // blocked.
      std::lock_guard lock(mutex);
      requests.push_back(recorded);
    }

    FakeReply reply;
    try {
      reply = answer(recorded);
    } catch (const std::exception& e) {
      reply = FakeReply::raw(std::string("fake handler failed: ") + e.what(), 500, "text/plain");
    }
    // When the fake is stopping, a 503 goes out at once and the rest of the reply is skipped.
    if (reply.head_delay.count() > 0 && !wait(reply.head_delay)) {
      res.status = 503;
      return;
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    // Tested before body_delay, which therefore has no effect on a dropped reply.
    if (reply.drop_body) {
      // The length is announced and nothing of it comes: the client sees the connection drop.
      res.set_content_provider(reply.body.size(), reply.content_type,
                               [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    if (reply.body_delay.count() == 0) {
      res.set_content(reply.body, reply.content_type);
      return;
    }
    // The provider runs after this function has returned and reply is gone, so it shares ownership
    // of the bytes.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    const auto delay = reply.body_delay;
    res.set_content_provider(body->size(), reply.content_type,
                             [this, body, delay](size_t offset, size_t, httplib::DataSink& sink) {
                               // Only the first call waits; a later call with a higher offset
                               // would just send the remainder. Returning false aborts the
                               // response when stopping.
                               if (offset == 0 && !wait(delay)) return false;
                               sink.write(body->data() + offset, body->size() - offset);
                               return true;
                             });
  }
};

FakeCloud::FakeCloud() : state_(std::make_shared<State>()) {
  state_->server = std::make_unique<httplib::SSLServer>(ca_.server_certificate(), ca_.server_key());
  if (!state_->server->is_valid()) throw std::runtime_error("fake cloud: TLS server not valid");
  auto& server = *state_->server;
  server.set_keep_alive_timeout(1);
  // The answer's head and body go out in separate writes; without this the second waits for the
  // client's delayed acknowledgement, some 40 ms a call, which no real cloud adds.
  server.set_tcp_nodelay(true);
  // A raw pointer, because State owns the server that holds this handler: a shared_ptr here would
  // form a cycle and State would never be freed.
  State* state = state_.get();
  auto handler = [state](const httplib::Request& req, httplib::Response& res) { state->handle(req, res); };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  // Binding happens before the thread starts, so the port is known and a failure can throw with no
  // thread to clean up.
  port_ = server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake cloud: cannot bind 127.0.0.1");
  state_->thread = std::thread([state] { state->server->listen_after_bind(); });
  // A stop() before the loop runs would be lost and the join would wait forever.
  for (int waited = 0; !server.is_running(); ++waited) {
    // Gives up after about 5000 sleeps of 1 ms. The destructor does not run when a constructor
    // throws, and destroying a joinable std::thread terminates the process, hence the join first.
    if (waited > 5000) {
      state_->server->stop();
      state_->thread.join();
      throw std::runtime_error("fake cloud: server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The flag is set and the waiters woken before the join, which would otherwise last as long as the
// pending delays. Only wait() is woken this way: a handler or interceptor that a test holds
// blocked must be released before destruction.
FakeCloud::~FakeCloud() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->stopping_cv.notify_all();
  state_->server->stop();
  if (state_->thread.joinable()) state_->thread.join();
}

cloud_settings::CloudSettings FakeCloud::settings() const {
  return cloud_settings::CloudSettings{base_url(), std::string(default_publishable_key), ca_pem(), base_url()};
}

std::map<std::string, std::optional<std::string>> FakeCloud::process_environment(
    const std::filesystem::path& ca_file) const {
  write_ca_file(ca_file);
  return {{"VEXUL_TEST_CLOUD_URL", base_url()},
          {"VEXUL_TEST_CLOUD_CA", ca_file.string()},
          {"VEXUL_TEST_CLOUD_KEY", std::string(default_publishable_key)}};
}

// Registering the same method and path again replaces the handler; a request already being
// answered finishes with its copy of the old one.
void FakeCloud::on(const std::string& method, const std::string& path, FakeHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handlers[{method, path}] = std::move(handler);
}

void FakeCloud::on_prefix(const std::string& method, const std::string& prefix, FakeHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->prefix_handlers[{method, prefix}] = std::move(handler);
}

// Bound to POST alone, so a GET on the same path does not reach this handler.
void FakeCloud::on_rpc(const std::string& name, FakeHandler handler) {
  on("POST", "/rest/v1/rpc/" + name, std::move(handler));
}

// Being a "*" entry, it yields to a handler set through on() for a specific method on the same
// path.
void FakeCloud::on_auth(const std::string& route, FakeHandler handler) {
  on("*", "/auth/v1/" + route, std::move(handler));
}

void FakeCloud::on_rest(const std::string& route, FakeHandler handler) {
  on("*", "/rest/v1/" + route, std::move(handler));
}

void FakeCloud::intercept(FakeInterceptor interceptor) {
  std::lock_guard lock(state_->mutex);
  state_->interceptor = std::move(interceptor);
}

std::vector<RecordedRequest> FakeCloud::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::optional<RecordedRequest> FakeCloud::last_request() const {
  std::lock_guard lock(state_->mutex);
  if (state_->requests.empty()) return std::nullopt;
  return state_->requests.back();
}

std::size_t FakeCloud::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

// Handlers and the interceptor stay in place; only the records go.
void FakeCloud::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

}  // namespace vexul::testing
