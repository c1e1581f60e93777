/*
 * Checks a request to manage an operator's account, replaces the password with its hash and passes
 * the rest to the SQL function operational_users_v1. Checks run from cheap to costly, so a request
 * refused for its shape never reaches hashing or the database. A successful answer is returned as
 * it came; a failed one is rewritten into the {ok, code, error} form that refusal builds.
 */
#include "vexul_cloud/operational_users.h"

#include <map>

#include "vexul_cloud/auth.h"
#include "vexul_cloud/auth_limits.h"
#include "vexul_cloud/crypto.h"
#include "vexul_cloud/rpc.h"

namespace vexul::cloud_server {

namespace {

Answer refusal(int status, const std::string& code, const std::string& error) {
  return Answer::of_json({{"ok", false}, {"code", code}, {"error", error}}, status);
}

// A refusal raised by the SQL function (P0001, its message the code) to its HTTP status.
int status_for_code(const std::string& code) {
  static const std::map<std::string, int> statuses = {{"admin_permission_required", 403},
                                                      {"store_access_denied", 403},
                                                      {"account_exists", 409},
                                                      {"account_not_managed", 403},
                                                      {"invalid", 400},
                                                      {"weak_password", 400},
                                                      {"operation_conflict", 409},
                                                      {"not_found", 404}};
  // A code missing from the table still gives a refusal, with 400, so a new SQL code works before
  // it is listed here.
  auto found = statuses.find(code);
  return found == statuses.end() ? 400 : found->second;
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "ação" is 6 bytes but 4
// characters.
std::size_t characters(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

bool is_text(const json& body, const char* name) { return body.contains(name) && body[name].is_string(); }

}  // namespace

Answer operational_users(ServerState& state, const Caller& caller, const Request& request) {
  auto parsed = parse_json_body(request.body);
  if (!parsed || !parsed->is_object()) return refusal(400, "invalid", "Corpo da requisição inválido.");
  json& body = *parsed;
  // The types are checked before the conversions below, because nlohmann's json throws when a
  // non-string is read as a string.
  if (!is_text(body, "action") || !is_text(body, "store")) {
    return refusal(400, "invalid", "Informe a ação e o estabelecimento.");
  }
  const std::string action = body["action"];
  // The payload is a copy: the password is removed from it for every action, while body keeps it
  // for the hashing below.
  json payload = body;
  payload.erase("action");
  payload.erase("password");
  if (action == "create" || action == "reset") {
    if (!is_text(body, "password")) return refusal(400, "invalid", "Informe a senha.");
    const std::string password = body["password"];
    const auto length = characters(password);
    // Both ends are allowed: 12 and 128 pass, 11 and 129 do not.
    if (length < 12 || length > 128) {
      return refusal(400, "weak_password", "A senha deve ter de 12 a 128 caracteres.");
    }
    if (action == "create") {
      if (!is_text(body, "email") || !looks_like_email(body["email"].get<std::string>())) {
        return refusal(400, "invalid", "Informe um e-mail válido.");
      }
    }
    // Assigned last, so for create and reset it overwrites any password_hash the client sent.
    payload["password_hash"] = state.auth_guards->password_work.run(
        [&] { return hash_password(password, state.settings.argon2_memory_kib, state.settings.argon2_iterations); });
  } else if (action != "capabilities") {
    return refusal(400, "invalid", "Ação desconhecida.");
  }
  const json args = {{"_action", action}, {"_payload", payload}};
  Answer answer = call_function(state, caller, "operational_users_v1", args.dump(), "service_role");
  if (answer.status >= 200 && answer.status < 300) return answer;
  // The function's refusals come back in PostgREST's form; the page reads {error, code}.
  auto error = json::parse(answer.body, nullptr, false);
  // A body that is not JSON parses to a discarded value instead of throwing; both strings are then
  // empty and the final refusal answers.
  const std::string sqlstate = error.is_object() ? error.value("code", std::string()) : std::string();
  const std::string message = error.is_object() ? error.value("message", std::string()) : std::string();
  if (sqlstate == "P0001") {
    // The message doubles as the code: "account_exists" gives 409 with that code, and the details,
    // when they are text, become the sentence shown.
    const std::string text =
        error.is_object() && error["details"].is_string() ? error["details"].get<std::string>() : message;
    return refusal(status_for_code(message), message, text);
  }
  if (sqlstate == "42501") {
    return refusal(403, "store_access_denied", "A conta autenticada não possui acesso a este estabelecimento.");
  }
  // SQLSTATE class 22 is data exceptions, for example 22P02 for a malformed value.
  if (sqlstate.rfind("22", 0) == 0) return refusal(400, "invalid", "Dados do cadastro inválidos.");
  // Server errors become 503 and other statuses stay: 500 turns into 503, 404 remains 404.
  return refusal(answer.status >= 500 ? 503 : answer.status, "authorization_unavailable",
                 "Não foi possível consultar a autorização da loja.");
}

}  // namespace vexul::cloud_server
