#pragma once

// Remote procedure calls to the cloud account: one blocking HTTPS POST of a JSON object to
// {base}/rest/v1/rpc/{name}, with the publishable key and the user's bearer token. No retry here:
// a failed call is reported once and the caller decides what becomes of its local data.

#include "cloud/cloud_settings.h"
#include "cloud/https_client.h"
#include "cloud/rpc_rejection.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace vexul::cloud_rpc {

using rpc_rejection::RpcRejection;

inline constexpr std::size_t max_token_bytes = 8192;

// 20 seconds for the answer and again for its body; the body cap keeps a runaway answer from
// filling memory.
inline constexpr https_client::Limits rpc_limits{std::chrono::seconds(20), 64u * 1024u * 1024u};

class CloudConnection {
 public:
  // The access token exactly as the interface passed it.
  const std::string& token() const { return token_; }
  const cloud_settings::CloudSettings& settings() const { return settings_; }
  https_client::HttpsClient& client() const { return *client_; }

 private:
  friend CloudConnection open_cloud_connection(cloud_settings::CloudSettings, std::string, https_client::Limits);
  CloudConnection(cloud_settings::CloudSettings settings, std::string token,
                  std::unique_ptr<https_client::HttpsClient> client)
      : settings_(std::move(settings)), token_(std::move(token)), client_(std::move(client)) {}

  cloud_settings::CloudSettings settings_;
  std::string token_;
  std::unique_ptr<https_client::HttpsClient> client_;
};

// Throws Failure "Entre na conta para sincronizar" for a token of 0 or more than 8192 bytes and
// "Conexão indisponível" when the client cannot be built.
CloudConnection open_cloud_connection(cloud_settings::CloudSettings settings, std::string token,
                                      https_client::Limits limits = rpc_limits);

// The answer's JSON value (null included) or the rejection. A 2xx answer that is not one JSON
// value, or nests arrays and objects past the readers' budget (json_text::nesting_budget), is the
// invalid-response rejection ("Resposta inválida").
using RpcResult = std::variant<nlohmann::json, RpcRejection>;

// `body` is the object of underscore-prefixed parameters; it is sent as compact JSON with keys in
// byte order. Writes the call's lines to the log, never the token, key, body or address.
RpcResult call_cloud_rpc(const CloudConnection& connection, std::string_view name, nlohmann::json body);

// The same call for callers that only report a failure: throws Failure with the rejection's message.
nlohmann::json call_cloud_rpc_json(const CloudConnection& connection, std::string_view name, nlohmann::json body);

}  // namespace vexul::cloud_rpc
