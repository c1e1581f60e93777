/*
 * Carries a relayed cloud request from raw arguments to a JSON answer. cloud_request_command reads
 * the record, cloud_request relays it and turns a refusal into a Failure, and cloud_response_json
 * writes what came back.
 */
#include "commands/cloud_request.h"

#include "support/failure.h"
#include "support/json_args.h"

namespace vexul::cloud_request {

nlohmann::ordered_json cloud_response_json(const cloud_proxy::CloudResponse& response) {
  nlohmann::ordered_json headers = nlohmann::ordered_json::object();
  // Assignment by name: if a header name came twice, the last value would stand.
  for (const auto& [name, value] : response.headers) headers[name] = value;
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  // An ordered_json keeps insertion order, so the order of these assignments is the key order of
  // the answer.
  answer["status"] = response.status;
  answer["body"] = response.body;
  answer["headers"] = std::move(headers);
  return answer;
}

nlohmann::ordered_json cloud_request(const cloud_settings::CloudSettings& settings, cloud_proxy::CloudRequest request) {
  // The request is moved into the relay and must not be used after this line.
  auto result = cloud_proxy::relay_cloud_request(settings, std::move(request));
  if (auto* refusal = std::get_if<cloud_proxy::RelayRefusal>(&result)) {
    throw Failure(std::string(cloud_proxy::refusal_code(*refusal)));
  }
  return cloud_response_json(std::get<cloud_proxy::CloudResponse>(result));
}

nlohmann::ordered_json cloud_request_command(const cloud_settings::CloudSettings& settings,
                                             const nlohmann::json& args) {
  auto request = json_args::required<cloud_proxy::CloudRequest>(args, "cloud_request", "request");
  return cloud_request(settings, std::move(request));
}

}  // namespace vexul::cloud_request
