#pragma once

// The one HTTPS client of the cloud and update clients, on libcurl: https only, redirects not
// followed unless the limits allow a few (to https only), no proxy taken from the environment, a
// time-out for the answer's head and again for its body (or one for the whole request), and a cap
// on the body read. The body is gathered whole, or handed chunk by chunk to the caller as it
// arrives. A client keeps its connections between requests; it belongs to one thread at a time.
// A request body is sent once: when a reused connection closes before any answer byte, the
// request fails ("connection_closed") instead of being sent again on a new connection, since the
// server may have acted on it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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
  // Redirects followed, to https addresses only; past the count the request fails.
  long max_redirects = 0;
  // The time-out bounds the whole request at once instead of each phase.
  bool whole_request = false;
  // Bounds connecting alone, when shorter than the time-out.
  std::optional<std::chrono::milliseconds> connect_timeout = std::nullopt;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The head of the answer whose body is arriving.
struct ResponseHead {
  std::uint16_t status = 0;
  const HeaderList& headers;
};

// Receives each piece of the body in arrival order; false ends the request as a failure.
using ChunkReceiver = std::function<bool(const ResponseHead& head, std::string_view chunk)>;

struct HttpRequest {
  std::string method;  // GET, HEAD, POST, PUT, PATCH, DELETE
  std::string url;     // already checked by the caller
  HeaderList headers;  // sent in this order, exactly these values
  std::optional<std::string> body;
  // Set: the body goes to the receiver piece by piece (the cap still counts it) and the
  // response's body stays empty.
  ChunkReceiver on_chunk;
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
