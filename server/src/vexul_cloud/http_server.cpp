#include "vexul_cloud/http_server.h"

#include <httplib.h>

#include <chrono>

#include "vexul_cloud/auth.h"
#include "vexul_cloud/central.h"
#include "vexul_cloud/crypto.h"
#include "vexul_cloud/operational_users.h"
#include "vexul_cloud/rpc.h"
#include "vexul_cloud/tables.h"
#include "vexul_cloud/updates.h"

namespace vexul::cloud_server {

namespace {

Answer invalid_api_key() {
  return Answer::of_json({{"message", "Invalid API key"}, {"hint", "Double check the provided API key."}}, 401);
}

// PostgREST's answer to a token it cannot accept.
Answer rest_token_refusal(BearerState state) {
  Answer a = state == BearerState::expired ? postgrest_error(401, "PGRST303", "JWT expired")
                                           : postgrest_error(401, "PGRST301", "JWT could not be verified");
  a.headers.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\"");
  return a;
}

Answer rest_route(ServerState& state, const Request& request, const std::string& route) {
  const auto check = check_bearer(state, request);
  if (check.state == BearerState::malformed || check.state == BearerState::expired) {
    return rest_token_refusal(check.state);
  }
  const Caller& caller = check.caller;
  if (route.rfind("rpc/", 0) == 0) {
    if (request.method != "POST") return postgrest_error(405, "PGRST101", "Only POST calls a function here");
    return call_function(state, caller, route.substr(4), request.body);
  }
  if (!is_served_table(route)) {
    return postgrest_error(404, "PGRST205", "Could not find the table 'public." + route + "' in the schema cache");
  }
  if (request.method == "GET" || request.method == "HEAD") return read_table(state, caller, route, request);
  if (request.method == "POST") return insert_rows(state, caller, route, request);
  return postgrest_error(405, "PGRST101", "Only GET and POST are served on this table");
}

Answer function_route(ServerState& state, const Request& request, const std::string& name) {
  if (name != "operational-users")
    return Answer::of_json({{"code", "NOT_FOUND"}, {"message", "Function not found"}}, 404);
  if (request.method != "POST") return Answer::of_json({{"code", "METHOD"}, {"message", "Use POST"}}, 405);
  const auto check = check_bearer(state, request);
  if (check.state != BearerState::valid) {
    return Answer::of_json({{"ok", false}, {"code", "unauthorized"}, {"error", "Invalid JWT"}}, 401);
  }
  return operational_users(state, check.caller, request);
}

}  // namespace

Answer route_request(ServerState& state, const Request& request) {
  const std::string& path = request.path;
  // The terminals send the central's requests with their bearer token only, no API key.
  if (is_central_path(path)) return central_route(state, request);
  const bool is_verify_link = path == "/auth/v1/verify" && request.method == "GET";
  if (!is_verify_link) {
    const auto key = request.header("apikey");
    if (!key || !same_secret(*key, state.publishable_key)) return invalid_api_key();
  }
  try {
    if (path.rfind("/rest/v1/", 0) == 0) return rest_route(state, request, path.substr(9));
    if (path.rfind("/auth/v1/", 0) == 0) return auth_route(state, path.substr(9), request);
    if (path.rfind("/functions/v1/", 0) == 0) return function_route(state, request, path.substr(14));
  } catch (const DatabaseError& e) {
    return database_error_answer(e, true);
  }
  return Answer::of_json({{"message", "no Route matched with those values"}}, 404);
}

struct HttpsServer::Impl {
  ServerState& state;
  std::function<void(const std::string&)> log;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;

  void handle(const httplib::Request& req, httplib::Response& res) {
    const auto started = std::chrono::steady_clock::now();
    Answer answer;
    if (req.method == "OPTIONS") {
      answer = Answer::empty(204);
    } else {
      Request request;
      request.method = req.method;
      request.path = req.path;
      for (const auto& [key, value] : req.params) request.query.emplace(key, value);
      request.body = req.body;
      request.client_address = req.remote_addr;
      request.header = [&req](const std::string& name) -> std::optional<std::string> {
        if (!req.has_header(name.c_str())) return std::nullopt;
        return req.get_header_value(name.c_str());
      };
      try {
        answer = route_request(state, request);
      } catch (const std::exception&) {
        answer = postgrest_error(500, "PGRST000", "Internal server error");
      }
    }
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name.c_str(), value);
    if (!answer.content_type.empty()) res.set_content(answer.body, answer.content_type.c_str());
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // The path only: a query may carry a link's token, and bodies and headers carry secrets.
    log(req.method + " " + req.path + " " + std::to_string(answer.status) + " " + std::to_string(ms) + "ms");
  }
};

HttpsServer::HttpsServer(ServerState& state, std::function<void(const std::string&)> log)
    : impl_(std::make_unique<Impl>(Impl{state, std::move(log), nullptr, {}, 0})) {
  const auto& s = state.settings;
  impl_->server = std::make_unique<httplib::SSLServer>(s.tls_certificate.c_str(), s.tls_key.c_str());
  if (!impl_->server->is_valid()) {
    throw std::runtime_error("the TLS certificate " + s.tls_certificate.string() + " or its key cannot be used");
  }
  auto& server = *impl_->server;
  const int threads = s.threads;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  server.set_payload_max_length(s.max_body_bytes);
  server.set_tcp_nodelay(true);
  // A sync run makes hundreds of calls on one connection; each new one costs a TLS handshake.
  server.set_keep_alive_timeout(5);
  server.set_keep_alive_max_count(10000);
  server.set_read_timeout(30, 0);
  server.set_write_timeout(30, 0);
  // Every answer may be read by the web view's page (an app:// origin): tokens travel in headers,
  // never in cookies, so no origin gains anything by it.
  server.set_default_headers({{"Access-Control-Allow-Origin", "*"},
                              {"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
                              {"Access-Control-Allow-Headers",
                               "authorization, apikey, content-type, x-client-info, prefer, accept, accept-profile, "
                               "content-profile, range, range-unit, x-supabase-api-version"},
                              {"Access-Control-Expose-Headers", "content-range, x-supabase-api-version"},
                              {"Access-Control-Max-Age", "600"}});
  Impl* impl = impl_.get();
  auto handler = [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
  add_update_routes(server, state, impl->log);
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  // A body over the limit is refused by the library before any route sees it, in the error form
  // of the route it was sent to: the auth service's clients read `error_code`.
  server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (res.status != 413) return;
    if (req.path.rfind("/auth/v1/", 0) == 0) {
      const Answer answer = auth_error(413, "request_entity_too_large", "Request body too large");
      res.set_content(answer.body, answer.content_type.c_str());
    } else {
      res.set_content(R"({"code":"PGRST413","message":"Payload too large","details":null,"hint":null})",
                      "application/json; charset=utf-8");
    }
  });
}

HttpsServer::~HttpsServer() { stop(); }

int HttpsServer::bind() {
  const auto& s = impl_->state.settings;
  if (s.port == 0) {
    impl_->port = impl_->server->bind_to_any_port(s.listen_address.c_str());
  } else {
    impl_->port = impl_->server->bind_to_port(s.listen_address.c_str(), s.port) ? s.port : -1;
  }
  if (impl_->port <= 0) {
    throw std::runtime_error("cannot listen on " + s.listen_address + ":" + std::to_string(s.port));
  }
  return impl_->port;
}

void HttpsServer::serve() { impl_->server->listen_after_bind(); }

void HttpsServer::start() {
  impl_->thread = std::thread([this] { serve(); });
  // A stop() before the loop runs would be lost, and the join would wait for ever.
  for (int waited = 0; !impl_->server->is_running(); ++waited) {
    if (waited > 10000) {
      stop();
      throw std::runtime_error("the HTTPS server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void HttpsServer::stop() {
  if (impl_ && impl_->server) impl_->server->stop();
  if (impl_ && impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace vexul::cloud_server
