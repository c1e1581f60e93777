#include "cloud/cloud_rpc.h"

#include "support/failure.h"
#include "support/json_text.h"
#include "support/log_sink.h"

namespace vexul::cloud_rpc {

namespace {

using Clock = std::chrono::steady_clock;

long long whole_ms(Clock::duration elapsed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

void log_line(const std::string& line) { log_sink::write_log_line(line); }

}  // namespace

CloudConnection open_cloud_connection(cloud_settings::CloudSettings settings, std::string token,
                                      https_client::Limits limits) {
  if (token.empty() || token.size() > max_token_bytes) throw Failure("Entre na conta para sincronizar");
  auto client = https_client::HttpsClient::create(limits, settings.trusted_ca_pem);
  if (!client) throw Failure("Conexão indisponível");
  return CloudConnection(std::move(settings), std::move(token), std::move(client));
}

RpcResult call_cloud_rpc(const CloudConnection& connection, std::string_view name, nlohmann::json body) {
  const auto started = Clock::now();
  const std::string procedure(name);
  https_client::HttpRequest request;
  request.method = "POST";
  request.url = connection.settings().base_url + "/rest/v1/rpc/" + procedure;
  request.headers = {
      {"apikey", connection.settings().publishable_key},
      {"Authorization", "Bearer " + connection.token()},
      {"Content-Type", "application/json"},
  };
  request.body = body.dump();

  auto sent = connection.client().send(request);
  if (auto* failure = std::get_if<https_client::HttpFailure>(&sent)) {
    if (failure->status) {
      // The head came but the body did not: whether the call took effect is unknown.
      log_line("rpc: " + procedure + " status=" + std::to_string(*failure->status) +
               " headers_ms=" + std::to_string(whole_ms(failure->head_elapsed)));
    }
    log_line("rpc: " + procedure + " network_error=" + failure->description);
    return rpc_rejection::network_rejection();
  }
  auto& response = std::get<https_client::HttpResponse>(sent);
  log_line("rpc: " + procedure + " status=" + std::to_string(response.status) +
           " headers_ms=" + std::to_string(whole_ms(response.head_elapsed)));

  // The readers' own JSON reader, so the rows meet the same number rules as any other value, and
  // its nesting budget: the steps copy and write the rows out again, which recurses.
  nlohmann::json parsed;
  bool valid_json = true;
  try {
    parsed = json_text::parse(response.body);
  } catch (const json_messages::ReadError&) {
    valid_json = false;
  }
  if (response.status >= 200 && response.status <= 299) {
    log_line("rpc_complete: method=" + procedure + " elapsed_ms=" + std::to_string(whole_ms(Clock::now() - started)) +
             " valid_json=" + (valid_json ? "true" : "false"));
    if (!valid_json) return rpc_rejection::invalid_response_rejection();
    return parsed;
  }
  if (!valid_json) parsed = nullptr;
  RpcRejection rejection = rpc_rejection::classify_rpc_rejection(name, response.status, parsed);
  log_line("rpc: " + procedure + " server_code=" + rejection.code);
  return rejection;
}

nlohmann::json call_cloud_rpc_json(const CloudConnection& connection, std::string_view name, nlohmann::json body) {
  auto result = call_cloud_rpc(connection, name, std::move(body));
  if (auto* rejection = std::get_if<RpcRejection>(&result)) throw Failure(rejection->message);
  return std::move(std::get<nlohmann::json>(result));
}

}  // namespace vexul::cloud_rpc
