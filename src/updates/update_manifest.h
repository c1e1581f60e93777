#pragma once

// The release manifest of the update endpoint and the query that asks for it: the endpoints in
// order, the answers by kind, the version rule and the package for this computer ("linux-x86_64":
// a plain install folder is none of the known bundle types).

#include "updates/update_settings.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vexul::update_manifest {

inline constexpr std::string_view target = "linux";
inline constexpr std::string_view arch = "x86_64";
inline constexpr std::string_view bundle_type = "unknown";

// Bounds of what the endpoint may send.
inline constexpr std::size_t manifest_size_limit = 1024 * 1024;
inline constexpr std::size_t version_size_limit = 256;
inline constexpr long redirect_limit = 5;
inline constexpr std::chrono::milliseconds check_timeout{8000};

struct AvailableUpdate {
  std::string version;            // canonical, without leading "v"
  std::string installed_version;  // what it was compared with
  std::string download_url;
  std::string signature;  // base64 of the minisign signature file
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  nlohmann::json manifest;  // as received
  std::chrono::milliseconds timeout = check_timeout;
};

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct UpdateManifest {
  std::string version;  // canonical
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<nlohmann::json> platforms;  // key -> PlatformEntry, all complete
  std::optional<PlatformEntry> top_level;   // without platforms
};

// Nothing when the value is not a valid manifest.
std::optional<UpdateManifest> read_manifest(const nlohmann::json& value);

// Whether the text is an RFC 3339 date and time ("2026-03-10T12:00:00Z", "...T12:00:00.5-03:00").
bool is_rfc3339_date_time(std::string_view text);

// The endpoint with its placeholders filled in, as written and percent-encoded.
std::string fill_endpoint(std::string endpoint, std::string_view installed_version);

// The chosen package: top level without platforms, else "linux-x86_64"; nothing when absent.
std::optional<PlatformEntry> choose_package(const UpdateManifest& manifest);

// The query's end: no newer version, one, or a failure (its reason is never shown).
struct QueryFailed {
  std::string reason;
};
using QueryResult = std::variant<std::monostate, AvailableUpdate, QueryFailed>;

// Asks the endpoints in order and reads the answer as the update check relies on it.
QueryResult query(const update_settings::UpdateSettings& settings, std::string_view installed_version);

// "vexul-updater/{version}".
std::string user_agent();

}  // namespace vexul::update_manifest
