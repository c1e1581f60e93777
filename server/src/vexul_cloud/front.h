#pragma once

// What every route shares: the answer it builds, the server's state, the caller a verified token
// names, the JSON reader with its limits, and the one database transaction of a request run as
// the caller's API role with the token's claims.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vexul_cloud/database.h"
#include "vexul_cloud/settings.h"

namespace vexul::cloud_server {

using nlohmann::json;

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;

  static Answer of_json(const json& value, int status = 200);
  static Answer empty(int status);
};

// PostgREST's error body {"code","message","details","hint"}.
Answer postgrest_error(int status, const std::string& code, const std::string& message,
                       const std::optional<std::string>& details = std::nullopt,
                       const std::optional<std::string>& hint = std::nullopt);
// The HTTP status PostgREST gives a database error; 42501 is 401 for an anonymous caller.
int status_for_sqlstate(const std::string& sqlstate, bool anonymous);
Answer database_error_answer(const DatabaseError& error, bool anonymous);

// The request as the routes see it, independent of the HTTP library.
struct Request {
  std::string method;
  std::string path;  // no query
  std::multimap<std::string, std::string> query;
  std::string body;
  std::function<std::optional<std::string>(const std::string&)> header;
  // The connection's peer as the front accepted it (an IPv4 client as IPv4; never a header's say),
  // as the log names it: the key of the per-address limits. Empty where no connection is behind it.
  std::string client_address;
};

// The caller named by a verified access token, or the anonymous caller.
struct Caller {
  bool anonymous = true;
  std::string user_id;
  std::string session_id;
  // As a hosted gateway sets them for a request without a user's token.
  json claims = {{"role", "anon"}};
  const char* role() const { return anonymous ? "anon" : "authenticated"; }
};

// A JSON body of at most 128 levels of nesting (a deeper one is refused before it is parsed, so
// no parser or database function recurses on it); nullopt when it is not JSON.
std::optional<json> parse_json_body(const std::string& body);

using Clock = std::function<std::int64_t()>;
std::int64_t system_seconds();

class FunctionCatalogue;
struct AuthGuards;

struct ServerState {
  Settings settings;
  std::string jwt_secret;
  std::string publishable_key;
  ConnectionPool pool;
  Clock now;
  std::unique_ptr<FunctionCatalogue> functions;
  std::unique_ptr<AuthGuards> auth_guards;

  ServerState(Settings s, std::string secret, std::string key, Clock clock);
  ~ServerState();
};

// Runs `work` in one transaction as the caller: `set local role`, the claims in
// request.jwt.claims, a statement time limit. A serialization failure or deadlock is tried once
// more; the second is answered 409.
Answer as_caller(ServerState& state, const Caller& caller, const std::function<Answer(Connection&)>& work,
                 const char* role_override = nullptr);

// A role name PostgreSQL takes (the roles are ours, never the request's): anon, authenticated or
// service_role.
void enter_role(Connection& db, const char* role, const json& claims);

// A value of the query string (the first one).
std::optional<std::string> query_value(const Request& request, const std::string& name);

}  // namespace vexul::cloud_server
