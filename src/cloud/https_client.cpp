#include "cloud/https_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string_view>

namespace vexul::https_client {

namespace {

using Clock = std::chrono::steady_clock;

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// What one transfer gathers through libcurl's callbacks.
struct Transfer {
  const Limits* limits = nullptr;
  Clock::time_point started;
  std::optional<Clock::time_point> head_at;
  int pending_status = 0;  // status of the head being read (1xx heads are skipped)
  HeaderList headers;
  std::string body;
  std::size_t body_bytes = 0;
  bool timed_out = false;
  bool too_large = false;
  bool refused_by_receiver = false;
  const ChunkReceiver* receiver = nullptr;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  std::string_view line(data, total);
  if (line.starts_with("HTTP/")) {
    // A new head begins (after a 1xx answer, for instance): start its list afresh.
    t->headers.clear();
    t->pending_status = 0;
    auto space = line.find(' ');
    if (space != std::string_view::npos && space + 4 <= line.size()) {
      int code = 0;
      auto digits = line.substr(space + 1, 3);
      std::from_chars(digits.data(), digits.data() + digits.size(), code);
      t->pending_status = code;
    }
    return total;
  }
  std::string_view trimmed = trim_spaces(line);
  if (trimmed.empty()) {
    if (t->pending_status >= 200 && !t->head_at) t->head_at = Clock::now();
    return total;
  }
  auto colon = trimmed.find(':');
  if (colon != std::string_view::npos) {
    t->headers.emplace_back(std::string(trimmed.substr(0, colon)), std::string(trim_spaces(trimmed.substr(colon + 1))));
  }
  return total;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  // Deliberately narrower: an answer is read only up to the cap (64 MiB for relay and RPCs), not whole, so an endless
  // one cannot use up memory.
  if (total > t->limits->max_response_body - t->body_bytes) {
    t->too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  t->body_bytes += total;
  if (t->receiver != nullptr) {
    const ResponseHead head{static_cast<std::uint16_t>(t->pending_status), t->headers};
    if (!(*t->receiver)(head, std::string_view(data, total))) {
      t->refused_by_receiver = true;
      return 0;
    }
    return total;
  }
  t->body.append(data, total);
  return total;
}

// The request body, handed to libcurl once. libcurl sends a request again on a new connection
// when a reused one closed before any answer byte; a body it cannot rewind ends that request as
// a failure instead, so a call that may have taken effect is never made twice unseen.
struct BodyReader {
  std::string_view rest;
  bool rewind_refused = false;
};

std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* reader = static_cast<BodyReader*>(user);
  const std::size_t n = std::min(size * count, reader->rest.size());
  std::memcpy(buffer, reader->rest.data(), n);
  reader->rest.remove_prefix(n);
  return n;
}

int refuse_rewind(void* user, curl_off_t, int) {
  static_cast<BodyReader*>(user)->rewind_refused = true;
  return CURL_SEEKFUNC_CANTSEEK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  const auto phase_start = t->head_at && !t->limits->whole_request ? *t->head_at : t->started;
  if (now - phase_start > t->limits->timeout) {
    t->timed_out = true;
    return 1;
  }
  return 0;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

std::string host_of(const std::string& url) {
  std::string host;
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return host;
  char* part = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = part;
    curl_free(part);
  }
  curl_url_cleanup(parsed);
  return host;
}

// libcurl's diagnostic, made into one log-safe line that does not hold the address.
std::string describe_failure(CURLcode code, const char* error_buffer, const Transfer& t, const HttpRequest& request,
                             const BodyReader& body) {
  if (body.rewind_refused) {
    return "connection_closed: the reused connection closed before any answer; the request was not sent again";
  }
  if (t.timed_out) {
    return std::string(t.head_at ? "timeout: body not read within " : "timeout: no answer within ") +
           std::to_string(t.limits->timeout.count()) + " ms";
  }
  if (t.too_large) {
    return "body_too_large: answer body over " + std::to_string(t.limits->max_response_body) + " bytes";
  }
  if (t.refused_by_receiver) return "receiver_refused: the body was refused while it arrived";
  std::string cause = error_buffer != nullptr && *error_buffer ? error_buffer : "";
  replace_all(cause, request.url, "");
  replace_all(cause, host_of(request.url), "<host>");
  for (char& c : cause) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  std::string out = curl_easy_strerror(code);
  if (!cause.empty()) out += " (" + cause + ")";
  return out;
}

}  // namespace

bool is_sendable_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::unique_ptr<HttpsClient> HttpsClient::create(Limits limits, std::optional<std::string> trusted_ca_pem) {
  global_init_once();
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return nullptr;
  return std::unique_ptr<HttpsClient>(new HttpsClient(handle, limits, std::move(trusted_ca_pem)));
}

HttpsClient::HttpsClient(void* handle, Limits limits, std::optional<std::string> trusted_ca_pem)
    : handle_(handle), limits_(limits), trusted_ca_pem_(std::move(trusted_ca_pem)) {}

HttpsClient::~HttpsClient() { curl_easy_cleanup(static_cast<CURL*>(handle_)); }

HttpResult HttpsClient::send(const HttpRequest& request) {
  Transfer t;
  t.limits = &limits_;
  t.started = Clock::now();
  if (request.on_chunk) t.receiver = &request.on_chunk;

  for (const auto& [name, value] : request.headers) {
    if (!is_sendable_header_value(value) || !is_sendable_header_value(name)) {
      return HttpFailure{std::nullopt, {}, "invalid_header: a header value holds a line break or NUL"};
    }
  }

  CURL* curl = static_cast<CURL*>(handle_);
  // Options are set afresh for every request; the reset keeps the live connections.
  curl_easy_reset(curl);
  char error_buffer[CURL_ERROR_SIZE] = {0};

  curl_slist* header_list = nullptr;
  bool list_ok = true;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(header_list, line.c_str());
    if (next == nullptr) list_ok = false;
    else header_list = next;
  };
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  append("Expect:");  // no 100-continue round trip before large bodies
  if (!list_ok) {
    curl_slist_free_all(header_list);
    return HttpFailure{std::nullopt, {}, "client_error: out of memory building the headers"};
  }

  const long timeout_ms = static_cast<long>(limits_.timeout.count());
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, limits_.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, limits_.max_redirects);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   limits_.connect_timeout ? static_cast<long>(limits_.connect_timeout->count()) : timeout_ms);
  // The progress callback enforces the two phases; this is only the outer bound of both.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits_.whole_request ? timeout_ms : 2 * timeout_ms + 1000);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  if (trusted_ca_pem_) {
    curl_blob blob{const_cast<char*>(trusted_ca_pem_->data()), trusted_ca_pem_->size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }

  const std::string& method = request.method;
  BodyReader body{request.body ? std::string_view(*request.body) : std::string_view()};
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_body);
    curl_easy_setopt(curl, CURLOPT_READDATA, &body);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, refuse_rewind);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &body);
    if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
  } else if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  const CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(header_list);

  const auto head_elapsed = t.head_at ? *t.head_at - t.started : Clock::duration{};
  std::optional<std::uint16_t> status;
  if (t.head_at) {
    long response_code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response_code);
    status = static_cast<std::uint16_t>(response_code);
  }
  if (code != CURLE_OK || !status) {
    return HttpFailure{status, head_elapsed,
                       describe_failure(code == CURLE_OK ? CURLE_GOT_NOTHING : code, error_buffer, t, request, body)};
  }
  return HttpResponse{*status, std::move(t.headers), std::move(t.body), head_elapsed};
}

}  // namespace vexul::https_client
