/*
 * Builds the settings an update run works with: endpoints, key, trusted certificates and install
 * folder. application_update_settings() exists twice, chosen by VEXUL_TEST_BUILD; both start from
 * the compiled-in section and read it through from_section(). The test build then takes its values
 * from environment variables, while the product derives its certificates from its own origins and
 * its folder from the running executable.
 */
#include "updates/update_settings.h"

#include "cloud/central_settings.h"
#include "config/app_config.h"
#include "config/deployment_settings.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vexul::update_settings {

using nlohmann::json;

namespace {

#ifndef VEXUL_TEST_BUILD
// The folder of the running executable: a package replaces the files beside it.
std::optional<std::filesystem::path> executable_folder() {
  std::error_code ec;
  // The link follows the file: once the running executable has been renamed, this gives its new
  // place, so the folder has to be read before an installation moves it.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}
#endif

#ifdef VEXUL_TEST_BUILD
std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}
#endif

}  // namespace

UpdateSettings from_section(json section) {
  UpdateSettings settings;
  if (auto endpoints = section.find("endpoints"); endpoints != section.end() && endpoints->is_array()) {
    for (const auto& endpoint : *endpoints) {
      // Entries that are not text are skipped, and the rest keep their order.
      if (endpoint.is_string()) settings.endpoints.push_back(endpoint.get<std::string>());
    }
  }
  if (auto key = section.find("pubkey"); key != section.end() && key->is_string()) settings.pubkey = *key;
  // Only a real boolean changes the default of true; the text "false" leaves signed versions
  // required.
  if (auto signed_version = section.find("requireSignedVersion");
      signed_version != section.end() && signed_version->is_boolean()) {
    settings.require_signed_version = *signed_version;
  }
  // Moved last, since the lookups above point into it. The section is kept whole, including
  // members that were skipped.
  settings.section = std::move(section);
  return settings;
}

json built_in_section() { return app_config::updater_plugin_config(); }

std::optional<std::string> trusted_pem_for_updates(std::string_view update_host,
                                                   std::initializer_list<std::string_view> own_origins,
                                                   const std::optional<std::string>& pem) {
  const auto origin = [](std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
  };
  // An empty host is turned away first, as it would otherwise match an own origin that is empty
  // too.
  if (!pem || origin(update_host).empty()) return std::nullopt;
  for (const auto own : own_origins) {
    // Compared as text, apart from trailing slashes: "shop/" equals "shop", but a difference in
    // case, port or path makes it another origin.
    if (origin(own) == origin(update_host)) return pem;
  }
  return std::nullopt;
}

#ifdef VEXUL_TEST_BUILD
std::optional<UpdateSettings> application_update_settings() {
  const auto url = environment_text("VEXUL_TEST_UPDATE_URL");
  if (!url) return std::nullopt;
  json section = built_in_section();
  // Replaces the whole list, so a test run asks only the given address and none of the built-in
  // ones.
  section["endpoints"] = json::array({*url});
  section["pubkey"] = environment_text("VEXUL_TEST_UPDATE_PUBKEY").value_or("");
  UpdateSettings settings = from_section(std::move(section));
  if (auto ca_file = environment_text("VEXUL_TEST_UPDATE_CA")) {
    std::ifstream in(*ca_file, std::ios::binary);
    std::ostringstream pem;
    pem << in.rdbuf();
    // An unreadable file trusts nothing, so a misconfigured run fails instead of trusting the system.
    settings.trusted_ca_pem = in.is_open() ? pem.str() : std::string();
  }
  // A test build never installs over the folder it was built in.
  if (auto folder = environment_text("VEXUL_TEST_INSTALL_DIR")) settings.install_folder = *folder;
  return settings;
}
#else
std::optional<UpdateSettings> application_update_settings() {
  UpdateSettings settings = from_section(built_in_section());
  settings.trusted_ca_pem = trusted_pem_for_updates(deployment::update_endpoint_host,
                                                    {deployment::cloud_base_url, deployment::central_service_url},
                                                    central_settings::built_in_trusted_pem());
  // Stays empty when the link cannot be read; the settings are still returned, so checking for
  // updates remains possible.
  settings.install_folder = executable_folder();
  return settings;
}
#endif

}  // namespace vexul::update_settings
