/*
 * Turns a failed remote call into one RpcRejection and later reads that record back.
 * classify_rpc_rejection starts from the HTTP status, keeps the body's `code` only if is_kept_code
 * accepts it, and lets the first matching rule set the kind and the reason. The result then goes
 * to operational_block_code, which looks at the protected mark, status and code, not at the kind
 * or message. The two fixed rejections carry no status, and that later step relies on it.
 */
#include "cloud/rpc_rejection.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vexul::rpc_rejection {

namespace {

// Limits the code to characters that can stand in the operator's message as they are: "42501" and
// "PGRST301" pass, while "a-b", an empty text or one of 81 characters does not.
bool is_kept_code(const std::string& code) {
  if (code.empty() || code.size() > 80) return false;
  for (char c : code) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Removes leading and trailing Unicode white space; invalid UTF-8 is left as it is.
std::string_view trim_unicode_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    // `next` steps over one whole code point while `start` waits, so the first character that is
    // not white space stays in the result.
    int32_t next = start;
    UChar32 cp;
    U8_NEXT(bytes, next, length, cp);
    if (cp < 0 || !u_isUWhiteSpace(cp)) break;
    start = next;
  }
  int32_t end = length;
  // `start` is the lower bound of the backward walk, so a text of white space alone ends with both
  // equal and gives an empty view.
  while (end > start) {
    int32_t previous = end;
    UChar32 cp;
    U8_PREV(bytes, start, previous, cp);
    if (cp < 0 || !u_isUWhiteSpace(cp)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// All four conditions must hold: this procedure name, status 400, the kept code P0001 and the
// exact message once trimmed. The same message under another name or status falls through to the
// general rules.
bool is_protected_identity_refusal(std::string_view name, std::uint16_t status, const std::string& code,
                                   const nlohmann::json& body) {
  if (name != "sync_operational_v26" || status != 400 || code != "P0001") return false;
  auto message = body.find("message");
  if (message == body.end() || !message->is_string()) return false;
  return trim_unicode_space(message->get_ref<const std::string&>()) == "existing_identity_protected";
}

}  // namespace

RpcRejection network_rejection() {
  return RpcRejection{"", "Resposta de rede incerta", std::nullopt, false, RejectionKind::network};
}

RpcRejection invalid_response_rejection() {
  return RpcRejection{"", "Resposta inválida", std::nullopt, false, RejectionKind::invalid_response};
}

RpcRejection classify_rpc_rejection(std::string_view name, std::uint16_t status, const nlohmann::json& body) {
  RpcRejection rejection;
  rejection.status = status;
  if (body.is_object()) {
    auto member = body.find("code");
    // A missing, non-text or unacceptable code leaves the field empty; the message of a 500 then
    // reads "(HTTP 500, código ): ".
    if (member != body.end() && member->is_string() && is_kept_code(member->get_ref<const std::string&>())) {
      rejection.code = member->get<std::string>();
    }
  }
  const std::string& code = rejection.code;
  std::string_view reason;
  // The order of the branches decides mixed cases. Status 403 with code PGRST301 is an
  // authentication refusal because the code is tested before the status 403, and a 401 with code
  // 42501 is one too.
  if (body.is_object() && is_protected_identity_refusal(name, status, code, body)) {
    reason = "identidade antiga protegida; alteração mantida pendente para revisão";
    rejection.is_protected = true;
    rejection.kind = RejectionKind::protected_identity;
  } else if (status == 401) {
    reason = "autenticação recusada; entre novamente na conta";
    rejection.kind = RejectionKind::authentication;
  } else if (code == "42883" || code == "PGRST202") {
    reason = "função RPC ausente ou fora do cache";
    rejection.kind = RejectionKind::missing_function;
  } else if (code == "PGRST301" || code == "PGRST303") {
    reason = "autenticação recusada; entre novamente na conta";
    rejection.kind = RejectionKind::authentication;
  } else if (status == 403 || code == "42501") {
    reason = "operação recusada pelo servidor; evento preservado para verificação";
    rejection.kind = RejectionKind::server_refused;
  } else {
    reason = "solicitação recusada; consulte o log local";
    rejection.kind = RejectionKind::other;
  }
  rejection.message = "Sincronização de " + std::string(name) + " recusada (HTTP " + std::to_string(status) +
                      ", código " + code + "): " + std::string(reason) + ". Os dados continuam salvos neste terminal.";
  return rejection;
}

// Authentication refusals leave before the permission test, so a 401 with code 42501 gives no
// blocking code. A missing function or any other kind of refusal gives none either.
std::optional<std::string> operational_block_code(const RpcRejection& rejection) {
  if (rejection.is_protected) return "operational_blocked_identity";
  // Network and invalid-response rejections end here, which keeps the dereferences below valid.
  if (!rejection.status) return std::nullopt;
  if (*rejection.status == 401) return std::nullopt;
  if (rejection.code == "PGRST301" || rejection.code == "PGRST303") return std::nullopt;
  if (*rejection.status == 403 || rejection.code == "42501") return "operational_blocked_permission";
  return std::nullopt;
}

}  // namespace vexul::rpc_rejection
