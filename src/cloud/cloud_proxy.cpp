#include "cloud/cloud_proxy.h"

#include "support/json_text.h"
#include "support/log_sink.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>

namespace vexul::cloud_proxy {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> url_part(const Url& url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url.get(), part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

void log_line(const std::string& line) { log_sink::write_log_line(line); }

RelayRefusal refuse_validation(RelayRefusal refusal) {
  log_line("cloud: validation " + std::string(refusal_code(refusal)));
  return refusal;
}

std::string_view trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

bool has_allowed_prefix(std::string_view path) {
  return path.size() >= 9 && (path.starts_with("/auth/v1/") || path.starts_with("/rest/v1/"));
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

// Deliberately narrower: dot segments left inside the prefix are refused, not resolved here, as a server may resolve
// them otherwise.
// The path part (before the query) must not climb: no "." or ".." segment, and no encoded dot,
// slash or backslash that a server might decode into one.
bool has_climbing_form(std::string_view path) {
  std::string_view route = path.substr(0, path.find('?'));
  const std::string lowered = lower_ascii(route);
  for (std::string_view encoded : {"%2e", "%2f", "%5c"}) {
    if (lowered.find(encoded) != std::string::npos) return true;
  }
  std::size_t start = 0;
  while (start <= route.size()) {
    std::size_t end = route.find('/', start);
    if (end == std::string_view::npos) end = route.size();
    std::string_view segment = route.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

constexpr std::array<std::string_view, 6> allowed_methods{"GET", "PUT", "HEAD", "POST", "PATCH", "DELETE"};
constexpr std::array<std::string_view, 7> allowed_caller_headers{
    "range", "range-unit", "accept", "prefer", "x-client-info", "accept-profile", "content-profile"};

// The prefix shared by the vendor's new-style publishable and secret keys: such a key is never
// sent as a bearer.
constexpr std::string_view vendor_key_prefix = "sb_";

bool is_visible_ascii_or_tab(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

std::optional<std::string> first_header(const https_client::HeaderList& headers, std::string_view lower_name) {
  for (const auto& [name, value] : headers) {
    if (lower_ascii(name) == lower_name) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string_view refusal_code(RelayRefusal refusal) {
  switch (refusal) {
    case RelayRefusal::config_invalid: return "cloud_config_invalid";
    case RelayRefusal::config_mismatch: return "cloud_config_mismatch";
    case RelayRefusal::path_denied: return "cloud_path_denied";
    case RelayRefusal::method_denied: return "cloud_method_denied";
    case RelayRefusal::request_too_large: return "cloud_request_too_large";
    case RelayRefusal::client_failed: return "cloud_client_failed";
    case RelayRefusal::network_failed: return "cloud_network_failed";
    case RelayRefusal::response_failed: return "cloud_response_failed";
  }
  return "cloud_client_failed";
}

std::optional<std::string> response_error_code(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  auto member = body.find("code");
  if (member == body.end()) member = body.find("error_code");
  if (member == body.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::optional<std::string> sanitize_error_code(std::optional<std::string> code) {
  if (!code || code->size() > 80) return std::nullopt;
  for (char c : *code) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return std::nullopt;
  }
  return code;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  while (i < n) {
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xEE && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    std::size_t good = 1;  // bytes of a valid prefix so far
    if (length != 0) {
      while (good < length && i + good < n) {
        const unsigned char next = byte(i + good);
        const bool fits = good == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        if (!fits) break;
        ++good;
      }
    }
    if (length != 0 && good == length) {
      out.append(bytes.substr(i, length));
    } else {
      out.append(replacement);
    }
    i += good;
  }
  return out;
}

std::variant<RelayAddress, RelayRefusal> relay_address(const cloud_settings::CloudSettings& settings,
                                                       const CloudRequest& request) {
  // 1. The built-in base must be a plain https address.
  Url base(curl_url());
  if (!base || curl_url_set(base.get(), CURLUPART_URL, settings.base_url.c_str(), 0) != CURLUE_OK) {
    return refuse_validation(RelayRefusal::config_invalid);
  }
  const auto base_scheme = url_part(base, CURLUPART_SCHEME);
  const auto base_host = url_part(base, CURLUPART_HOST);
  if (!base_scheme || lower_ascii(*base_scheme) != "https" || !base_host || base_host->empty() ||
      url_part(base, CURLUPART_USER) || url_part(base, CURLUPART_PASSWORD)) {
    return refuse_validation(RelayRefusal::config_invalid);
  }

  // 2. The page must be talking about the same base.
  if (trim_trailing_slashes(request.base_url) != trim_trailing_slashes(settings.base_url)) {
    return refuse_validation(RelayRefusal::config_mismatch);
  }

  // 3, 4. The path stays below the two prefixes in every form.
  const std::string& path = request.path;
  if (!has_allowed_prefix(path)) return refuse_validation(RelayRefusal::path_denied);
  if (path.find('\\') != std::string::npos || path.find('#') != std::string::npos || path.size() > max_path_bytes ||
      has_climbing_form(path)) {
    return refuse_validation(RelayRefusal::path_denied);
  }

  // 5. Only the six methods, written in upper case.
  if (std::find(allowed_methods.begin(), allowed_methods.end(), request.method) == allowed_methods.end()) {
    return refuse_validation(RelayRefusal::method_denied);
  }

  // 6. The address is the built-in base plus the checked path, never the page's base.
  Url resolved(curl_url_dup(base.get()));
  if (!resolved || curl_url_set(resolved.get(), CURLUPART_URL, path.c_str(), 0) != CURLUE_OK) {
    return refuse_validation(RelayRefusal::path_denied);
  }
  const auto scheme = url_part(resolved, CURLUPART_SCHEME);
  const auto host = url_part(resolved, CURLUPART_HOST);
  const auto port = url_part(resolved, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const auto base_port = url_part(base, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const auto resolved_path = url_part(resolved, CURLUPART_PATH);
  const auto url = url_part(resolved, CURLUPART_URL);
  if (!scheme || !host || !port || !base_port || !resolved_path || !url ||
      lower_ascii(*scheme) != lower_ascii(*base_scheme) || lower_ascii(*host) != lower_ascii(*base_host) ||
      *port != *base_port || !has_allowed_prefix(*resolved_path)) {
    return refuse_validation(RelayRefusal::path_denied);
  }
  return RelayAddress{*url, *resolved_path};
}

RelayResult relay_cloud_request(const cloud_settings::CloudSettings& settings, CloudRequest request,
                                https_client::Limits limits) {
  // 1 to 6. Base, path and method.
  auto checked = relay_address(settings, request);
  if (auto* refusal = std::get_if<RelayRefusal>(&checked)) return *refusal;
  const auto& address = std::get<RelayAddress>(checked);

  // 7. Sizes.
  if ((request.body && request.body->size() > max_body_bytes) ||
      (request.token && request.token->size() > max_token_bytes)) {
    return RelayRefusal::request_too_large;
  }

  // 8. A client for this request alone.
  auto client = https_client::HttpsClient::create(limits, settings.trusted_ca_pem);
  if (!client) return RelayRefusal::client_failed;

  // 9. The headers: ours first, then the allowed ones of the caller, then the bearer.
  https_client::HttpRequest outgoing;
  outgoing.method = request.method;
  outgoing.url = address.url;
  outgoing.headers.emplace_back("apikey", settings.publishable_key);
  outgoing.headers.emplace_back("Content-Type", "application/json");
  for (auto& [name, value] : request.headers) {
    const std::string lowered = lower_ascii(name);
    const bool allowed = std::find(allowed_caller_headers.begin(), allowed_caller_headers.end(), lowered) !=
                         allowed_caller_headers.end();
    if (allowed && value.size() <= max_caller_header_value_bytes) outgoing.headers.emplace_back(name, value);
  }
  // Deliberately refused as a bearer: a vendor key (publishable or secret) goes out only as apikey.
  if (request.token && !request.token->starts_with(vendor_key_prefix)) {
    outgoing.headers.emplace_back("Authorization", "Bearer " + *request.token);
  }
  outgoing.body = std::move(request.body);

  // 10. Send; a header the client refuses counts as no answer.
  auto sent = client->send(outgoing);
  if (auto* failure = std::get_if<https_client::HttpFailure>(&sent)) {
    if (failure->status) return RelayRefusal::response_failed;  // 11: the body could not be read
    log_line("cloud: path=" + address.path + " network_error=" + failure->description);
    return RelayRefusal::network_failed;
  }
  auto& answer = std::get<https_client::HttpResponse>(sent);

  // 11. Status, the two headers, the body as text.
  CloudResponse response;
  response.status = answer.status;
  for (std::string_view name : {"content-type", "content-range"}) {
    auto value = first_header(answer.headers, name);
    if (value && is_visible_ascii_or_tab(*value)) response.headers.emplace(std::string(name), *value);
  }
  response.body = utf8_lossy(answer.body);

  // 12, 13. The server's code, when it is safe to log.
  std::string code;
  if (answer.status >= 400) {
    // Read with the readers' nesting budget; an error body past it, or not JSON, logs no code.
    try {
      if (auto kept = sanitize_error_code(response_error_code(json_text::parse(answer.body)))) code = *kept;
    } catch (const json_messages::ReadError&) {
    }
  }
  log_line("cloud: path=" + address.path + " status=" + std::to_string(answer.status) + " code=" + code);
  return response;
}

}  // namespace vexul::cloud_proxy
