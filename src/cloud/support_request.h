#pragma once

// The support exchange with the central service: one HTTPS POST of a JSON object to the central's
// support address, sent with the sync run's cloud client and its bearer token. No retry here.

#include "cloud/cloud_rpc.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace vexul::support_request {

inline constexpr std::string_view support_path = "/api/public/windows/v1/support";

// The 2xx answer's body as JSON (any value). Failures: "Chamado permanece salvo neste terminal;
// conexão com a Central indisponível" (no answer), "Recibo de suporte inválido" (a 2xx body that is
// not JSON), "A Central ainda não confirmou o chamado; fila local preservada" (any other status).
// Writes the status to the log, never the token or the body.
nlohmann::json post_support_request(const cloud_rpc::CloudConnection& connection, const nlohmann::json& body);

}  // namespace vexul::support_request
