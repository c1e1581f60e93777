#pragma once

// The guarded relay of the interface's own cloud requests (sign-in, tables, its remote
// procedures): only to the built-in base address, only below /auth/v1/ and /rest/v1/, only the
// six methods, with the built-in key, a fixed content type and an allow-list of the caller's
// headers. A refusal is one lower-case code; an HTTP answer of any status is a response.

#include "cloud/cloud_settings.h"
#include "cloud/https_client.h"
#include "support/json_read.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vexul::cloud_proxy {

// The `request` argument of the `cloud_request` command.
struct CloudRequest {
  std::string base_url;  // the base address as the interface's client knows it
  std::string path;      // path and query, below /auth/v1/ or /rest/v1/
  std::string method;    // upper case
  std::optional<std::string> token;
  std::map<std::string, std::string> headers;  // names as the caller wrote them
  std::optional<std::string> body;
};

// Read from an object by key or from an array of the six in this order; `token` and `body` may be
// null (absent from an object too), `headers` may be left out but not null.
constexpr auto json_record(std::type_identity<CloudRequest>) {
  using namespace json_read;
  return record<CloudRequest>("Request", field<&CloudRequest::base_url>("base_url"), field<&CloudRequest::path>("path"),
                              field<&CloudRequest::method>("method"),
                              field<&CloudRequest::token>("token", Presence::nullable),
                              field<&CloudRequest::headers>("headers", Presence::defaulted),
                              field<&CloudRequest::body>("body", Presence::nullable));
}

struct CloudResponse {
  std::uint16_t status = 0;
  std::string body;                            // UTF-8; invalid sequences became U+FFFD
  std::map<std::string, std::string> headers;  // at most content-type and content-range
};

enum class RelayRefusal {
  config_invalid,
  config_mismatch,
  path_denied,
  method_denied,
  request_too_large,
  client_failed,
  network_failed,
  response_failed,
};

// The lower-case code the command answers, e.g. "cloud_path_denied".
std::string_view refusal_code(RelayRefusal refusal);

inline constexpr std::size_t max_path_bytes = 8192;
inline constexpr std::size_t max_token_bytes = 8192;
inline constexpr std::size_t max_body_bytes = 2'000'000;
inline constexpr std::size_t max_caller_header_value_bytes = 1024;
// 25 seconds for the answer and again for its body.
inline constexpr https_client::Limits relay_limits{std::chrono::seconds(25), 64u * 1024u * 1024u};

using RelayResult = std::variant<CloudResponse, RelayRefusal>;

// Where a request that passed the checks on the base address, the path and the method goes.
struct RelayAddress {
  std::string url;   // the built-in base with the checked path and its query, as sent
  std::string path;  // the resolved path, percent-encoded, without the query: what the log shows
};

// The relay's first six checks, in order: the address, or the first refusal (logged as
// "cloud: validation {code}"). No network.
std::variant<RelayAddress, RelayRefusal> relay_address(const cloud_settings::CloudSettings& settings,
                                                       const CloudRequest& request);

// Blocking; stateless; builds and drops its own client. Logs the path without its query, never
// the token, the key or a body.
RelayResult relay_cloud_request(const cloud_settings::CloudSettings& settings, CloudRequest request,
                                https_client::Limits limits = relay_limits);

// The text of the error body's "code" or, when it has no "code" at all, of its "error_code".
std::optional<std::string> response_error_code(const nlohmann::json& body);

// The code unchanged when it is at most 80 of A-Z a-z 0-9 _ (the empty text passes).
std::optional<std::string> sanitize_error_code(std::optional<std::string> code);

// The bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vexul::cloud_proxy
