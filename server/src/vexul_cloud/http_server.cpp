/*
 * Turns one request into one Answer, choosing the handler by path prefix alone. route_request is
 * the entry: central paths leave first, then the API key is compared, and only then does a path
 * reach the REST, auth or functions branch. Tokens are judged inside the branch, because a table
 * read and an edge function accept different bearer states. A refusal takes the JSON shape of the
 * service whose path was called.
 */
#include "vexul_cloud/http_server.h"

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
  // Only these two states stop a REST call. Any other goes on with the caller check_bearer
  // supplied, whereas function_route insists on a valid token.
  if (check.state == BearerState::malformed || check.state == BearerState::expired) {
    return rest_token_refusal(check.state);
  }
  const Caller& caller = check.caller;
  if (route.rfind("rpc/", 0) == 0) {
    if (request.method != "POST") return postgrest_error(405, "PGRST101", "Only POST calls a function here");
    return call_function(state, caller, route.substr(4), request.body);
  }
  // This runs before any handler sees the route, so a name outside the served tables gets the same
  // 404 whatever the method.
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
  // A link opened from an e-mail cannot add an apikey header, so this one path is exempt, and only
  // for GET.
  const bool is_verify_link = path == "/auth/v1/verify" && request.method == "GET";
  if (!is_verify_link) {
    const auto key = request.header("apikey");
    if (!key || !same_secret(*key, state.publishable_key)) return invalid_api_key();
  }
  try {
    // Each substr length equals its prefix: "/rest/v1/" has 9 characters, so "/rest/v1/rpc/f"
    // becomes "rpc/f" and rest_route then cuts 4 more to get "f".
    if (path.rfind("/rest/v1/", 0) == 0) return rest_route(state, request, path.substr(9));
    if (path.rfind("/auth/v1/", 0) == 0) return auth_route(state, path.substr(9), request);
    if (path.rfind("/functions/v1/", 0) == 0) return function_route(state, request, path.substr(14));
  } catch (const DatabaseError& e) {
    // Covers the three branches above; central_route runs outside this try, so its exceptions
    // reach the caller.
    return database_error_answer(e, true);
  }
  return Answer::of_json({{"message", "no Route matched with those values"}}, 404);
}

}  // namespace vexul::cloud_server
