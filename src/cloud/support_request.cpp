/*
 * Sends one support request to the central service and returns the parsed receipt. A missing
 * answer, a status outside 200..299 and an unreadable body are tested in that order, and each ends
 * in a Failure with its own operator text.
 */
#include "cloud/support_request.h"

#include "support/failure.h"
#include "support/json_read.h"
#include "support/json_text.h"
#include "support/log_sink.h"

#include <string>
#include <variant>

namespace vexul::support_request {

nlohmann::json post_support_request(const cloud_rpc::CloudConnection& connection, const nlohmann::json& body) {
  https_client::HttpRequest request;
  request.method = "POST";
  request.url = connection.settings().central_base_url + std::string(support_path);
  request.headers = {
      {"Authorization", "Bearer " + connection.token()},
      {"Content-Type", "application/json"},
  };
  request.body = json_read::compact_text(body);
  const auto sent = connection.client().send(request);
  // The transport's description goes to the log only. Since this branch throws, the std::get below
  // can rely on holding a response.
  if (const auto* failure = std::get_if<https_client::HttpFailure>(&sent)) {
    log_sink::write_log_line("support: network_error=" + failure->description);
    throw Failure("Chamado permanece salvo neste terminal; conexão com a Central indisponível");
  }
  const auto& response = std::get<https_client::HttpResponse>(sent);
  log_sink::write_log_line("support: status=" + std::to_string(response.status));
  // Tested before parsing, so a 500 with a valid JSON body is still no receipt.
  if (response.status < 200 || response.status > 299) {
    throw Failure("A Central ainda não confirmou o chamado; fila local preservada");
  }
  try {
    return json_text::parse(response.body);  // nested past the readers' budget: no receipt
  } catch (const json_messages::ReadError&) {
    throw Failure("Recibo de suporte inválido");
  }
}

}  // namespace vexul::support_request
