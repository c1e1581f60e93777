#pragma once

// A refused remote procedure call: the server's code when it is safe to keep, the operator's
// message and which of the refusal kinds it is.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::rpc_rejection {

// Which rule classified the refusal; the first two are the transport's own failures.
enum class RejectionKind {
  network,             // no answer ("Resposta de rede incerta")
  invalid_response,    // a 2xx answer that is not one JSON value ("Resposta inválida")
  protected_identity,  // the old identity is protected; the change stays pending for review
  authentication,      // the user must sign in again
  missing_function,    // the remote procedure does not exist (or is not in the schema cache)
  server_refused,      // refused by the server's permissions
  other,               // any other refusal
};

struct RpcRejection {
  std::string code;  // empty, or 1 to 80 of A-Z a-z 0-9 _
  std::string message;
  std::optional<std::uint16_t> status;
  bool is_protected = false;
  RejectionKind kind = RejectionKind::other;
};

// The transport's own failures: empty code, no status.
RpcRejection network_rejection();
RpcRejection invalid_response_rejection();

// Classifies an answer outside 200..299; `body` is JSON null when the body was not JSON.
RpcRejection classify_rpc_rejection(std::string_view name, std::uint16_t status, const nlohmann::json& body);

// The blocking code an operational push keeps for this refusal, if any.
std::optional<std::string> operational_block_code(const RpcRejection& rejection);

}  // namespace vexul::rpc_rejection
