/*
 * Asks the configured endpoints one after another for a release manifest and turns the answer into
 * an update, no update or a failure. query() drives it: fill_endpoint() makes the address,
 * read_manifest() checks the JSON and reduces the version to canonical text, and choose_package()
 * picks the download once the version has proved newer. Nothing is kept between calls. The
 * signature is only carried along to the caller, not checked here.
 */
#include "updates/update_manifest.h"

#include "cloud/https_client.h"
#include "config/app_config.h"
#include "support/failure.h"
#include "support/json_text.h"
#include "support/rfc3339.h"
#include "support/semver.h"

#include <curl/curl.h>

#include <memory>

namespace vexul::update_manifest {

using nlohmann::json;

namespace {

// A text member that may be absent or null; false when present with another type.
bool optional_text(const json& object, const char* key, std::optional<std::string>& out) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

bool is_absolute_url(const std::string& text) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  // With no flags libcurl guesses no scheme, so a text such as "host/file.zip" is refused. The
  // handle is freed on either outcome.
  const bool ok = curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(parsed);
  return ok;
}

// Serves both a member of "platforms" and the manifest's own top level, so members other than the
// two read here are ignored. The url must parse; the signature only has to be a string.
std::optional<PlatformEntry> read_entry(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto url = value.find("url");
  const auto signature = value.find("signature");
  if (url == value.end() || !url->is_string() || signature == value.end() || !signature->is_string()) {
    return std::nullopt;
  }
  if (!is_absolute_url(url->get<std::string>())) return std::nullopt;
  return PlatformEntry{url->get<std::string>(), signature->get<std::string>()};
}

std::string percent_encoded(std::string_view text) {
  std::string out;
  static constexpr char hex[] = "0123456789ABCDEF";
  // The unsigned type matters: a byte above 127 in a signed char would give a negative index into
  // hex. As an example, "1.0.0+5" becomes "1.0.0%2B5", since "+" is 0x2B.
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not expanded again. `what` must not be empty, or the loop would never end.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

bool is_rfc3339_date_time(std::string_view text) { return rfc3339::unix_seconds(text).has_value(); }

std::optional<UpdateManifest> read_manifest(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto version = value.find("version");
  // "name" stands in only when "version" is missing; a "version" that is null or a number makes
  // the manifest invalid.
  if (version == value.end()) version = value.find("name");
  if (version == value.end() || !version->is_string()) return std::nullopt;
  std::string_view version_text = version->get_ref<const std::string&>();
  // The limit counts the text as received, before any "v" is dropped. The loop below drops each
  // leading one, so "vv1.2.3" is parsed as "1.2.3".
  if (version_text.size() > version_size_limit) return std::nullopt;
  while (version_text.starts_with('v')) version_text.remove_prefix(1);
  const auto parsed = semver::parse(version_text);
  if (!parsed) return std::nullopt;

  UpdateManifest manifest;
  manifest.version = parsed->text();
  if (!optional_text(value, "notes", manifest.notes) || !optional_text(value, "pub_date", manifest.pub_date)) {
    return std::nullopt;
  }
  if (manifest.pub_date && !is_rfc3339_date_time(*manifest.pub_date)) return std::nullopt;

  // The presence of "platforms" decides the form: a url at the top level is then not read, and
  // null is invalid. An empty object passes here and ends later as no package for this platform.
  if (const auto platforms = value.find("platforms"); platforms != value.end()) {
    if (!platforms->is_object()) return std::nullopt;
    // One incomplete entry makes the whole manifest invalid, whichever platform it names.
    for (const auto& [key, entry] : platforms->items()) {
      if (!read_entry(entry)) return std::nullopt;
    }
    manifest.platforms = *platforms;
    return manifest;
  }
  manifest.top_level = read_entry(value);
  if (!manifest.top_level) return std::nullopt;
  return manifest;
}

std::string fill_endpoint(std::string endpoint, std::string_view installed_version) {
  const std::pair<std::string_view, std::string> fills[] = {
      {"current_version", percent_encoded(installed_version)},
      {"target", std::string(target)},
      {"arch", std::string(arch)},
      {"bundle_type", std::string(bundle_type)},
  };
  // Only the version is encoded, as the other values are plain constants.
  // "{{target}}/{{current_version}}" with 1.2.0 becomes "linux/1.2.0".
  for (const auto& [name, value] : fills) {
    replace_all(endpoint, "{{" + std::string(name) + "}}", value);
    replace_all(endpoint, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return endpoint;
}

std::optional<PlatformEntry> choose_package(const UpdateManifest& manifest) {
  if (!manifest.platforms) return manifest.top_level;
  // The bundle type is "unknown", so only the key without it is asked for.
  const std::string key = std::string(target) + "-" + std::string(arch);
  const auto found = manifest.platforms->find(key);
  if (found == manifest.platforms->end()) return std::nullopt;
  return read_entry(*found);
}

std::string user_agent() { return "vexul-updater/" + std::string(app_config::version); }

QueryResult query(const update_settings::UpdateSettings& settings, std::string_view installed_version) {
  const auto installed = semver::parse(installed_version);
  // Checked before any request goes out, because without it no answer could be compared.
  if (!installed) return QueryFailed{"installed version is not a semantic version"};
  const https_client::Limits limits{check_timeout, manifest_size_limit, redirect_limit, true};
  auto client = https_client::HttpsClient::create(limits, settings.trusted_ca_pem);
  if (!client) return QueryFailed{"no HTTP client"};

  // The latest transport failure or invalid manifest. A status outside 200 to 299 leaves it as it
  // was: when the first endpoint cannot be reached and the second answers 404, the first one's
  // reason is returned.
  std::optional<QueryFailed> remembered;
  std::optional<UpdateManifest> manifest;
  json received;
  for (const auto& endpoint : settings.endpoints) {
    https_client::HttpRequest request;
    request.method = "GET";
    request.url = fill_endpoint(endpoint, installed_version);
    request.headers = {{"Accept", "application/json"}, {"User-Agent", user_agent()}};
    auto result = client->send(request);
    if (auto* failure = std::get_if<https_client::HttpFailure>(&result)) {
      remembered = QueryFailed{failure->description};
      continue;
    }
    auto& response = std::get<https_client::HttpResponse>(result);
    // Must come before the success test, which 204 would also pass, sending an empty body to the
    // parser. It ends the query even when an earlier endpoint failed.
    if (response.status == 204) return std::monostate{};
    if (!is_success(response.status)) continue;
    try {
      received = json_text::parse(response.body);
    } catch (const Failure&) {
      // Ends the whole query, unlike an invalid manifest, after which the next endpoint is asked.
      return QueryFailed{"the answer is not JSON"};  // or nested past the readers' budget
    }
    manifest = read_manifest(received);
    if (!manifest) {
      remembered = QueryFailed{"the answer is not a valid manifest"};
      continue;
    }
    // The first valid manifest decides, whatever its version, and clears the failures of endpoints
    // before it.
    remembered.reset();
    break;
  }
  if (remembered) return *remembered;
  if (!manifest) return QueryFailed{"no endpoint gave a manifest"};

  // Dereferenced unchecked below: the text is the canonical form that read_manifest() took from a
  // successful parse.
  const auto announced = semver::parse(manifest->version);
  // Compared before the package is chosen, so an equal or older release that lacks this platform
  // is no update and not a failure.
  if (semver::compare(*announced, *installed) <= 0) return std::monostate{};
  const auto package = choose_package(*manifest);
  if (!package) return QueryFailed{"no package for this platform"};
  AvailableUpdate update;
  update.version = manifest->version;
  update.installed_version = std::string(installed_version);
  update.download_url = package->url;
  update.signature = package->signature;
  update.notes = manifest->notes;
  update.pub_date = manifest->pub_date;
  update.manifest = std::move(received);
  return update;
}

}  // namespace vexul::update_manifest
