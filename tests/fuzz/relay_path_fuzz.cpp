// The relay's checks on the path a page asks for: whatever path passes, the address it goes to is
// the built-in base, below /auth/v1/ or /rest/v1/, with no segment that climbs, in plain or
// encoded form.

#include "cloud/cloud_proxy.h"
#include "fuzz_check.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// An absent part and a failed read both come back as nullopt, which is how the checks below tell
// that a URL has no port, user or fragment. The text is copied before curl_free, since libcurl
// hands its buffer over to the caller.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// Folds ASCII letters only, whatever the locale, so one search finds %2E and %2e alike.
std::string lower(std::string text) {
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

// Compares whole segments between slashes: "/a/.." splits into "", "a" and "..", and matches,
// while "/a/..b" does not.
bool has_dot_segment(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace proxy = vexul::cloud_proxy;
  const std::string path(vexul::fuzz::as_text(data, size));
  const vexul::cloud_settings::CloudSettings settings{"https://projeto.vexul.test", "sb_publishable_fuzz",
                                                      std::nullopt};
  proxy::CloudRequest request;
  request.base_url = settings.base_url + "/";
  request.path = path;
  request.method = "GET";
  const auto result = proxy::relay_address(settings, request);
  const auto* address = std::get_if<proxy::RelayAddress>(&result);
  // A refused path ends the run; the checks below judge accepted addresses only.
  if (address == nullptr) return 0;

  const std::string detail = "path " + path + "\nurl " + address->url;
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  VEXUL_FUZZ_CHECK(url && curl_url_set(url.get(), CURLUPART_URL, address->url.c_str(), 0) == CURLUE_OK, detail);
  VEXUL_FUZZ_CHECK(part(url.get(), CURLUPART_SCHEME) == "https", detail);
  VEXUL_FUZZ_CHECK(part(url.get(), CURLUPART_HOST) == "projeto.vexul.test", detail);
  // With no flag for default ports, libcurl reports a port only when the URL spells one out, so
  // even ":443" would break this.
  VEXUL_FUZZ_CHECK(!part(url.get(), CURLUPART_PORT), detail);
  VEXUL_FUZZ_CHECK(!part(url.get(), CURLUPART_USER) && !part(url.get(), CURLUPART_PASSWORD), detail);
  VEXUL_FUZZ_CHECK(!part(url.get(), CURLUPART_FRAGMENT), detail);
  const auto sent_path = part(url.get(), CURLUPART_PATH);
  // Set with no flags, the URL has its dot segments resolved by libcurl: "/rest/v1/../x" would
  // come back as "/rest/x" and differ from a reported path that still held the dots.
  VEXUL_FUZZ_CHECK(sent_path && *sent_path == address->path, detail);
  VEXUL_FUZZ_CHECK(sent_path->starts_with("/auth/v1/") || sent_path->starts_with("/rest/v1/"), detail);
  VEXUL_FUZZ_CHECK(!has_dot_segment(*sent_path), detail);
  // Decoded once, as a server would, the path still neither climbs nor changes its separators.
  const auto decoded = part(url.get(), CURLUPART_PATH, CURLU_URLDECODE);
  // libcurl refuses to decode a path with encoded control bytes; the checks on the encoded form
  // still cover it.
  if (decoded) {
    VEXUL_FUZZ_CHECK(!has_dot_segment(*decoded), detail);
    VEXUL_FUZZ_CHECK(decoded->find('\\') == std::string::npos, detail);
    // "/rest/v1/a%2Fb" has three slashes as sent but four once decoded, so a hidden separator
    // shows as a differing count.
    VEXUL_FUZZ_CHECK(
        std::count(decoded->begin(), decoded->end(), '/') == std::count(sent_path->begin(), sent_path->end(), '/'),
        detail);
  }
  const std::string lowered = lower(*sent_path);
  for (const char* encoded : {"%2e", "%2f", "%5c"})
    VEXUL_FUZZ_CHECK(lowered.find(encoded) == std::string::npos, detail);
  return 0;
}
