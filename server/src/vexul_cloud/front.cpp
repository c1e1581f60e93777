#include "vexul_cloud/front.h"

#include <sched.h>

#include <algorithm>
#include <chrono>

#include "vexul_cloud/auth_limits.h"
#include "vexul_cloud/rpc.h"

namespace vexul::cloud_server {

Answer Answer::of_json(const json& value, int status) {
  Answer a;
  a.status = status;
  a.body = value.dump(-1, ' ', false, json::error_handler_t::replace);
  return a;
}

Answer Answer::empty(int status) {
  Answer a;
  a.status = status;
  a.content_type.clear();
  return a;
}

Answer postgrest_error(int status, const std::string& code, const std::string& message,
                       const std::optional<std::string>& details, const std::optional<std::string>& hint) {
  json body = {{"code", code}, {"message", message}, {"details", nullptr}, {"hint", nullptr}};
  if (details) body["details"] = *details;
  if (hint) body["hint"] = *hint;
  return Answer::of_json(body, status);
}

int status_for_sqlstate(const std::string& code, bool anonymous) {
  const auto starts = [&](const char* prefix) { return code.rfind(prefix, 0) == 0; };
  if (code == "42501") return anonymous ? 401 : 403;
  if (code == "P0001") return 400;
  if (code == "23503" || code == "23505") return 409;
  if (code == "40001" || code == "40P01") return 409;
  if (code == "25006") return 405;
  if (code == "42883" || code == "42P01") return 404;
  if (code == "42P17") return 500;
  // PTxyz: a procedure asking for HTTP status xyz.
  if (code.size() == 5 && starts("PT")) {
    const int status = std::atoi(code.c_str() + 2);
    if (status >= 400 && status <= 599) return status;
  }
  if (starts("08") || starts("53")) return 503;
  if (starts("0L") || starts("0P") || starts("28")) return 403;
  if (starts("09") || starts("25") || starts("2D") || starts("38") || starts("39") || starts("3B") || starts("40") ||
      starts("54") || starts("55") || starts("57") || starts("58") || starts("F0") || starts("HV") || starts("P0") ||
      starts("XX")) {
    return 500;
  }
  return 400;
}

Answer database_error_answer(const DatabaseError& error, bool anonymous) {
  // A lost database is the API's own failure, answered in its own words, not libpq's.
  if (error.sqlstate.rfind("08", 0) == 0) {
    return postgrest_error(503, "PGRST000", "Could not connect with the database");
  }
  return postgrest_error(status_for_sqlstate(error.sqlstate, anonymous), error.sqlstate, error.message, error.detail,
                         error.hint);
}

std::optional<json> parse_json_body(const std::string& body) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > 128) return std::nullopt;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  auto value = json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::int64_t system_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

namespace {

// The setting, or for 0 twice the cores this process may run on (the database's too, on one
// machine), at least 2 so that one slow request never holds every connection. A transaction
// waiting for its commit's flush holds a connection and no core: with many shops' sales at once,
// as many as the cores left the cores idle through each flush and every request waiting (p95 of a
// thousand terminals 93 to 352 ms, twice as many 14 to 33 ms); one shop's sales, queued on its
// numbering row, pay a little for it (p95 18 to 21 ms, then 29 to 33 ms).
int connections_for(int setting) {
  if (setting > 0) return setting;
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int count = sched_getaffinity(0, sizeof(cores), &cores) == 0 ? CPU_COUNT(&cores) : 1;
  return std::max(2, 2 * count);
}

}  // namespace

ServerState::ServerState(Settings s, std::string secret, std::string key, Clock clock)
    : settings(std::move(s)),
      jwt_secret(std::move(secret)),
      publishable_key(std::move(key)),
      pool(settings.front_role.empty() ? settings.database : with_user(settings.database, settings.front_role),
           connections_for(settings.database_connections)),
      now(std::move(clock)),
      functions(std::make_unique<FunctionCatalogue>()),
      auth_guards(std::make_unique<AuthGuards>(settings.password_checks_at_once)) {}

ServerState::~ServerState() = default;

void enter_role(Connection& db, const char* role, const json& claims) {
  const std::string r(role);
  if (r != "anon" && r != "authenticated" && r != "service_role") throw std::logic_error("unknown role");
  // Sent ahead, with the begin, to travel with the request's first statement: set_config('role',
  // ..., true) is `set local role`.
  db.send_ahead(
      "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true),"
      " set_config('statement_timeout', '30s', true)",
      {r, claims.dump(-1, ' ', false, json::error_handler_t::replace)});
}

Answer as_caller(ServerState& state, const Caller& caller, const std::function<Answer(Connection&)>& work,
                 const char* role_override) {
  for (int attempt = 0;; ++attempt) {
    try {
      auto db = state.pool.acquire();
      return db->transaction([&](Connection& c) {
        enter_role(c, role_override != nullptr ? role_override : caller.role(), caller.claims);
        return work(c);
      });
    } catch (const DatabaseError& e) {
      const bool retry = (e.sqlstate == "40001" || e.sqlstate == "40P01") && attempt == 0;
      if (!retry) return database_error_answer(e, caller.anonymous);
    }
  }
}

std::optional<std::string> query_value(const Request& request, const std::string& name) {
  auto found = request.query.find(name);
  if (found == request.query.end()) return std::nullopt;
  return found->second;
}

}  // namespace vexul::cloud_server
