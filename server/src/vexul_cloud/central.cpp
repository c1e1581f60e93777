/*
 * Answers the requests under the central prefix, each ending in one database function called with
 * the caller's claims. Path, method, bearer and body are checked in that order, and the first
 * check that fails decides the answer. The closing path also verifies a signed envelope and hands
 * on only the payload that was signed, not the body around it. A refusal leaves here as a JSON
 * object with a single `code`, whichever step refused.
 */
#include "vexul_cloud/central.h"

#include <sodium.h>

#include <map>

#include "vexul_cloud/auth.h"
#include "vexul_cloud/crypto.h"

namespace vexul::cloud_server {

namespace {

Answer coded(int status, const std::string& code) { return Answer::of_json({{"code", code}}, status); }

// `length` counts hex digits, two per byte. Upper-case digits are refused, so a value has a single
// spelling.
bool lower_hex(const std::string& text, std::size_t length) {
  return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The pointer leads into `object` and is good only while that object lives unchanged. An absent
// key and a value that is not a string both give null.
const std::string* text_of(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// A number written as 1.0 is a float to the parser and gives nullopt, like an absent key.
std::optional<std::int64_t> integer_of(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<std::int64_t>();
}

// The function's answer, or its refusal as the central's {"code"} with the status of that code.
// P0001 carries the code as its message; a denied access (42501) is `forbidden_code`.
Answer call_central(ServerState& state, const Caller& caller, const std::string& sql, const std::vector<Param>& params,
                    const std::map<std::string, int>& statuses, const std::string& forbidden_code,
                    const char* role = nullptr) {
  Answer answer = as_caller(
      state, caller,
      [&](Connection& db) {
        auto rows = db.exec(sql, params);
        Answer a;
        a.body = rows.text(0, 0);
        return a;
      },
      role);
  if (answer.status == 200) return answer;
  // Parsing without exceptions: a body that is not JSON is no object, both texts stay empty, and
  // the status alone decides below.
  const auto error = json::parse(answer.body, nullptr, false);
  const std::string sqlstate = error.is_object() ? error.value("code", "") : "";
  const std::string message = error.is_object() ? error.value("message", "") : "";
  // A message outside `statuses` is not passed to the client; it falls through to the general
  // codes. "ticket_unknown" becomes a 404 for support, where the map lists it.
  if (sqlstate == "P0001") {
    const auto found = statuses.find(message);
    if (found != statuses.end()) return coded(found->second, message);
  }
  if (sqlstate == "42501") return coded(403, forbidden_code);
  if (answer.status == 409) return coded(409, "busy");
  // Only the class of the status survives here: a 500 becomes 503 "unavailable", a 404 becomes 400
  // "invalid_request".
  return coded(answer.status >= 500 ? 503 : 400, answer.status >= 500 ? "unavailable" : "invalid_request");
}

Answer support(ServerState& state, const Caller& caller, const json& body) {
  static const std::map<std::string, int> statuses = {
      {"invalid_request", 400}, {"operation_conflict", 409}, {"ticket_unknown", 404}};
  // Invalid UTF-8 in the body is replaced while dumping, where the default handler would throw.
  return call_central(state, caller, "select public.central_support_v1($1::jsonb)::text",
                      {body.dump(-1, ' ', false, json::error_handler_t::replace)}, statuses, "forbidden");
}

Answer closing(ServerState& state, const Caller& caller, const json& body) {
  static const std::map<std::string, int> statuses = {
      {"cash_command_invalid", 400},         {"cash_action_unknown", 400},  {"cash_permission_denied", 403},
      {"cash_terminal_not_authorized", 403}, {"cash_session_unknown", 404}, {"cash_request_changed", 409}};
  const auto verified = verify_closing_envelope(body, state.settings.central_signature_label, state.now());
  switch (verified.verdict) {
    case EnvelopeVerdict::valid: break;
    case EnvelopeVerdict::malformed: return coded(400, "cash_command_invalid");
    case EnvelopeVerdict::bad_signature: return coded(401, "cash_signature_invalid");
    case EnvelopeVerdict::expired: return coded(401, "cash_command_expired");
  }
  // Under the service role with the caller's claims: the function is callable only once the
  // signature is verified here.
  return call_central(state, caller, "select public.central_cash_closing_v1($1::jsonb)::text",
                      {verified.payload.dump(-1, ' ', false, json::error_handler_t::replace)}, statuses,
                      "cash_permission_denied", "service_role");
}

}  // namespace

// rfind from position 0 can match only at the start, so this is a prefix test.
bool is_central_path(const std::string& path) { return path.rfind(central_prefix, 0) == 0; }

// The verdict starts as malformed, so the early returns need set nothing. Shape comes first, then
// signature, then time: an envelope both altered and late answers bad_signature. The payload is
// filled only for a valid one.
VerifiedEnvelope verify_closing_envelope(const json& envelope, const std::string& label, std::int64_t now) {
  VerifiedEnvelope out;
  if (!envelope.is_object() || envelope.size() != 2 || envelope.value("action", json()) != "cash_closing") return out;
  const auto proof = envelope.find("proof");
  if (proof == envelope.end() || !proof->is_object()) return out;
  const std::string* payload_text = text_of(*proof, "payload_utf8");
  const std::string* signature_hex = text_of(*proof, "signature_hex");
  if (payload_text == nullptr || signature_hex == nullptr || !lower_hex(*signature_hex, 128)) return out;
  // The payload travels as text because the signature covers its exact bytes; an object written
  // out again could differ from what was signed.
  auto payload = parse_json_body(*payload_text);
  if (!payload || !payload->is_object()) return out;
  const std::string* key_hex = text_of(*payload, "public_key_hex");
  const auto issued = integer_of(*payload, "issued_at");
  const auto expires = integer_of(*payload, "expires_at");
  // An absent `schema` also differs from 1 and is refused. The times are dereferenced only after
  // both are known to be present.
  if (key_hex == nullptr || !lower_hex(*key_hex, 64) || integer_of(*payload, "schema") != 1 ||
      payload->value("type", json()) != "vexul-cash-closing-command" || !issued || !expires ||
      *expires != *issued + 120 || !payload->contains("command")) {
    return out;
  }
  unsigned char signature[crypto_sign_BYTES];
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
  // Digits and lengths were checked above, so both conversions fill their buffers whole: 128
  // digits for 64 bytes, 64 for 32.
  sodium_hex2bin(signature, sizeof signature, signature_hex->data(), signature_hex->size(), nullptr, nullptr, nullptr);
  sodium_hex2bin(key, sizeof key, key_hex->data(), key_hex->size(), nullptr, nullptr, nullptr);
  // The label is part of what is signed, so a signature made under another label does not verify.
  const std::string message = label + "\n" + sha256_hex(*payload_text) + "\n";
  if (crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                  key) != 0) {
    out.verdict = EnvelopeVerdict::bad_signature;
    return out;
  }
  // Checked after the signature, so the times are known to be the signed ones. Issued at 1000 and
  // expiring at 1120, a command is accepted from 700 to 1420, both included.
  if (now < *issued - closing_clock_tolerance_seconds || now > *expires + closing_clock_tolerance_seconds) {
    out.verdict = EnvelopeVerdict::expired;
    return out;
  }
  out.verdict = EnvelopeVerdict::valid;
  // `key_hex` points into this payload, so it is moved only after the key's last use.
  out.payload = std::move(*payload);
  return out;
}

Answer central_route(ServerState& state, const Request& request) {
  // The path must already start with the prefix, as is_central_path tells; the cut does not look
  // at what it removes.
  const std::string route = request.path.substr(std::char_traits<char>::length(central_prefix));
  if (route != "support" && route != "enrollments") return coded(404, "not_found");
  if (request.method != "POST") return coded(405, "method_not_allowed");
  const auto check = check_bearer(state, request);
  if (check.state != BearerState::valid) return coded(401, "unauthorized");
  const auto body = parse_json_body(request.body);
  if (!body || !body->is_object()) return coded(400, route == "support" ? "invalid_request" : "cash_command_invalid");
  return route == "support" ? support(state, check.caller, *body) : closing(state, check.caller, *body);
}

}  // namespace vexul::cloud_server
