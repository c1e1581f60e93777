#pragma once

// The one HTTPS client of the cloud clients, on libcurl: https only, redirects never followed,
// no proxy taken from the environment, a time-out for the answer's head and again for its body,
// and a cap on the body read. A client keeps its connections between requests; it belongs to
// one thread at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vexul::https_client {

struct Limits {
  // Bounds the wait for the answer's head (connecting included) and, again, reading its body.
  std::chrono::milliseconds timeout;
  // Largest answer body read; a longer one fails the request while reading the body.
  std::size_t max_response_body;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // GET, HEAD, POST, PUT, PATCH, DELETE
  std::string url;     // already checked by the caller
  HeaderList headers;  // sent in this order, exactly these values
  std::optional<std::string> body;
};

struct HttpResponse {
  std::uint16_t status = 0;
  HeaderList headers;  // names as received, values without surrounding white space
  std::string body;
  // Time from the start of the request to the arrival of the answer's head.
  std::chrono::steady_clock::duration head_elapsed{};
};

struct HttpFailure {
  // Set when the head had arrived and reading the body failed.
  std::optional<std::uint16_t> status;
  std::chrono::steady_clock::duration head_elapsed{};
  // The kind of failure and its cause, without the request address.
  std::string description;
};

using HttpResult = std::variant<HttpResponse, HttpFailure>;

class HttpsClient {
 public:
  // Nothing when libcurl cannot make a handle.
  static std::unique_ptr<HttpsClient> create(Limits limits, std::optional<std::string> trusted_ca_pem);
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // Blocking. A header value holding CR, LF or NUL is refused before anything is sent.
  HttpResult send(const HttpRequest& request);

  const Limits& limits() const { return limits_; }

 private:
  HttpsClient(void* handle, Limits limits, std::optional<std::string> trusted_ca_pem);
  void* handle_;
  Limits limits_;
  std::optional<std::string> trusted_ca_pem_;
};

// True when the text may be sent as a header value (no CR, LF or NUL).
bool is_sendable_header_value(std::string_view value);

}  // namespace vexul::https_client
